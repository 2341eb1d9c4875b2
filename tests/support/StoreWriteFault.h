#pragma once
// Makes the writes of a client to one table of its encrypted database fail, as on a full
// disk or a database turned read-only under it, until lifted: triggers that abort every
// INSERT and/or UPDATE of the table, written into the file by the sqlcipher tool with the
// account's key. The schema change reaches every open connection of the file, in this
// process or in a client process, at its next statement.
//
// Thread: any; each call runs the tool to its end. Failures are gtest assertion results
// (the tool's exit code and error text).

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace velmora::test {

class StoreWriteFault {
public:
    enum Statements { Inserts = 1, Updates = 2, AllWrites = Inserts | Updates };

    // The database file at path, of the account whose key opens it; table "message"
    // unless told otherwise.
    StoreWriteFault(const QString &path, qint64 account, const QString &table = QStringLiteral("message"));
    // Lifts the fault.
    ~StoreWriteFault();

    StoreWriteFault(const StoreWriteFault &) = delete;
    StoreWriteFault &operator=(const StoreWriteFault &) = delete;

    // From now on the statements given fail with "database or disk is full". Waits up to
    // kTableWaitMs for the table to be made first.
    ::testing::AssertionResult arm(Statements statements = AllWrites);
    ::testing::AssertionResult lift();

    // The first file "<name>.db" below root (a client's private tree); empty when none.
    static QString find(const QString &root, const QString &name);
    // The key text of an account's databases as the sqlcipher tool takes it: 27 characters
    // from offset 17 of the hex SHA-256 of the decimal account id.
    static QString keyOf(qint64 account);
    // Runs sql on the file with the key; the tool's output.
    static ::testing::AssertionResult query(const QString &path, qint64 account, const QString &sql,
                                            QString *output = nullptr);

    static constexpr int kTableWaitMs = 30000;

private:
    // Succeeds once the file holds the table, failing after waitMs without it.
    ::testing::AssertionResult tableMade(int waitMs) const;

    QString m_path;
    qint64 m_account;
    QString m_table;
    bool m_armed = false;
};

} // namespace velmora::test
