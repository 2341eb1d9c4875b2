#pragma once
// Catches what the program hands to the desktop's default handlers (QDesktopServices) while
// it lives: every URL opened with one of the schemes, in order, with whether it was opened
// in the GUI thread. Nothing reaches a real handler for those schemes. Create and destroy
// it in the GUI thread; one at a time.

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace velmora::test {

class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // The schemes a test may provoke, good and bad.
    static QStringList defaultSchemes();

    explicit OpenedUrls(const QStringList &schemes = defaultSchemes());
    ~OpenedUrls() override;

    QList<QUrl> urls() const;
    // True while every URL so far was opened in the GUI thread.
    bool allInGuiThread() const;

public slots:
    // The handler; QDesktopServices reports success to the program whatever it does.
    void open(const QUrl &url);

private:
    QStringList m_schemes;
    mutable QMutex m_mutex;
    QList<QUrl> m_urls;
    bool m_allInGuiThread = true;
};

} // namespace velmora::test
