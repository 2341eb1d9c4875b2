#pragma once
// Shared pieces of the message tests: a signed-in account with its message tables, and a
// record with every stored field set, with the check that another record keeps them.

#include "MessageRows.h"

#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageDB.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmora::test {

constexpr int64_t kAccount = 4242;

class MessageDbTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Creates the record of spec in cache and stores it; fails the test when it cannot.
    Message *add(const RowSpec &spec);
    void addAll(const std::vector<RowSpec> &specs);
    // The global ids of the rows of a query, in its order.
    static QStringList idsOf(QSqlQuery query);
    // The first column of the first row of sql on this thread's connection.
    QVariant scalar(const QString &sql);
    bool run(const QString &sql);

    MessageDB db;
    MessageCache cache{db};
};

// Sets every stored field of record, as its content type keeps them, to a distinctive
// value; the fields no content type keeps are set too.
void fillStoredFields(Message &record);
// Expects actual to hold every field that the JSON column keeps of expected.
void expectStoredFieldsEqual(const Message &expected, const Message &actual);

} // namespace velmora::test
