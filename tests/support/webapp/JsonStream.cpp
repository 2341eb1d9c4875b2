/*
 * Cuts a byte stream into top-level JSON objects by counting the braces outside strings, and
 * parses each piece.
 */
#include "JsonStream.h"

#include <QJsonDocument>

namespace velmora::test {

QList<QJsonObject> splitJsonObjects(const QByteArray &text)
{
    QList<QJsonObject> objects;
    int depth = 0;
    int start = -1;
    bool inString = false;
    bool escaped = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            // Only the outermost brace sets the start: {"a":"}"}{"b":1} is cut into bytes 0 to 8
            // and 9 to 15, as the brace inside the string is not counted.
            if (depth++ == 0)
                start = i;
        } else if (c == '}' && depth > 0 && --depth == 0) {
            objects.append(QJsonDocument::fromJson(text.mid(start, i - start + 1)).object());
        }
    }
    return objects;
}

} // namespace velmora::test
