// The conversation list on a signed-in account's real "dialog" file, driven by the dialog
// service's signals as the service emits them: where rows go on insertion and update (the
// pinned block, equal touch times, the tie rule), the active row through insertions, moves
// and removals, the unread total through muting, the statements a change costs on a long
// list, and the row's JSON. Qt's model tester watches every change.

#include "LogCapture.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "StatementCount.h"
#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogDB.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageService.h"
#include "models/DialogListModel.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>

namespace velmora::test {
namespace {

constexpr int64_t kMe = 58100;

void drain(QObject *service)
{
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
}

// A one-to-one dialog named by its id, touched at touch.
Dialog dialogOf(int64_t id, qint64 touch, bool top = false, int type = DialogTypeP2P)
{
    Dialog dialog;
    dialog.type = type;
    dialog.id = id;
    dialog.touch_timestamp = touch;
    dialog.top = top;
    return dialog;
}

class DialogListModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DatabaseService::instance();
        MessageService::instance();
        service = DialogService::instance();
        model = std::make_unique<DialogListModel>(service);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        ASSERT_NO_FATAL_FAILURE(signIn());
        ASSERT_TRUE(db.createTables());
        // What the service loaded at sign-in (the own dialog) is not part of these cases.
        for (int rows = model->rowCount(); rows > 0; --rows) {
            const QJsonObject first = row(0);
            emit service->dialogRemoved(dialogOf(qint64(first.value("id").toDouble()), 0, false,
                                                 first.value("type").toInt()));
        }
        ASSERT_EQ(model->rowCount(), 0);
    }
    void add(std::initializer_list<Dialog> dialogs)
    {
        for (const Dialog &dialog : dialogs)
            emit service->dialogAdded(dialog);
    }
    QJsonObject row(int r)
    {
        return QJsonDocument::fromJson(model->data(model->index(r), DialogListModel::DialogRole).toString().toUtf8())
            .object();
    }
    // The rows' ids, top first.
    QList<qint64> ids()
    {
        QList<qint64> list;
        for (int r = 0; r < model->rowCount(); ++r)
            list << qint64(row(r).value("id").toDouble());
        return list;
    }
    // Stores the dialogs' rows with their unread counts, then signs in again: the service
    // loads them, and holds their counts, as at any sign-in.
    void storeAndSignIn(std::initializer_list<QPair<Dialog, int>> rows)
    {
        for (const auto &row : rows) {
            Dialog stored = row.first;
            stored.unreads = row.second;
            db.dialogTable().insert(stored);
            db.dialogTable().setUnreads(stored);
        }
        emit AppSignals::instance()->appLogout();
        ASSERT_EQ(service->account(), -1);
        ASSERT_NO_FATAL_FAILURE(signIn());
    }
    // Signs in and returns once the list the sign-in loads has reached the model: the list
    // is loaded once the services made their tables, and the service names the account and
    // announces every row in one turn.
    void signIn()
    {
        emit AppSignals::instance()->accountLogin(kMe);
        drain(MessageService::instance());
        drain(ChatGroupService::instance());
        drain(AccountService::instance());
        ASSERT_TRUE(test::waitUntil([this] { return service->account() == kMe; }));
    }

    DialogService *service = nullptr;
    std::unique_ptr<DialogListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    DialogDB db;
};

TEST_F(DialogListModelTest, InsertionsGoByPinThenTouchTimeAfterEqualTimes)
{
    add({dialogOf(1, 100), dialogOf(2, 300, true), dialogOf(3, 50), dialogOf(4, 100, true)});
    EXPECT_EQ(ids(), (QList<qint64>{2, 4, 1, 3}));
    // A pinned dialog goes after the pinned rows touched at least as late, before the rest.
    add({dialogOf(5, 200, true)});
    EXPECT_EQ(ids(), (QList<qint64>{2, 5, 4, 1, 3}));
    // Equal touch times: after the rows already there.
    add({dialogOf(6, 100), dialogOf(7, 100, true)});
    EXPECT_EQ(ids(), (QList<qint64>{2, 5, 4, 7, 1, 6, 3}));
}

TEST_F(DialogListModelTest, UpdatesMoveRowsUpStayOnTiesAndFollowPinning)
{
    add({dialogOf(1, 500), dialogOf(2, 400), dialogOf(3, 300), dialogOf(4, 200), dialogOf(5, 100)});
    QSignalSpy moved(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    struct Case {
        Dialog update;
        QList<qint64> order;
        bool moves;
    };
    Dialog muted = dialogOf(3, 300);
    muted.silent = true;
    const Case cases[] = {
        {muted, {1, 2, 3, 4, 5}, false},                   // same touch time: refreshed in place
        {dialogOf(5, 450), {1, 5, 2, 3, 4}, true},         // a new message: just below 500
        {dialogOf(4, 400), {1, 5, 2, 3, 4}, false},        // the row above its place has 400: stays
        {dialogOf(4, 420), {1, 5, 4, 2, 3}, true},         // 450 above, 400 below: moves up
        {dialogOf(3, 450), {1, 5, 4, 2, 3}, false},        // the row above its place has 450: stays
        {dialogOf(2, 900, true), {2, 1, 5, 4, 3}, true},   // pinned: into the pinned block
        {dialogOf(2, 460), {1, 2, 5, 4, 3}, true},         // unpinned: back by its touch time
    };
    for (const Case &c : cases) {
        moved.clear();
        changed.clear();
        emit service->dialogUpdated(c.update);
        EXPECT_EQ(ids(), c.order) << c.update.id;
        EXPECT_EQ(moved.count(), c.moves ? 1 : 0) << c.update.id;
        EXPECT_EQ(changed.count(), c.moves ? 0 : 1) << c.update.id;
    }
    LogCapture log;
    emit service->dialogUpdated(dialogOf(99, 1));
    EXPECT_TRUE(log.contains("Fail to find dialog"));
    EXPECT_EQ(ids(), (QList<qint64>{1, 2, 5, 4, 3}));
}

TEST_F(DialogListModelTest, TheActiveRowIsFollowedThroughInsertionsMovesAndRemovals)
{
    add({dialogOf(1, 500), dialogOf(2, 400), dialogOf(3, 300)});
    QSignalSpy active(model.get(), &DialogListModel::activeIndexChanged);
    emit service->dialogActivated(dialogOf(2, 400));
    EXPECT_EQ(model->activeIndex(), 1);

    struct Step {
        std::function<void()> act;
        int activeIndex;
    };
    const Step steps[] = {
        {[&] { add({dialogOf(4, 600)}); }, 2},                          // inserted above
        {[&] { add({dialogOf(5, 100)}); }, 2},                          // inserted below
        {[&] { emit service->dialogUpdated(dialogOf(3, 700)); }, 3},    // a row below moves above
        {[&] { emit service->dialogUpdated(dialogOf(2, 800)); }, 0},    // the active row moves
        {[&] { emit service->dialogUpdated(dialogOf(1, 750)); }, 0},    // a row moves, not past it
        {[&] { emit service->dialogRemoved(dialogOf(4, 0)); }, 0},      // removed below
        {[&] { emit service->dialogRemoved(dialogOf(2, 0)); }, -1},     // the active row goes
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(model->activeIndex(), step.activeIndex) << ids().size();
    }
    EXPECT_EQ(ids(), (QList<qint64>{1, 3, 5}));
    EXPECT_EQ(active.takeLast().at(0).toInt(), -1);
    // Activating an unlisted dialog: warned, and no active row.
    emit service->dialogActivated(dialogOf(1, 750));
    EXPECT_EQ(model->activeIndex(), 0);
    emit service->dialogActivated(dialogOf(42, 1));
    EXPECT_EQ(model->activeIndex(), -1);
}

TEST_F(DialogListModelTest, MutingTakesStoredUnreadsOutOfTheTotal)
{
    const Dialog a = dialogOf(1, 300);
    const Dialog b = dialogOf(2, 200);
    QSignalSpy total(model.get(), &DialogListModel::totalUnreadChanged);
    storeAndSignIn({{a, 4}, {b, 3}});
    ASSERT_EQ(model->rowCount(), 3) << "the two and the own dialog";
    EXPECT_EQ(model->totalUnread(), 7);
    Dialog mutedA = a;
    mutedA.silent = true;
    emit service->dialogUpdated(mutedA);
    EXPECT_EQ(model->totalUnread(), 3);
    emit service->dialogUpdated(a);
    EXPECT_EQ(model->totalUnread(), 7);
    EXPECT_EQ(total.takeLast().at(0).toInt(), 7);
    // The stored count decides, not the row's field.
    Dialog b9 = b;
    b9.unreads = 9;
    emit service->dialogUpdated(b9);
    EXPECT_EQ(model->totalUnread(), 7);
    EXPECT_EQ(row(ids().indexOf(2)).value("unread").toInt(), 9);
    emit service->dialogRemoved(a);
    EXPECT_EQ(model->totalUnread(), 3);

    emit AppSignals::instance()->appLogout();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->totalUnread(), 0);
    EXPECT_EQ(model->activeIndex(), -1);
}

// What each kind of change costs in statements, on a list of 10 rows and then of 1,000:
// the same, for a list does not count its rows again on a change. Each change has rows
// above and below it on both lists, so the model tester reads as many rows.
TEST_F(DialogListModelTest, AChangeRunsAsManyStatementsOnALongListAsOnAShortOne)
{
    const auto touchOf = [](int64_t id) { return qint64(1000 + id * 10); };
    const auto addUpTo = [&](int64_t first, int64_t last) {
        for (int64_t id = first; id <= last; ++id)
            add({dialogOf(id, touchOf(id))});
    };
    StatementCount statements(QStringLiteral("dialog"));
    ASSERT_TRUE(statements.valid());
    // The statements of each change, among the rows around base.
    const auto changesAround = [&](int64_t base, int64_t newId) {
        Dialog muted = dialogOf(base + 3, touchOf(base + 3));
        muted.silent = true;
        const std::function<void()> changes[] = {
            [&] { add({dialogOf(newId, touchOf(base + 5) + 5)}); },
            [&] { emit service->dialogUpdated(muted); },
            [&] { emit service->dialogUpdated(dialogOf(base + 2, touchOf(base + 8) + 5)); },
            [&] { emit service->dialogActivated(dialogOf(base + 4, touchOf(base + 4))); },
            [&] { emit service->dialogRemoved(dialogOf(base + 6, 0)); },
        };
        std::vector<int> counts;
        for (const auto &change : changes) {
            statements.take();
            change();
            counts.push_back(statements.take());
        }
        return counts;
    };

    addUpTo(1, 10);
    const std::vector<int> onShort = changesAround(0, 100001);
    statements.take();
    addUpTo(11, 1000);
    const int adding = statements.take();
    ASSERT_EQ(model->rowCount(), 1000);
    const std::vector<int> onLong = changesAround(10, 100002);
    EXPECT_EQ(onLong, onShort);
    EXPECT_LE(adding, 990 * onShort.at(0)) << "adding 990 rows cost more than 990 times adding one";
}

TEST_F(DialogListModelTest, TheRowJsonShowsTextNotMarkup)
{
    Dialog drafted = dialogOf(77001, 100);
    drafted.draft = QStringLiteral("a<b & @Ann\x06(57201)\x05 ok\nsecond line");
    drafted.unreads = 2;
    add({drafted});
    const QJsonObject json = row(0);
    EXPECT_EQ(json.value("snippet").toString(), QStringLiteral("a&lt;b &amp; @Ann  ok second line"));
    EXPECT_EQ(json.value("name").toString(), QStringLiteral("77001")) << "an unknown peer shows its id";
    EXPECT_EQ(json.value("type").toInt(), DialogTypeP2P);
    EXPECT_EQ(json.value("unread").toInt(), 2);
    EXPECT_TRUE(json.value("has_draft").toBool());
    EXPECT_FALSE(json.value("unread_at").toBool());
    EXPECT_FALSE(json.value("top").toBool());
    EXPECT_EQ(json.value("grouptype").toInt(), 0);
    EXPECT_EQ(json.value("timestamp").toString(), QString()) << "no message";
    EXPECT_FALSE(model->data(model->index(0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model->roleNames().value(DialogListModel::DialogRole), QByteArray("dialog"));

    // The screens' actions on rows that are not there, and on the own dialog, do nothing.
    LogCapture log;
    model->activateDialog(DialogTypeGroup, 77001, false);
    EXPECT_TRUE(log.contains("No dialog"));
    add({dialogOf(kMe, 50, false, DialogTypeSelf)});
    model->removeDialog(1);
    EXPECT_TRUE(log.contains("Can't remove self dialog"));
    model->removeDialog(5);
    model->markDialogTop(-1, true);
    EXPECT_EQ(model->rowCount(), 2);
}

} // namespace
} // namespace velmora::test
