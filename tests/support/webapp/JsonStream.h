#pragma once
// Reads what workbench writes on its standard output: JSON objects back to back, with
// nothing between them.

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace velmora::test {

// The complete objects in text, in order; an unfinished one at the end is left out.
QList<QJsonObject> splitJsonObjects(const QByteArray &text);

} // namespace velmora::test
