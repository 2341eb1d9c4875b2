// The texts of sign-in failures, in English and through the built zh-CN catalogue: every
// error code, the mode-dependent 10000200, codes outside the table, and the lock-out texts.

#include "login/LoginErrorText.h"
#include "login/VmLogin.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSet>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace velmora {
namespace {

// One row of the code table. Both texts are read as UTF-8 and compared whole with what
// loginErrorText() returns, the English before the catalogue is installed and the Chinese after
// it, while the type has to stay the same in both languages.
struct ErrorCase {
    int code;
    const char *english;
    const char *chinese;
    int type;
};

const char kServerFailed[] = "server access failed";
// Rows such as 401, 10000212 and 99999999 share this pair with the codes that have no entry of
// their own, so editing it moves the expected fallback as well. The comma here is the ASCII one,
// whereas the text for code 0 has the full-width one; the comparison is exact, so the two are not
// interchangeable.
const char kServerFailedZh[] = "服务器错误,请重试";

// The login window's table of codes, texts and types.
const ErrorCase kErrorCases[] = {
    {-3, "the local data of this account could not be opened", "无法打开该账号的本地数据，请联系管理员", 1},
    {-2, "the keys of this account could not be loaded, please login again", "无法加载该账号的密钥，请重新登录", 1},
    {0, "network error", "网络连接错误，请检查网络", 0},
    {401, kServerFailed, kServerFailedZh, 0},
    {415, kServerFailed, kServerFailedZh, 0},
    {10000001, "invalid phone number", "无效的电话号码", 0},
    {10000100, "please enter the correct verification code", "请输入正确的验证码", 0},
    {10000101, "requests are too frequent. Please try again later", "请求太频繁，请稍后再试", 1},
    {10000102, "please enter the correct mobile phone number", "请输入正确的手机号码", 0},
    {10000103, "the number of verifiable codes that can be sent has been completed", "当日可发送验证码次数已用完", 0},
    {10000104, "failed to send verification code", "发送验证码失败", 0},
    {10000105, "SMS verification code expired", "短信验证码过期", 0},
    {10000106, "too many errors, please get the verification code again", "错误次数过多，请重新获取验证码", 0},
    {10000203, "login failed", "登录失败", 1},
    {10000204, "login failed", "登录失败", 1},
    {10000205, "login failed", "登录失败", 1},
    {10000210, "please verify the login device", "请验证登录设备", 1},
    {10000211, "password error", "密码错误", 0},
    {10000212, kServerFailed, kServerFailedZh, 0},
    {10000300, "please input a password", "请输入密码", 0},
    {10000301, "the confirmation password is inconsistent, please input it correctly", "确认密码不一致,请正确输入", 0},
    {10000302, "the password is incorrect", "密码不正确", 0},
    {10000303, "cryptographic algorithm is not supported", "不支持密码算法", 1},
    {10000304, "the password length is too short", "密码长度太短", 0},
    {10000400, "The number is already in use", "该号码已被使用", 0},
    {10000401, "the user is not registered, please register on the mobile phone",
     "当前帐号未注册，请使用哈布鲁克维尔莫拉客户端注册", 1},
    {10000403, "the user is not activated, please activate on the mobile phone",
     "当前帐号未激活，请使用哈布鲁克维尔莫拉客户端激活", 1},
    {10000600, "invalidation of authorization", "授权失效", 1},
    {10000601, "invalid link", "无效的链接", 1},
    {10000602, "the client is not authenticated", "该客户端未认证", 1},
    {10000603, "operation failure", "操作失效", 1},
    {10000604, "invalid authorization", "无效的授权", 1},
    {10000605, "Login invalid, please login again", "登录失效，请重新登录", 1},
    {10000607, "redirection mismatch", "重定向不匹配", 1},
    {10000608, "type not supported", "不支持的类型", 1},
    {10000609, "unsupported response", "不支持的响应", 1},
    {10000610, "user rejected", "用户已拒绝", 1},
    {10000613, "verification code invalid", "验证码失效", 0},
    {10000616, "verification code error", "验证码错误", 0},
    {10000617, kServerFailed, kServerFailedZh, 0},
    {10000702, "device authorized", "设备已经授权", 1},
    {10000801, "Illegal status, account cannot be cancelled", "非法状态，账号不允许注销", 1},
    {99999999, kServerFailed, kServerFailedZh, 0},
    // Not in the table: the reset value, a good reply, other HTTP statuses, unknown codes.
    {-1, kServerFailed, kServerFailedZh, 0},
    {200, kServerFailed, kServerFailedZh, 0},
    {500, kServerFailed, kServerFailedZh, 0},
    {10000999, kServerFailed, kServerFailedZh, 0},
};

// Loads the built catalogue from the resources and makes it the active translation. The caller has
// to keep the returned pointer: QCoreApplication does not own an installed translator, and
// QTranslator removes itself from the application when destroyed, so English comes back at the end
// of the test's scope and the next test starts without a catalogue.
std::unique_ptr<QTranslator> installCatalogue()
{
    auto translator = std::make_unique<QTranslator>();
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // load the test goes on and its Chinese comparisons fail too.
    EXPECT_TRUE(translator->load(QStringLiteral(":/langs/zh-CN.qm")));
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

// Walks the table twice, asking for each text anew, because a text fetched before the translator
// was installed would stay English. The English pass has to come first.
TEST(LoginErrorTextTest, EveryCodeGivesItsTextAndTypeInBothLanguages)
{
    for (const ErrorCase &c : kErrorCases) {
        const LoginErrorText text = loginErrorText(c.code, false);
        // The code is streamed into the message because the loop goes on after a mismatch, so one
        // run names every wrong row.
        EXPECT_EQ(text.text, QString::fromUtf8(c.english)) << c.code;
        EXPECT_EQ(text.type, c.type) << c.code;
    }
    const auto translator = installCatalogue();
    for (const ErrorCase &c : kErrorCases) {
        const LoginErrorText text = loginErrorText(c.code, false);
        EXPECT_EQ(text.text, QString::fromUtf8(c.chinese)) << c.code;
        EXPECT_EQ(text.type, c.type) << c.code;
    }
}

// A code added to the enumeration without a case here fails, so no code goes untested.
TEST(LoginErrorTextTest, TheTableCoversEveryLoginErrorCode)
{
    // These two are entered by hand because they have no row in the table; the tests below take
    // 10000200 and 10000201 separately.
    QSet<int> covered{VmLogin::AccountOrPassWordError, VmLogin::AccountLockedError};
    for (const ErrorCase &c : kErrorCases)
        covered.insert(c.code);
    // The check runs one way only: an enumerator without a row fails and is named by its key, but
    // a row whose code is no enumerator goes unreported. Two enumerators with one value would be
    // covered by a single row.
    const QMetaEnum codes = QMetaEnum::fromType<VmLogin::LoginError>();
    for (int i = 0; i < codes.keyCount(); ++i)
        EXPECT_TRUE(covered.contains(codes.value(i))) << codes.key(i);
}

// The second argument chooses the text for 10000200: true gives the password wording, false the
// auth code wording. This is why the code cannot be a row of the table, which always passes false.
TEST(LoginErrorTextTest, AccountOrPasswordErrorFollowsTheRoad)
{
    EXPECT_EQ(loginErrorText(10000200, true).text, "account or password error, please re-enter");
    EXPECT_EQ(loginErrorText(10000200, false).text, "auth code error, please re-enter");
    const auto translator = installCatalogue();
    EXPECT_EQ(loginErrorText(10000200, true).text, QString::fromUtf8("账号或密码错误,请重新输入"));
    EXPECT_EQ(loginErrorText(10000200, false).text, QString::fromUtf8("验证码错误，请重新输入"));
    EXPECT_EQ(loginErrorText(10000200, false).type, 0);
}

// The code alone yields no message, only the type. The wording for a locked account depends on the
// attempts and dates in the reply, which lockoutText() turns into text.
TEST(LoginErrorTextTest, LockedAccountKeepsItsOwnTextWithTypeOne)
{
    const LoginErrorText text = loginErrorText(10000201, true);
    EXPECT_TRUE(text.text.isEmpty());
    EXPECT_EQ(text.type, 1);
}

// One lock-out reply and the text expected from it in each language. The failure count is a
// string, unlike the maximum, so that a row can also give an empty count.
struct LockoutCase {
    const char *name;
    int maximum;
    const char *failed;
    const char *lastFailure; // nullptr: absent
    const char *unlock;
    const char *english;
    const char *chinese;
};

// today is 2024-03-09.
const LockoutCase kLockoutCases[] = {
    {"one chance left", 5, "4", "2024-03-09T10:00:00", "2024-03-09T10:30:00",
     "there are too many password errors. You only have one chance to input. Please try again or retrieve your "
     "password in 30 minutes",
     "密码错误次数过多,您仅剩1次输入机会,请于30分钟后重试或找回密码"},
    {"limit reached, unlock today", 5, "5", "2024-03-09T10:00:00", "2024-03-09T10:30:00",
     "the number of password errors exceeds the limit. In order to ensure the user's security, the account will be "
     "locked. Please try again after 10:30:00 or retrieve the password immediately",
     "密码错误次数超限,为保证用户安全,账户将被锁定,请于10:30:00后重试或立即找回密码"},
    {"locked without failures, unlock tomorrow", 5, "0", nullptr, "2024-03-10T08:05:09",
     "the account has been locked. Please try again after 2024-03-10 08:05:09 or retrieve the password immediately",
     "账户已被锁定,请于2024-03-10 08:05:09后重试或立即找回密码"},
    {"too many errors", 5, "2", "2024-03-09T09:00:00", "2024-03-09T23:59:59",
     "too many password errors, please try again after 23:59:59", "密码错误次数过多,请于23:59:59后重试"},
    {"empty failure count reads as none", 5, "", nullptr, "2024-03-09T12:00:00",
     "the account has been locked. Please try again after 12:00:00 or retrieve the password immediately",
     "账户已被锁定,请于12:00:00后重试或立即找回密码"},
};

// Builds the details as the server's reply would carry them. The duration is 30 for every row, but
// it shows only in the text of the "one chance left" row, as "30 minutes".
QJsonObject lockoutExtra(const LockoutCase &c)
{
    QJsonObject extra{{"lockout_duration", "30"},
                      {"unlock_date", c.unlock},
                      {"maximum_login_attempts", c.maximum},
                      {"failed_login_attempts", c.failed}};
    // Without a last failure the key is left out altogether, which is a different input from an
    // empty string or a JSON null.
    if (c.lastFailure)
        extra.insert("last_failed_login_date", c.lastFailure);
    return extra;
}

// With a maximum of 5, a count of "4" leaves 5 - 4 = 1 chance, "5" reaches the limit, "2" gives
// the general text, and "0" or "" the plain locked text. An unlock date equal to today is shown as
// the time alone, 10:30:00; the next day's is shown in full, 2024-03-10 08:05:09.
TEST(LoginErrorTextTest, LockoutTextsFollowTheAttemptsAndTheUnlockDate)
{
    // The day is passed in, not read from the clock, so the choice between time alone and full
    // date does not change with the day the test runs.
    const QDate today(2024, 3, 9);
    for (const LockoutCase &c : kLockoutCases)
        EXPECT_EQ(lockoutText(lockoutExtra(c), today), QString::fromUtf8(c.english)) << c.name;
    const auto translator = installCatalogue();
    for (const LockoutCase &c : kLockoutCases)
        EXPECT_EQ(lockoutText(lockoutExtra(c), today), QString::fromUtf8(c.chinese)) << c.name;
}

} // namespace
} // namespace velmora
