#pragma once
// The explicit bidirectional controls a sender can hide in a file name: embeddings and
// overrides (U+202A to U+202E), isolates (U+2066 to U+2069) and the marks U+200E, U+200F
// and U+061C. "invoice_<U+202E>txt.exe" reads "invoice_exe.txt" on screen; without them a
// name reads in its logical order, the order its suffix is taken in. Pure functions, any
// thread, no failures.

#include <QChar>
#include <QString>

namespace velmora {

bool isDirectionControl(QChar c);

// The text without its explicit direction controls; everything else kept as it is. The
// one form of a received file's name that reaches the disk and the screens.
QString withoutDirectionControls(const QString &text);

} // namespace velmora
