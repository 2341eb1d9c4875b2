/*
 * Checks the mapping from API ids to paths, the URLs built from it and the User-Agent text, all
 * through plain function calls with no request sent. The table's order is checked first, then ids
 * and arguments go through apiUrl and the whole URL is compared, so a wrong path, a lost argument
 * and a wrong escape would each show up as different text.
 */
#include "network/ApiPaths.h"
#include "network/UserAgent.h"

#include <QSysInfo>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velmora;

namespace {
const QString kBase = QStringLiteral("https://im.test");
}

TEST(ApiPaths, TableRowsSitAtTheirIds)
{
    for (int id = 0; id < ApiIdCount; ++id) {
        EXPECT_EQ(ApiPathTable[id].id, id);
        const QString path = QString::fromLatin1(ApiPathTable[id].path);
        // These two rows are left out because neither path starts with a slash: one is relative
        // and the other is empty.
        if (id == ApiLoginEnhanceSms || id == ApiUnused30)
            continue;
        EXPECT_TRUE(path.startsWith(QLatin1Char('/'))) << id;
    }
    EXPECT_STREQ(apiPath(ApiLoginEnhanceSms), "api/login/login_enhance_sms");
    EXPECT_STREQ(apiPath(ApiWorkbenchSsoAuthorize), "/api/sdk/v1/sso/authorize");
    EXPECT_EQ(apiPath(-1), nullptr);
    EXPECT_EQ(apiPath(ApiIdCount), nullptr);
    EXPECT_TRUE(apiUrl(kBase, ApiIdCount, QStringLiteral("x")).isEmpty());
}

TEST(ApiPaths, BuildsUrlsFromBaseIdAndArguments)
{
    struct Case {
        int id;
        QString first, second, expected;
    };
    const Case cases[] = {
        {ApiPullMessages, "a", "b", "https://im.test/v1/messages/pull/a/b"},
        {ApiGroupsAll, "", "", "https://im.test/v1/groups/get/all/-1"},
        {ApiQrGenerator, "c1", "", "https://im.test/api/v1/qr/generator?client_id=c1"},
        {ApiAddressBookPart, "7", "9", "https://im.test/api/org/enterprises/addressBook/7/9"},
        // A "/" in the first argument must neither split the path nor be read as a marker
        // once encoded ("%2F" holds "%2").
        {ApiPullMessages, "a/b", "c", "https://im.test/v1/messages/pull/a%2Fb/c"},
        {ApiAccountStatus, "ab+/cd==", "", "https://im.test/accounts/ab%2B%2Fcd==/status"},
        {ApiQrCheckLogin, "q&x=1#f", "", "https://im.test/api/v1/qr/check_login_with_qr?qrCode=q%26x=1%23f"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(apiUrl(kBase, c.id, c.first, c.second), c.expected) << c.id << " " << c.first.toStdString();
}

TEST(ApiPaths, EmptyFirstArgumentLeavesTheMarkers)
{
    const QUrl url(apiUrl(kBase, ApiAddressBookPart, QString(), QStringLiteral("b")));
    // With the first argument empty, the second one, "b", is dropped as well. The decoded path is
    // compared, so the result does not depend on how the URL escapes the two stray percent signs.
    EXPECT_EQ(url.path(QUrl::FullyDecoded), QStringLiteral("/api/org/enterprises/addressBook/%1/%2"));
}

TEST(ApiPaths, EncodesOnlyWhatChangesTheUrl)
{
    // The character 中 is three bytes in UTF-8, E4 B8 AD, so it becomes three escapes, while "="
    // passes through unchanged.
    const std::pair<QString, QString> cases[] = {
        {"AZaz09-._~=", "AZaz09-._~="},
        {"/?#%&+ ", "%2F%3F%23%25%26%2B%20"},
        {"a\nb\x7f", "a%0Ab%7F"},
        {QString::fromUtf8("中"), "%E4%B8%AD"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeUrlArgument(c.first), c.second) << c.first.toStdString();
}

TEST(UserAgent, NamesVersionSystemBuildAndClient)
{
    const QString system = QSysInfo::productType() + QLatin1Char('/') + QSysInfo::productVersion();
    EXPECT_EQ(buildUserAgent(QString()),
              QStringLiteral("VMPC/1.5.3 %1 13 unknown %1").arg(system));
    // Joined with + because arg() would also replace the "%1" inside the build name, and that
    // marker has to survive.
    EXPECT_EQ(buildUserAgent(QStringLiteral("dev%1x")),
              QStringLiteral("VMPC/1.5.3 ") + system + QStringLiteral(" 13 dev%1x ") + system);
}
