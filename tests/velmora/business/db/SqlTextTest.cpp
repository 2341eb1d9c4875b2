// LIKE patterns made from outside text on a real encrypted database: "%", "_" and the
// escape character match only themselves, in a prefix, a containment and an exact match.

#include "DbTestSupport.h"

#include "business/db/DBBase.h"
#include "business/db/SqlText.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Compares text patterns with candidates through SQLite's own LIKE operator, so the escaping is
// judged by the engine that will read it. Each text is escaped once, and the test then adds its
// own unescaped "%" to form the prefix, containment and exact patterns. The sign-in comes first
// because a store's file belongs to an account.
TEST(SqlTextTest, EscapedLikePatternsMatchTheirTextLiterally)
{
    signIn(4343);
    DBBase db(QStringLiteral("store"));
    const auto matches = [&](const QString &pattern, const QString &candidate) {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        // LIKE has no escape character in SQLite unless the statement names one, so this clause
        // must accompany every pattern from likeEscaped().
        query.prepare(QStringLiteral("SELECT :candidate LIKE :pattern") + QLatin1String(kLikeEscape));
        query.bindValue(QStringLiteral(":candidate"), candidate);
        query.bindValue(QStringLiteral(":pattern"), pattern);
        // Selecting an expression yields one row holding 1 or 0; a failed statement is reported
        // here and then reads as no match.
        EXPECT_TRUE(DBBase::execQuery(query, __FILE__, __LINE__) && query.next());
        return query.value(0).toInt() == 1;
    };

    const struct {
        const char *text;
        const char *candidate;
        bool prefix;
        bool contains;
        bool exact;
    } cases[] = {
        {"1_", "1a", false, false, false},
        {"1_", "1_x", true, true, false},
        {"50%", "50x", false, false, false},
        {"50%", "50%off", true, true, false},
        {"a\\", "a\\b", true, true, false},
        {"a\\", "ab", false, false, false},
        {"a\\_", "a\\_z", true, true, false},
        {"a\\_", "a\\xz", false, false, false},
        {"_", "x_y", false, true, false},
        {"%", "%", true, true, true},
        {"%", "x", false, false, false},
        {"研发_", "研发部", false, false, false},
        {"A1", "a1b", true, true, false}, // ASCII case is still ignored, as LIKE does
        {"", "anything", true, true, false},
    };
    // For "_" against "x_y" the prefix fails on the "x", the containment finds the underscore, and
    // the exact match fails on the length.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.candidate);
        const QString text = QString::fromUtf8(c.text);
        const QString candidate = QString::fromUtf8(c.candidate);
        const QString escaped = likeEscaped(text);
        EXPECT_EQ(matches(escaped + QLatin1Char('%'), candidate), c.prefix);
        EXPECT_EQ(matches(QLatin1Char('%') + escaped + QLatin1Char('%'), candidate), c.contains);
        EXPECT_EQ(matches(escaped, candidate), c.exact);
    }
}

} // namespace
} // namespace velmora::test
