#include "business/addressbook/StaffAnswers.h"

#include "business/addressbook/AddressBookDB.h"

#include <QMutexLocker>

namespace velmora {

StaffAnswers::Answer StaffAnswers::of(qint64 accountId)
{
    // Read before the rows: a write that ends meanwhile makes the answer look old, never new.
    const uint64_t generation = m_db.generation();
    {
        QMutexLocker locker(&m_mutex);
        if (m_generation != generation) {
            m_answers.clear();
            m_generation = generation;
        }
        const auto it = m_answers.constFind(accountId);
        if (it != m_answers.constEnd())
            return it.value();
    }
    const Answer answer = m_read(accountId);
    QMutexLocker locker(&m_mutex);
    if (m_generation == generation)
        m_answers.insert(accountId, answer);
    return answer;
}

void StaffAnswers::clear()
{
    QMutexLocker locker(&m_mutex);
    m_answers.clear();
}

} // namespace velmora
