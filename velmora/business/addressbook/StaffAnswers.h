#pragma once
// What the stored address book says about one account's staff rows (whether it has any,
// whether the first is active, the real name of the first), remembered per account until
// the book is written again: the conversation rows ask it for every message.
//
// Threads: callable from any thread; one mutex guards the answers. The answers belong to
// one AddressBookDB::generation(): a write that ends, or a sign-in, drops them all, and an
// answer read from the rows before a write ended is never kept after it. clear() drops
// them at sign-out.
//
// Failures: an answer is whatever the reader gives (its queries' defaults when a statement
// fails); it is kept like any other until the book changes.

#include <QHash>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

class AddressBookDB;

class StaffAnswers {
public:
    struct Answer {
        bool isStaff = false;
        bool active = true; // an account without staff rows counts as active
        QString name;       // the first row's real name
    };
    using Reader = std::function<Answer(qint64 accountId)>;

    // read gives the answer from the rows on the calling thread's connection.
    StaffAnswers(const AddressBookDB &db, Reader read) : m_db(db), m_read(std::move(read)) {}

    Answer of(qint64 accountId);
    void clear();

private:
    const AddressBookDB &m_db;
    Reader m_read;
    QMutex m_mutex;
    uint64_t m_generation = 0;
    QHash<qint64, Answer> m_answers;
};

} // namespace velmora
