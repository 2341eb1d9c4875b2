// The dialog record: equality and hashing by its key alone, and copies that travel by
// value under both of its type names.

#include "business/dialog/Dialog.h"

#include <QMetaType>
#include <QSet>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

Dialog make(qint32 type, qint64 id)
{
    Dialog dialog;
    dialog.type = type;
    dialog.id = id;
    return dialog;
}

TEST(DialogRecord, SameConversationWhenTypeAndIdAgree)
{
    Dialog full = make(DialogTypeP2P, 7);
    full.top = true;
    full.silent = true;
    full.unreads = 3;
    full.touch_timestamp = 99;
    full.last_message_id = QStringLiteral("m");
    full.draft = QStringLiteral("d");
    full.first_unread_message = QStringLiteral("f");
    const Dialog bare = make(DialogTypeP2P, 7);

    EXPECT_TRUE(full == bare);
    EXPECT_EQ(qHash(full), qHash(bare));
    EXPECT_FALSE(full == make(DialogTypeGroup, 7));
    EXPECT_FALSE(full == make(DialogTypeP2P, 8));
    // The own dialog and a one-to-one dialog of the same account are different.
    EXPECT_TRUE(make(DialogTypeSelf, 7) != bare);

    const QSet<Dialog> set{full, bare, make(DialogTypeGroup, 7), make(DialogTypeSelf, 7), make(DialogTypeP2P, 8)};
    EXPECT_EQ(set.size(), 4);
    EXPECT_TRUE(set.contains(make(DialogTypeGroup, 7)));
}

TEST(DialogRecord, RegisteredUnderBothNamesAndCopiedWhole)
{
    Dialog::registerMetaType();
    const int id = qMetaTypeId<Dialog>();
    EXPECT_EQ(QMetaType::type("Dialog"), id);
    EXPECT_EQ(QMetaType::type("velmora::Dialog"), id);

    Dialog source = make(DialogTypeNotification, 10);
    source.unreads = 2;
    source.draft = QStringLiteral("draft");
    source.first_unread_message = QStringLiteral("first");
    void *copy = QMetaType::create(QMetaType::type("Dialog"), &source);
    const Dialog &copied = *static_cast<const Dialog *>(copy);
    EXPECT_EQ(copied.type, DialogTypeNotification);
    EXPECT_EQ(copied.id, 10);
    EXPECT_EQ(copied.unreads, 2);
    EXPECT_EQ(copied.draft, QStringLiteral("draft"));
    EXPECT_EQ(copied.first_unread_message, QStringLiteral("first"));
    QMetaType::destroy(id, copy);
}

} // namespace
} // namespace velmora::test
