// Names that members chose, 1 MB long, in every place the screens take them from: the
// conversation's title and its snippet in the list, the author line, a recall notice, a
// notice stored whole, the group's member list, name and own remark, the "@" list and the
// member search. Each place is given one bounded line, counted in what the model hands the
// screen; the store keeps the names as received.

#include "DialogModelFixture.h"

#include "business/group/ChatGroupService.h"
#include "models/GroupAtModel.h"
#include "models/GroupDetailModel.h"
#include "models/GroupSearchingModel.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {
namespace {

constexpr int kMegabyte = 1024 * 1024;

// 1 MB of UTF-8 of one ideograph, and what a place shows of it: its first 128 and "…".
const std::string kHuge = QString(kMegabyte / 3, QChar(0x540D)).toStdString();
const QString kShown = QString(128, QChar(0x540D)) + QChar(0x2026);

class DisplayNamesTest : public DialogModelTest {
protected:
    DisplayNamesTest() : DialogModelTest(kHuge.c_str()) {}

    void SetUp() override
    {
        DialogModelTest::SetUp();
        // The group renamed, the peer's card with a remark of the same length.
        GroupDB groups;
        ASSERT_TRUE(groups.createTables());
        ASSERT_TRUE(groups.storeGroup(groupRecord(kGroup, kHuge, {{kPeer, kHuge, kHuge}, {kMe, "Me"}})));
    }
};

TEST_F(DisplayNamesTest, EveryPlaceIsGivenABoundedLineOfAHugeName)
{
    open(DialogTypeGroup, kGroup);
    add("text", 1, kBase, ContentText, MessageTypeGroup, kGroup);
    add("recalled", 1, kBase + 1000, ContentText, MessageTypeGroup, kGroup);
    edit("recalled", [](Message &m) { m.isRecall = true; });
    // A notice kept from before names were cut: its text as long as the name.
    add("notice", 1, kBase + 2000, ContentTip, MessageTypeGroup, kGroup);
    edit("notice", [](Message &m) { m.body.content = QByteArray("Bob have changed group name to ") + kHuge.c_str(); });

    GroupDetailModel detail;
    detail.loadGroupDetail(kGroup);
    ASSERT_TRUE(waitUntil([&] { return detail.rowCount() == 2; }, kWaitBoundMs));
    GroupAtModel mentions;
    mentions.load(kGroup);
    GroupSearchingModel search(ChatGroupService::instance());
    search.activateGroup(kGroup);
    search.search(QString(3, QChar(0x540D)));
    ASSERT_EQ(search.rowCount(), 1);

    const auto memberRow = [](const QAbstractListModel &model, int role) {
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString name = model.data(model.index(row), role).toString();
            if (name.startsWith(QChar(0x540D)))
                return name;
        }
        return QStringLiteral("no row of the peer");
    };
    const struct {
        const char *place;
        QString given;
        QString expected;
    } places[] = {
        {"title", model->activeName(), kShown},
        {"author line", rowOf("text", false).value("author").toString(), kShown},
        {"recall notice", rowOf("recalled", false).value("text").toString(), kShown + " has recalled this message"},
        {"group name in its settings", detail.groupName(), kShown},
        {"member list", memberRow(detail, GroupDetailModel::NameRole), kShown},
        {"@ list", memberRow(mentions, GroupAtModel::NameRole), kShown},
        {"member search", search.data(search.index(0), GroupSearchingModel::SearchNameRole).toString(), kShown},
        {"conversation list's snippet", service->messageSnippet(QStringLiteral("text")), kShown + ": hello"},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.place);
        EXPECT_EQ(place.given, place.expected) << place.given.size() << " units";
    }
    // The kept notice: a bounded excerpt of a few dozen lines.
    const QString notice = rowOf("notice", false).value("text").toString();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Bob have changed group name to ") + QChar(0x540D)));
    EXPECT_TRUE(notice.endsWith(QChar(0x2026)));
    EXPECT_LE(notice.size(), 4097);

    // The store keeps them whole.
    EXPECT_EQ(ChatGroupService::instance()->groupInfo(kGroup).name.toUtf8().size(), int(kHuge.size()));
    EXPECT_EQ(ChatGroupService::instance()->memberDisplayName(kGroup, kPeer, false).toUtf8().size(), int(kHuge.size()));
}

} // namespace
} // namespace velmora::test
