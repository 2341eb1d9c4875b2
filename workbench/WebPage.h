#pragma once
// The page of one tab, on the controller's shared profile. It refuses certificate
// errors (the load fails), gives file choosers no file, and loads links that ask for a
// new window in its own tab. Every URL change is logged. GUI thread only.

#include <QWebEnginePage>

namespace velmora {

class WebPage : public QWebEnginePage {
    Q_OBJECT

public:
    WebPage(QWebEngineProfile *profile, QObject *parent);

protected:
    bool certificateError(const QWebEngineCertificateError &error) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private slots:
    void onUrlChanged(const QUrl &url);
    void onNewPageUrlChanged(const QUrl &url);
};

} // namespace velmora
