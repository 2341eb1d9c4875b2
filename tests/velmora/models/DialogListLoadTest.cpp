// The conversation list as a sign-in loads it from the account's real files, with Qt's model
// tester watching: pinned rows first, then by touch time, newest first, the user's own
// conversation among the others by the time of its newest message.

#include "DialogServiceFixture.h"
#include "LogCapture.h"

#include "models/DialogListModel.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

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

} // namespace
} // namespace velmora::test
