/*
 * Turns a sign-in failure into the sentence the user reads. loginErrorText settles two special
 * codes first, then searches a constant table and falls back to a general server text; lockoutText
 * picks one of four sentences from the counts in the failure body and fills in a duration or an
 * unlock time. Texts are kept as untranslated literals and go through translated() at the moment
 * of the call, so they follow the translators installed by then. Nothing here is mutable, and the
 * current date is a parameter rather than read from the clock.
 */
#include "LoginErrorText.h"

#include "VmLogin.h"

#include <QCoreApplication>
#include <QDateTime>

namespace velmora {

namespace {

// Has to equal the context given in every QT_TRANSLATE_NOOP below: the macro only marks a literal
// for extraction, and a lookup under another context would return the English source.
const char kContext[] = "QObject";
const char *const kServerAccessFailed = QT_TRANSLATE_NOOP("QObject", "server access failed");
const char *const kLoginFailed = QT_TRANSLATE_NOOP("QObject", "login failed");

// The text is the untranslated literal and at the same time the lookup key, so rewording a row
// loses its translation until the catalogue has the new wording.
struct ErrorEntry {
    int code;
    const char *text;
    int type;
};

// Searched from the top and the first match wins, so a second row with the same code would never
// be reached; otherwise the order is free. AccountLockedError and AccountOrPassWordError have no
// row because loginErrorText answers them before the search.
const ErrorEntry kErrors[] = {
    {VmLogin::StoreError, QT_TRANSLATE_NOOP("QObject", "the local data of this account could not be opened"), 1},
    {VmLogin::KeyMaterialError,
     QT_TRANSLATE_NOOP("QObject", "the keys of this account could not be loaded, please login again"), 1},
    {VmLogin::NetWorkError, QT_TRANSLATE_NOOP("QObject", "network error"), 0},
    {VmLogin::ServerError1, kServerAccessFailed, 0},
    {VmLogin::ServerError2, kServerAccessFailed, 0},
    {VmLogin::PhoneNumberInvalid, QT_TRANSLATE_NOOP("QObject", "invalid phone number"), 0},
    {VmLogin::VerificationCodeError, QT_TRANSLATE_NOOP("QObject", "please enter the correct verification code"), 0},
    {VmLogin::RequestTooManyError,
     QT_TRANSLATE_NOOP("QObject", "requests are too frequent. Please try again later"), 1},
    {VmLogin::PhoneNumberError, QT_TRANSLATE_NOOP("QObject", "please enter the correct mobile phone number"), 0},
    {VmLogin::VerificationCodeHasEndError,
     QT_TRANSLATE_NOOP("QObject", "the number of verifiable codes that can be sent has been completed"), 0},
    {VmLogin::VerificationCodeFailedError, QT_TRANSLATE_NOOP("QObject", "failed to send verification code"), 0},
    {VmLogin::VerificationCodeExpiredError, QT_TRANSLATE_NOOP("QObject", "SMS verification code expired"), 0},
    {VmLogin::VerificationCodeRetrievedError,
     QT_TRANSLATE_NOOP("QObject", "too many errors, please get the verification code again"), 0},
    {VmLogin::LoginFailureError1, kLoginFailed, 1},
    {VmLogin::LoginFailureError2, kLoginFailed, 1},
    {VmLogin::LoginFailureError3, kLoginFailed, 1},
    {VmLogin::CheckLoginDeviceError, QT_TRANSLATE_NOOP("QObject", "please verify the login device"), 1},
    {VmLogin::CheckSignatureError, QT_TRANSLATE_NOOP("QObject", "password error"), 0},
    {VmLogin::OAUTHSPUKError, kServerAccessFailed, 0},
    {VmLogin::EmptyPassWordError, QT_TRANSLATE_NOOP("QObject", "please input a password"), 0},
    {VmLogin::ConfirmPassWordInconsistentError,
     QT_TRANSLATE_NOOP("QObject", "the confirmation password is inconsistent, please input it correctly"), 0},
    {VmLogin::PassWordError, QT_TRANSLATE_NOOP("QObject", "the password is incorrect"), 0},
    {VmLogin::UnsupportedCryptoAlgorithmError, QT_TRANSLATE_NOOP("QObject", "cryptographic algorithm is not supported"),
     1},
    {VmLogin::PassWordShortError, QT_TRANSLATE_NOOP("QObject", "the password length is too short"), 0},
    {VmLogin::AccountUsed, QT_TRANSLATE_NOOP("QObject", "The number is already in use"), 0},
    {VmLogin::AccountUnregisteredError,
     QT_TRANSLATE_NOOP("QObject", "the user is not registered, please register on the mobile phone"), 1},
    {VmLogin::AccountUnactivatedError,
     QT_TRANSLATE_NOOP("QObject", "the user is not activated, please activate on the mobile phone"), 1},
    {VmLogin::AuthorizeInvalidError1, QT_TRANSLATE_NOOP("QObject", "invalidation of authorization"), 1},
    {VmLogin::LinkInvalidError, QT_TRANSLATE_NOOP("QObject", "invalid link"), 1},
    {VmLogin::ClientUnverifiedError, QT_TRANSLATE_NOOP("QObject", "the client is not authenticated"), 1},
    {VmLogin::OperationFailureError, QT_TRANSLATE_NOOP("QObject", "operation failure"), 1},
    {VmLogin::AuthorizeInvalidError2, QT_TRANSLATE_NOOP("QObject", "invalid authorization"), 1},
    {VmLogin::LoginExpiredError, QT_TRANSLATE_NOOP("QObject", "Login invalid, please login again"), 1},
    {VmLogin::RedirectionMismatchError, QT_TRANSLATE_NOOP("QObject", "redirection mismatch"), 1},
    {VmLogin::UnsupportedTypeError, QT_TRANSLATE_NOOP("QObject", "type not supported"), 1},
    {VmLogin::UnsupportedResponseError, QT_TRANSLATE_NOOP("QObject", "unsupported response"), 1},
    {VmLogin::AccountRefusedError, QT_TRANSLATE_NOOP("QObject", "user rejected"), 1},
    {VmLogin::VerificationCodeInvalidError, QT_TRANSLATE_NOOP("QObject", "verification code invalid"), 0},
    {VmLogin::CheckHashError, QT_TRANSLATE_NOOP("QObject", "verification code error"), 0},
    {VmLogin::QrLoginHashError, kServerAccessFailed, 0},
    {VmLogin::DeviceHasAuthorizedError, QT_TRANSLATE_NOOP("QObject", "device authorized"), 1},
    {VmLogin::IllegalStateError, QT_TRANSLATE_NOOP("QObject", "Illegal status, account cannot be cancelled"), 1},
    {VmLogin::ServerError3, kServerAccessFailed, 0},
};

const char *const kAccountOrPasswordError =
    QT_TRANSLATE_NOOP("QObject", "account or password error, please re-enter");
const char *const kAuthCodeError = QT_TRANSLATE_NOOP("QObject", "auth code error, please re-enter");

// The one lock-out text whose %1 is a duration: the sentence supplies the unit "minutes" itself,
// so the argument has to be a bare number. The three texts below take an unlock time instead.
const char *const kLockoutLastChance = QT_TRANSLATE_NOOP(
    "QObject", "there are too many password errors. You only have one chance to input. Please try again or "
               "retrieve your password in %1 minutes");
const char *const kLockoutNow = QT_TRANSLATE_NOOP(
    "QObject", "the number of password errors exceeds the limit. In order to ensure the user's security, the "
               "account will be locked. Please try again after %1 or retrieve the password immediately");
const char *const kLockoutLocked = QT_TRANSLATE_NOOP(
    "QObject", "the account has been locked. Please try again after %1 or retrieve the password immediately");
const char *const kLockoutWait = QT_TRANSLATE_NOOP("QObject", "too many password errors, please try again after %1");

QString translated(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// The unlock time as the user reads it: local time, with the date unless it is today.
QString unlockTimeText(const QString &unlockDate, const QDate &today)
{
    // A time with an offset or "Z" is converted, one without is taken as local already. The
    // conversion comes before the date comparison because it can change the day: 20:00Z is 04:00
    // of the next day at UTC+8, and then the date is shown.
    const QDateTime unlock = QDateTime::fromString(unlockDate, Qt::ISODate).toLocalTime();
    // daysTo also gives 0 for an invalid date, so a missing or unreadable unlock date ends here,
    // and formatting it yields an empty string.
    if (today.daysTo(unlock.date()) == 0)
        return unlock.toString(QStringLiteral("hh:mm:ss"));
    return unlock.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

LoginErrorText loginErrorText(int code, bool passwordMode)
{
    // Without this early return the code would fall through to the general server text with type
    // 0, as the table has no row for it.
    if (code == VmLogin::AccountLockedError)
        return {QString(), 1};
    if (code == VmLogin::AccountOrPassWordError)
        return {translated(passwordMode ? kAccountOrPasswordError : kAuthCodeError), 0};
    for (const ErrorEntry &entry : kErrors) {
        if (entry.code == code)
            return {translated(entry.text), entry.type};
    }
    // Reached by every code without a row, so a new server code still gives a readable notice
    // until a row is added.
    return {translated(kServerAccessFailed), 0};
}

// The tests run from the narrowest count to the most general and their order decides the text. An
// empty "extra" makes both counts 0, which selects kLockoutNow with an empty time.
QString lockoutText(const QJsonObject &extra, const QDate &today)
{
    const QString lastFailure = extra.value(QLatin1String("last_failed_login_date")).toString();
    const QString duration = extra.value(QLatin1String("lockout_duration")).toString();
    const int maximum = extra.value(QLatin1String("maximum_login_attempts")).toInt(0);
    // This count is read from a JSON string, the maximum above from a JSON number. A value of the
    // other kind, or none, reads as 0 in both cases.
    const int failed = extra.value(QLatin1String("failed_login_attempts")).toString().toInt();
    // One attempt is left, for example maximum 5 and failed 4. The account is not locked yet, so
    // the text takes the duration and returns before the unlock date is looked at.
    if (maximum == failed + 1)
        return translated(kLockoutLastChance).arg(duration);
    const QString unlock = unlockTimeText(extra.value(QLatin1String("unlock_date")).toString(), today);
    // The limit is reached or passed, for example 5 of 5 or 6 of 5.
    if (maximum <= failed)
        return translated(kLockoutNow).arg(unlock);
    // No failure is on record although the account is reported as locked, for example maximum 5,
    // failed 0 and no last failure date, so the text does not speak of wrong passwords.
    if (lastFailure.isEmpty() && failed == 0)
        return translated(kLockoutLocked).arg(unlock);
    // What remains is more than one attempt left with some failure recorded, for example 2 of 5,
    // or 0 of 5 with a last failure date.
    return translated(kLockoutWait).arg(unlock);
}

} // namespace velmora
