#pragma once
// The user-facing texts of sign-in failures: the text and error type of every error code
// (0: a passing notice, 1: a notice the user acknowledges), and the lock-out text of a
// locked account. Texts are translated in the "QObject" context. Pure functions, callable
// from any thread once the translators are installed.

#include <QDate>
#include <QJsonObject>
#include <QString>

namespace velmora {

struct LoginErrorText {
    QString text;
    int type = 0;
};

// Codes outside the table (-1, 200, HTTP statuses) give "server access failed" with type 0.
// 10000200 reads as a password error in the password road (passwordMode) and as an SMS-code
// error otherwise. 10000201 gives type 1 and no text: its text is lockoutText's.
LoginErrorText loginErrorText(int code, bool passwordMode);

// The text for a locked account, from the failure body's "extra". The unlock time shows
// its date unless it falls on today.
QString lockoutText(const QJsonObject &extra, const QDate &today);

} // namespace velmora
