#pragma once
// Counts the SQL statements one database connection runs, from the moment it is made until
// it is destroyed: SQLite's statement trace on the calling thread's connection of the
// named database (DatabaseService), each statement counted when it starts to run. A
// connection belongs to one thread, so the count is that thread's statements on it.
//
// Thread: made, read and destroyed on the thread whose connection it watches. Fails by
// counting nothing (valid() false) when the connection is not an open SQLCipher one.

#include <QString>

struct sqlite3;

namespace velmora::test {

class StatementCount {
public:
    explicit StatementCount(const QString &database);
    ~StatementCount();
    StatementCount(const StatementCount &) = delete;
    StatementCount &operator=(const StatementCount &) = delete;

    bool valid() const { return m_connection != nullptr; }
    int count() const { return m_count; }
    // The statements since the last call (or since the start).
    int take();

private:
    static int onTrace(unsigned event, void *self, void *statement, void *sql);

    sqlite3 *m_connection = nullptr;
    int m_count = 0;
    int m_taken = 0;
};

} // namespace velmora::test
