/*
 * Checks the list model that feeds the emoji picker, on top of the shared table. The model takes
 * its rows from one category at a time, so the first test switches categories and watches row
 * counts, resets and roles. The table's index must be built first, since the expected counts are
 * those of a full table.
 */
#include "QtPrinters.h"
#include "media/EmojiModel.h"
#include "media/EmojiTable.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

QVariant role(const EmojiModel &model, int row, const char *name)
{
    // The role is looked up backwards, from name to number. An unknown name gives 0, which is
    // Qt::DisplayRole, and the model answers that with an invalid variant.
    return model.data(model.index(row), model.roleNames().key(name));
}

} // namespace

TEST(EmojiModel, RowsFollowTheActiveCategory)
{
    EmojiTable *table = EmojiTable::instance();
    table->waitForIndex();
    EmojiModel model(table);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 153);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (int category : {0, 6}) {
        model.activateEmojiTabPage(category);
        EXPECT_EQ(model.rowCount(), 0) << category;
    }
    model.activateEmojiTabPage(4);
    model.refreshEmojiTabPage();
    // One reset per call: categories 0, 6 and 4, then the refresh. Going from one empty category
    // to another still resets.
    EXPECT_EQ(resets.count(), 4);
    ASSERT_EQ(model.rowCount(), 127);

    EXPECT_EQ(role(model, 117, "url").toString(), "image://velmora.emoji/3/5/7");
    EXPECT_EQ(role(model, 117, "imgunicode").toString(), QString::fromUcs4(U"\U000FE4E5", 1));
    EXPECT_EQ(role(model, 117, "type").toInt(), 4);
    EXPECT_EQ(role(model, 117, "sheetx").toInt(), 5);
    EXPECT_EQ(role(model, 117, "sheety").toInt(), 7);
    EXPECT_EQ(role(model, 117, "from").toInt(), 3);
    EXPECT_FALSE(role(model, 117, "visible").toBool());
    EXPECT_TRUE(role(model, 125, "visible").toBool());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
}

TEST(EmojiModel, ReferenceTextGoesToTheTable)
{
    EmojiModel model(EmojiTable::instance());
    model.setReferenceText("quoted");
    EXPECT_EQ(EmojiTable::instance()->referenceText(), "quoted");
}
