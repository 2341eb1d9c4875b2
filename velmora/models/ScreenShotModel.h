#pragma once
// Screenshots for the screenshot overlay (context property "screenShotModel"): a grab of
// the whole primary screen as the overlay's background (the file "background" in the
// screenshot directory), then the region the user selected, cut from that background in
// the screen's own pixels (more than the selection's size on a scaled screen) with the
// overlay's mark-up drawn over it and saved as "ScreenShot_<local time>.png" there,
// either to send in the open conversation (and on the clipboard) or to save where the user
// chooses. The picture never depends on when the screen shows the overlay's last state.
// Screenshot files do not outlive a run: construction deletes every ".png" entry of the
// screenshot directory.
//
// Threads: GUI thread only; grabbing, cutting and PNG encoding run synchronously there.
// Failure: a cut-out that cannot be saved emits no screenShotFinished and leaves the
// clipboard alone; showSaveDialog is emitted in any case. Nothing else is reported.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QRectF>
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
    // The rectangle is in the overlay's coordinates, the primary screen's own (logical)
    // pixels; marks is the mark-up over the selection (transparent where nothing is marked,
    // null for none), drawn scaled to the cut-out.
    Q_INVOKABLE void shotScreen(qreal x, qreal y, qreal width, qreal height, const QImage &marks);
    Q_INVOKABLE void saveShotScreen(qreal x, qreal y, qreal width, qreal height, const QImage &marks);

    // The screen's pixels under the selection (in the screen's logical pixels, as above)
    // with the marks drawn over them: on a scaled screen as many pixels as the screen shows
    // there, the image tagged with the screen's device pixel ratio.
    static QImage cutOut(const QPixmap &screen, const QRectF &selection, const QImage &marks);

signals:
    void backgroundReady();
    void screenShotFinished(const QString &shotFile);
    void showSaveDialog(const QUrl &source, const QUrl &folder, const QUrl &target, const QStringList &filters);

private:
    // Cuts the rectangle out of the background (a fresh grab before the first), draws the
    // marks over it and saves it as a new "ScreenShot_" file; returns its path and whether
    // it was saved.
    QString saveCutOut(const QRectF &selection, const QImage &marks, bool *saved) const;

    QString m_screenBackGround;
    QPixmap m_background;
};

} // namespace velmora
