// The conversation list as a sign-in loads it from the account's real files, with Qt's model
// tester watching: pinned rows first, then by touch time, newest first, the user's own
// conversation among the others by the time of its newest message. And its unread total
// through random work of the real service, against the stored counts read from the file.

#include "DialogServiceFixture.h"
#include "LogCapture.h"
#include "ThreadHold.h"

#include "models/DialogListModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace velmora::test {
namespace {

using Key = QPair<qint32, qint64>;

class DialogListLoadTest : public DialogServiceTest {
protected:
    void SetUp() override
    {
        startServices();
        // The list follows the sign-in, as in the program.
        model = std::make_unique<DialogListModel>(service);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        signInWithGroup();
    }
    void TearDown() override
    {
        EXPECT_FALSE(log.contains(QString(), QStringLiteral("qt.modeltest"))) << log.lines().join('\n').toStdString();
        DialogServiceTest::TearDown();
    }

    // The rows' keys, top first.
    QList<Key> keys() const
    {
        QList<Key> list;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QJsonObject row =
                QJsonDocument::fromJson(model->data(model->index(r), DialogListModel::DialogRole).toString().toUtf8())
                    .object();
            list.append({row.value("type").toInt(), qint64(row.value("id").toDouble())});
        }
        return list;
    }
    // Every pinned row stands before every other, and the touch times of the service's
    // dialogs do not rise from one row to the next within either block.
    void expectOrdered()
    {
        const QList<Key> rows = keys();
        for (int r = 1; r < rows.size(); ++r) {
            const std::optional<Dialog> above = find(rows.at(r - 1).first, rows.at(r - 1).second);
            const std::optional<Dialog> below = find(rows.at(r).first, rows.at(r).second);
            ASSERT_TRUE(above && below) << "row " << r;
            EXPECT_TRUE(above->top || !below->top) << "a pinned row below an unpinned one at row " << r;
            if (above->top == below->top) {
                EXPECT_GE(above->touch_timestamp, below->touch_timestamp) << "row " << r;
            }
        }
    }

    // The sum of the unread counts stored in the "dialog" file for the listed rows that
    // are not silent, read from the file itself.
    int storedTotal()
    {
        const QList<Key> listed = keys();
        const QSet<Key> rows(listed.begin(), listed.end());
        DialogDB db;
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT id, type, unreads, silent FROM dialog")));
        int total = 0;
        while (query.next()) {
            if (rows.contains({query.value(1).toInt(), query.value(0).toLongLong()}) && query.value(3).toInt() == 0)
                total += query.value(2).toInt();
        }
        return total;
    }

    LogCapture log;
    std::unique_ptr<DialogListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// The user's own note at 06:13, then messages in the group at 06:29 and from the peer at
// 06:34; a conversation pinned on the other device, last touched at 06:00. After every sign-in
// the list stands as it stood before the sign-out.
TEST_F(DialogListLoadTest, ASignInLoadsTheListInItsOrder)
{
    const auto at = [](int hour, int minute) { return qint64(1700000000000) + (hour * 60 + minute) * 60000; };
    deliver({add("s1", 0, MessageTypeP2P, kMe, at(6, 13)), add("g1", 1, MessageTypeGroup, kGroup, at(6, 29)),
             add("p1", 1, MessageTypeP2P, kPeer, at(6, 34))});
    const Key own{DialogTypeSelf, kMe};
    const Key group{DialogTypeGroup, kGroup};
    const Key peer{DialogTypeP2P, kPeer};
    const Key pinned{DialogTypeP2P, kQuietPeer};
    ASSERT_EQ(keys(), (QList<Key>{peer, group, own}));
    Dialog pinnedRow = dialogOf(DialogTypeP2P, kQuietPeer, at(6, 0));
    pinnedRow.top = true;
    DialogDB db;
    db.dialogTable().insert(pinnedRow);
    db.dialogTable().setTop(pinnedRow);

    for (int signIns = 1; signIns <= 2; ++signIns) {
        SCOPED_TRACE(signIns);
        signOut();
        EXPECT_EQ(model->rowCount(), 0);
        signIn();
        EXPECT_EQ(keys(), (QList<Key>{pinned, peer, group, own}));
        expectOrdered();
    }
}

// Messages the engine announced on its own thread just before a sign-out, one in a listed
// conversation and one in a new one: the bus has queued them to this thread, which gets to
// them only after the sign-out, while the engine, slow to hear of it, still holds them.
// Dropped then, they list no conversation twice at the next sign-in, nor one it did not load.
TEST_F(DialogListLoadTest, DeliveriesQueuedBeforeASignOutListNoConversationTwiceAtTheNextSignIn)
{
    deliver({add("p1", 1, MessageTypeP2P, kPeer, 1000)});
    const QVector<QString> late = {add("p2", 1, MessageTypeP2P, kPeer, 2000),
                                   add("q1", 1, MessageTypeP2P, kQuietPeer, 3000)};
    QMetaObject::invokeMethod(
        messages, [late] { emit MessageSigSlots::instance()->messageReady(late); }, Qt::BlockingQueuedConnection);
    {
        ThreadHold engine(messages, 30000);
        ASSERT_TRUE(engine.held());
        emit AppSignals::instance()->appLogout();
        QCoreApplication::sendPostedEvents(); // the queued deliveries arrive
        EXPECT_EQ(model->rowCount(), 0);
    }
    drain(messages);
    signIn();

    const QList<Key> listed = keys();
    QList<Key> loaded;
    for (const Dialog &dialog : service->dialogs())
        loaded.append({dialog.type, dialog.id});
    EXPECT_EQ(QSet<Key>(listed.begin(), listed.end()).size(), listed.size()) << "a conversation listed twice";
    EXPECT_EQ(QSet<Key>(listed.begin(), listed.end()), QSet<Key>(loaded.begin(), loaded.end()));
    EXPECT_TRUE(listed.contains(Key{DialogTypeP2P, kPeer}));
    expectOrdered();
}

// Random work of the service on six conversations: messages in and out (which add and move
// rows), opening, the peer's read position, muting and unmuting, pinning, clearing, recalls
// and removals. After every step the total is the stored counts' sum.
TEST_F(DialogListLoadTest, TheTotalIsTheStoredUnreadsOfTheRowsNotMutedThroughRandomWork)
{
    const Key dialogs[] = {{DialogTypeP2P, kPeer},     {DialogTypeP2P, kQuietPeer}, {DialogTypeP2P, 48202},
                           {DialogTypeP2P, 48203},     {DialogTypeGroup, kGroup},   {DialogTypeSelf, kMe}};
    std::mt19937 random(120);
    qint64 time = 1700000000000;
    int next = 0;
    QStringList unreadIds;
    const auto pick = [&] { return dialogs[random() % std::size(dialogs)]; };
    const auto messageType = [](const Key &key) {
        return key.first == DialogTypeGroup ? MessageTypeGroup : MessageTypeP2P;
    };
    const auto listed = [&](const Key &key) { return find(key.first, key.second); };
    const std::function<void(const Key &)> steps[] = {
        [&](const Key &key) {
            const QString id = add(qPrintable(QStringLiteral("in%1").arg(++next)), 1, messageType(key), key.second,
                                   time += 1000);
            unreadIds << id;
            deliver({id});
        },
        [&](const Key &key) {
            deliver({add(qPrintable(QStringLiteral("out%1").arg(++next)), 0, messageType(key), key.second,
                         time += 1000)});
        },
        [&](const Key &key) { service->activateDialog(dialogOf(key.first, key.second), random() % 2 == 0); },
        [&](const Key &key) { peerRead(messageType(key), key.second, time - 1500); },
        [&](const Key &key) {
            if (const std::optional<Dialog> dialog = listed(key))
                service->setSilent(*dialog, !dialog->silent);
        },
        [&](const Key &key) {
            if (const std::optional<Dialog> dialog = listed(key))
                service->setTop(*dialog, !dialog->top);
        },
        [&](const Key &key) {
            if (listed(key))
                service->clearDialog(dialogOf(key.first, key.second));
        },
        [&](const Key &) {
            if (!unreadIds.isEmpty())
                recall(unreadIds.takeAt(int(random() % unreadIds.size())));
        },
        [&](const Key &key) {
            if (key.first != DialogTypeSelf && listed(key))
                service->removeDialog(dialogOf(key.first, key.second), false);
        },
    };
    // Weights: mostly messages in, so that counts grow between the reads.
    const int weights[] = {8, 2, 2, 2, 3, 1, 1, 2, 1};
    std::discrete_distribution<int> kind(std::begin(weights), std::end(weights));
    int counted = 0;
    for (int step = 0; step < 400; ++step) {
        const int which = kind(random);
        const Key key = pick();
        steps[which](key);
        const int stored = storedTotal();
        ASSERT_EQ(model->totalUnread(), stored) << "step " << step << " kind " << which << " dialog " << key.second;
        counted = std::max(counted, stored);
    }
    EXPECT_GT(counted, 5) << "the steps never made many unread messages";
}

} // namespace
} // namespace velmora::test
