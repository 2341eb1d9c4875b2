#pragma once
// The path or name of a person's file (one sent, received or put into a message, or its
// thumbnail) as a part of a log line. logWithPersonalPath() logs a line made of parts, as a
// Qt debug stream joins them, twice: in the default category, which the log file a person
// uploads holds, with "[file withheld]" where each PersonalPath stands, the rest of the line
// (the failure, the MIME type) as it is; and whole in the "velmora.sensitive" category,
// which the log handler keeps off unless enabled. Any thread; nothing fails.
//
//     logWithPersonalPath(QtWarningMsg, "Fail to open file:", PersonalPath(path));

#include "SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

namespace velmora {

class PersonalPath {
public:
    explicit PersonalPath(const QString &path)
        : m_path(path)
    {
    }
    const QString &path() const { return m_path; }
    // What a line outside the sensitive category shows in its place.
    static const char *withheld() { return "[file withheld]"; }

private:
    QString m_path;
};

// The whole path, quoted as the stream quotes a string.
QDebug operator<<(QDebug debug, const PersonalPath &path);

namespace priv {

// A stream for one line of the category at the level (fatal is taken as critical); what it
// gathers is dropped when the category has the level off.
QDebug logLine(QtMsgType type, const QLoggingCategory &category);

template <typename Part>
const Part &withheldPart(const Part &part)
{
    return part;
}

inline const char *withheldPart(const PersonalPath &)
{
    return PersonalPath::withheld();
}

} // namespace priv

template <typename... Parts>
void logWithPersonalPath(QtMsgType type, const Parts &...parts)
{
    (priv::logLine(type, *QLoggingCategory::defaultCategory()) << ... << priv::withheldPart(parts));
    if (sensitiveCategory().isEnabled(type))
        (priv::logLine(type, sensitiveCategory()) << ... << parts);
}

} // namespace velmora
