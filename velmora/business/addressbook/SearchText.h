#pragma once
// The text a search box holds right now, shared between the thread that edits it and the
// pool threads that search for it. A search copies the text when it starts, stops reading
// as soon as the text has changed and answers only when it is still the same. Callers hold
// it by shared pointer, so it outlives every search that still reads it.

#include <QMutex>
#include <QMutexLocker>
#include <QString>

namespace velmora {

class SearchText {
public:
    virtual ~SearchText() = default;

    void set(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        m_text = text;
    }
    virtual QString get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_text;
    }
    bool is(const QString &text) const { return get() == text; }

private:
    mutable QMutex m_mutex;
    QString m_text;
};

} // namespace velmora
