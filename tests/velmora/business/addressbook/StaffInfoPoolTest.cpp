// Hits made with new on one thread and freed on another, in numbers that fill several slabs,
// while some of an earlier batch stay alive: every hit keeps its own values.
#include "business/addressbook/AddressBookQueries.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <thread>

using velmora::StaffInfo;

namespace {

QList<StaffInfo> makeHits(int count, int batch)
{
    QList<StaffInfo> hits;
    for (int i = 0; i < count; ++i)
        hits.append(StaffInfo{batch, i, i * 3, i % 7, QString::number(i), QStringLiteral("v%1").arg(batch)});
    return hits;
}

bool intact(const QList<StaffInfo> &hits, int batch)
{
    for (int i = 0; i < hits.size(); ++i) {
        const StaffInfo &h = hits.at(i);
        if (h.enterpriseId != batch || h.staffId != i || h.accountId != i * 3 || h.sectorId != i % 7
            || h.realName != QString::number(i) || h.value != QStringLiteral("v%1").arg(batch))
            return false;
    }
    return true;
}

} // namespace

TEST(StaffInfoPool, HitsMadeOnOneThreadAndFreedOnAnotherKeepTheirValues)
{
    QList<StaffInfo> earlier;
    for (int batch = 1; batch <= 4; ++batch) {
        QList<StaffInfo> hits;
        std::thread maker([&] { hits = makeHits(5000, batch); });
        maker.join();
        ASSERT_TRUE(intact(hits, batch)) << batch;
        if (batch == 2) {
            // All but the last hit freed: it stays alive while later batches reuse the storage.
            hits.erase(hits.begin(), hits.end() - 1);
            earlier = hits;
        }
        // The rest is freed here, on another thread than the one that made it.
    }
    ASSERT_EQ(earlier.size(), 1);
    const StaffInfo &last = earlier.at(0);
    EXPECT_TRUE(last.enterpriseId == 2 && last.staffId == 4999 && last.accountId == 4999 * 3
                && last.realName == QStringLiteral("4999") && last.value == QStringLiteral("v2"));
    auto *single = new StaffInfo{1, 2, 3, 4, QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(single->realName, QStringLiteral("a"));
    delete single;
}
