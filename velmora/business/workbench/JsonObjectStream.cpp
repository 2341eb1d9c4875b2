/*
 * Runs each byte through a small state machine whose depth, string and escape flags persist
 * between calls, so an object split over several reads resumes where it stopped.
 */
#include "business/workbench/JsonObjectStream.h"

#include <QDebug>

namespace velmora {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void JsonObjectStream::reset()
{
    m_object.clear();
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
}

bool JsonObjectStream::addToObject(char c)
{
    m_object.append(c);
    // Braces inside strings do not count: in {"a":"}"} the depth stays 1 at the quoted brace and
    // reaches 0 only at the last one.
    if (m_inString) {
        if (m_escaped)
            m_escaped = false;
        else if (c == '\\')
            m_escaped = true;
        else if (c == '"')
            m_inString = false;
        return false;
    }
    if (c == '"')
        m_inString = true;
    else if (c == '{')
        ++m_depth;
    else if (c == '}')
        --m_depth;
    return m_depth == 0;
}

QList<QByteArray> JsonObjectStream::feed(const QByteArray &bytes)
{
    QList<QByteArray> objects;
    int dropped = 0;
    for (const char c : bytes) {
        if (m_depth == 0 && c != '{') {
            dropped += isSpace(c) ? 0 : 1;
            continue;
        }
        // Closing is tested before the cap, so an object whose last byte exceeds the cap is still
        // handed out.
        if (addToObject(c)) {
            objects.append(m_object);
            reset();
        } else if (m_object.size() > m_cap) {
            qWarning() << "Drop unfinished workbench output of" << m_object.size() << "bytes";
            reset();
        }
    }
    if (dropped > 0)
        qWarning() << "Drop" << dropped << "bytes of workbench output outside a request";
    return objects;
}

} // namespace velmora
