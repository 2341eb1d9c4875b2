#pragma once
// The screen's logical DPI and the scaling factor derived from it (DPI / 96), the build
// label and the device identifier. Follows the screen that was primary at construction;
// with no screen at all it keeps 96 DPI and a scaling of 1.

#include <QObject>
#include <QString>

class QScreen;

namespace velmora {

class EnvironmentService : public QObject {
    Q_OBJECT
public:
    // The process-wide service over the primary screen, if there is one.
    static EnvironmentService *instance();

    // A service over the given screen (may be null).
    explicit EnvironmentService(QScreen *screen);

    double dpiScaling() const { return m_dpiScaling; }
    double dpi() const { return m_dpi; }
    QString logCategory() const { return m_logCategory; }
    static QString deviceId();

public slots:
    void onLogicalDotsPerInchChanged(double dpi);

signals:
    void dpiScalingChanged();

private:
    double m_dpiScaling = 1.0;
    double m_dpi = 96.0;
    QString m_logCategory = QStringLiteral("publish");
};

} // namespace velmora
