#pragma once
// What every REST reply adapter shares: the success rule of the HTTP layer, which each
// adapter repeats on the result it receives, and the way URLs named by the server reach
// the log.

#include "network/HttpApiResult.h"

#include <QString>

namespace velmora {

// No network error and an HTTP status: the reply came.
bool isApiSuccess(const HttpApiResult &result);

// The URL without user info, query and fragment: storage locations may carry signed
// access parameters there.
QString loggableUrl(const QString &url);

// Logs the warning "<text> <url>" with the loggable form of url; the whole URL goes to the
// sensitive category only.
void warnWithUrl(const char *text, const QString &url);

} // namespace velmora
