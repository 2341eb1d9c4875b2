#pragma once
// Screenshots for the screenshot overlay (context property "screenShotModel"): a grab of
// the whole primary screen as the overlay's background (the file "background" in the
// screenshot directory), then the region the user selected, cut from a fresh grab and
// saved as "ScreenShot_<local time>.png" there, either to send in the open conversation
// (and on the clipboard) or to save where the user chooses. Screenshot files do not
// outlive a run: construction deletes every ".png" entry of the screenshot directory.
//
// Threads: GUI thread only; grabbing, cutting and PNG encoding run synchronously there.
// Failure: a cut-out that cannot be saved emits no screenShotFinished and leaves the
// clipboard alone; showSaveDialog is emitted in any case. Nothing else is reported.

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace velmora {

class ScreenShotModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenBackGround READ screenBackGround NOTIFY backgroundReady)
public:
    explicit ScreenShotModel(QObject *parent = nullptr);

    // The "file:" URL of the latest full-screen grab; empty before the first.
    QString screenBackGround() const { return m_screenBackGround; }

    Q_INVOKABLE void getScreenBackground();
    // The rectangle is in the pixels of the primary screen's grab.
    Q_INVOKABLE void shotScreen(int x, int y, int width, int height);
    Q_INVOKABLE void saveShotScreen(int x, int y, int width, int height);

signals:
    void backgroundReady();
    void screenShotFinished(const QString &shotFile);
    void showSaveDialog(const QUrl &source, const QUrl &folder, const QUrl &target, const QStringList &filters);

private:
    // Cuts the rectangle out of a fresh grab into a new "ScreenShot_" file; returns its
    // path and whether it was saved.
    QString saveCutOut(int x, int y, int width, int height, bool *saved) const;

    QString m_screenBackGround;
    QPixmap m_background;
};

} // namespace velmora
