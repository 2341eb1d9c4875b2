// The dialog record: equality and hashing by its key alone, and copies that travel by
// value under both of its type names.

#include "DialogRecords.h"

#include <QMetaType>
#include <QSet>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

TEST(DialogRecord, SameConversationWhenTypeAndIdAgree)
{
    const Dialog full = filledDialog(DialogTypeP2P, 7);
    const Dialog bare = dialogOf(DialogTypeP2P, 7);

    EXPECT_TRUE(full == bare);
    EXPECT_EQ(qHash(full), qHash(bare));
    EXPECT_FALSE(full == dialogOf(DialogTypeGroup, 7));
    EXPECT_FALSE(full == dialogOf(DialogTypeP2P, 8));
    // The own dialog and a one-to-one dialog of the same account are different.
    EXPECT_TRUE(dialogOf(DialogTypeSelf, 7) != bare);

    const QSet<Dialog> set{full, bare, dialogOf(DialogTypeGroup, 7), dialogOf(DialogTypeSelf, 7), dialogOf(DialogTypeP2P, 8)};
    EXPECT_EQ(set.size(), 4);
    EXPECT_TRUE(set.contains(dialogOf(DialogTypeGroup, 7)));
}

TEST(DialogRecord, RegisteredUnderBothNamesAndCopiedWhole)
{
    Dialog::registerMetaType();
    const int id = qMetaTypeId<Dialog>();
    EXPECT_EQ(QMetaType::type("Dialog"), id);
    EXPECT_EQ(QMetaType::type("velmora::Dialog"), id);

    const Dialog source = filledDialog(DialogTypeNotification, 10);
    void *copy = QMetaType::create(QMetaType::type("Dialog"), &source);
    const Dialog &copied = *static_cast<const Dialog *>(copy);
    EXPECT_EQ(copied.type, DialogTypeNotification);
    EXPECT_EQ(copied.id, 10);
    EXPECT_TRUE(copied.top);
    EXPECT_EQ(copied.unreads, 4);
    EXPECT_EQ(copied.last_message_id, QStringLiteral("m"));
    EXPECT_EQ(copied.draft, QStringLiteral("hello"));
    EXPECT_EQ(copied.first_unread_message, QStringLiteral("g1"));
    QMetaType::destroy(id, copy);
}

} // namespace
} // namespace velmora::test
