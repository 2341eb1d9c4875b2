#pragma once
// Cuts the output of the workbench program into JSON objects. The program writes each
// request as one object without a line end, so one read may hold several objects or part
// of one. Braces are counted outside strings; each object is handed out once its closing
// brace arrived. Text between objects is dropped (and logged by size); an object that grows
// beyond the cap without closing is dropped too, and reading starts afresh after it.
//
// Not thread-safe: one owner feeds it (the workbench proxy's thread).

#include <QByteArray>
#include <QList>

namespace velmora {

class JsonObjectStream {
public:
    static constexpr int kDefaultCap = 1 << 20;

    explicit JsonObjectStream(int capBytes = kDefaultCap) : m_cap(capBytes) {}

    // The objects that bytes complete, in order; each is the object's text from "{" to "}".
    QList<QByteArray> feed(const QByteArray &bytes);
    // Forgets a partly read object (a new child's output starts clean).
    void reset();

private:
    // Adds one byte of an open object; true when it closed the object.
    bool addToObject(char c);

    int m_cap;
    QByteArray m_object;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};

} // namespace velmora
