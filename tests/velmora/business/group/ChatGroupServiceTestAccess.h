#pragma once
// What the chat-group service tests reach inside the service: its database, its set of
// fetched groups, and the account and staff names it asks for, which a test decides.

#include "ProgramReset.h"
#include "business/group/ChatGroupService.h"

#include <QHash>
#include <QMutexLocker>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>

namespace velmora {

class ChatGroupServiceTestAccess {
public:
    // The names the service sees; staff names by (account, enterprise).
    struct Directory {
        QHash<qint64, QString> nickNames;
        QHash<qint64, QString> remarkNames;
        QSet<qint64> friends;
        QSet<qint64> staff;
        QSet<qint64> cancelled;
        QHash<QPair<qint64, qint64>, QString> staffNames;
    };

    // The service outlives the test that made it, and its thread keeps its connection to
    // the group store after a sign-out until its next request. Drained at every test's end,
    // it has closed that connection before the test's files go: closed after the next test
    // made the store anew, it would remove that store's write-ahead log with its own.
    static ChatGroupService *service()
    {
        ChatGroupService *s = ChatGroupService::instance();
        test::ProgramReset::install();
        test::ProgramReset::drainAtReset(s);
        return s;
    }
    static GroupDB &db() { return service()->m_db; }

    static bool isFetched(qint64 groupId)
    {
        ChatGroupService *s = service();
        QMutexLocker lock(&s->m_fetchedLock);
        return s->m_fetchedGroups.contains(groupId);
    }

    // Call before the service is asked anything that needs names.
    static void useDirectory(std::shared_ptr<const Directory> d)
    {
        storedAccountNames();
        service()->m_names = ChatGroupService::NameSources{
            [d](qint64 id) { return d->staff.contains(id); },
            [d](qint64 id, qint64 enterprise) { return d->staffNames.value({id, enterprise}); },
            [d](qint64 id) { return d->friends.contains(id); },
            [d](qint64 id) { return d->cancelled.contains(id); },
            [d](qint64 id) { return d->remarkNames.value(id); },
            [d](qint64 id) { return d->nickNames.value(id); },
        };
    }

    // Back to the names the service takes from the stored accounts, as it starts with; an
    // earlier test of the process may have decided them.
    static void useStoredAccounts() { service()->m_names = storedAccountNames(); }

private:
    // The service's own sources, kept before a test first replaces them.
    static const ChatGroupService::NameSources &storedAccountNames()
    {
        static const ChatGroupService::NameSources own = service()->m_names;
        return own;
    }
};

} // namespace velmora
