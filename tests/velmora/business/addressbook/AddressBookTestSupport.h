#pragma once
// The address-book tests' fixture: a signed-in account with its "addressbook" database
// prepared, statements run on the same connection as the store, and rows read back as
// text for comparison.

#include "business/addressbook/AddressBookDB.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdint>

namespace velmora::test {

// Members are public so the tests' free helpers can take the fixture.
class AddressBookTest : public ::testing::Test {
public:
    static constexpr int64_t kAccount = 77001;

    void SetUp() override;

    // Runs sql on the store's connection of this thread.
    bool exec(const QString &sql);
    // The first column of the first row; invalid when there is none.
    QVariant scalar(const QString &sql);
    // Every row as its columns joined by "|", NULL written as "NULL".
    QStringList rows(const QString &sql);
    // rows(), sorted.
    QStringList sortedRows(const QString &sql);
    // A trigger that aborts every statement of kind ("INSERT", "UPDATE", "DELETE") on table
    // whose new or old row meets condition.
    bool abortOn(const QString &kind, const QString &table, const QString &condition);

    AddressBookDB db;
};

} // namespace velmora::test
