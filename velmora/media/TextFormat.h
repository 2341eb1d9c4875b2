#pragma once
// The sizes and times shown on screen: file sizes in whole B, KB or MB, the time of a
// message ("HH:mm" today, the weekday since Monday, else the date) and of a conversation
// row ("HH:mm" today, else "MM/dd"). "Now" comes from WallClock. Plain functions without
// state; callable from any thread (the translations are read-only once loaded).

#include <QString>
#include <QtGlobal>

namespace velmora {

// bytes >> 20 + "MB" when that is at least 1, else bytes >> 10 + "KB", else bytes + "B".
QString formatFileSize(qint64 bytes);

// Empty for 0; local time.
QString formatMessageTime(qint64 msecsSinceEpoch);
QString formatConversationTime(qint64 msecsSinceEpoch);

} // namespace velmora
