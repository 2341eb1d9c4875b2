#pragma once
// The QML face of EnvironmentService ("environmentModel"): DPI, scaling and build label.
// Screens may overwrite dpi and dpiScaling locally; the next DPI change of the service
// overwrites them again.

#include <QObject>
#include <QString>

namespace velmora {

class EnvironmentService;

class EnvironmentModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double dpiScaling READ dpiScaling WRITE setDpiScaling NOTIFY dpiChanged)
    Q_PROPERTY(double dpi READ dpi WRITE setDpi NOTIFY dpiChanged)
    Q_PROPERTY(QString logcategory READ logcategory CONSTANT)
public:
    EnvironmentModel(EnvironmentService *service, QObject *parent);

    double dpiScaling() const { return m_dpiScaling; }
    double dpi() const { return m_dpi; }
    QString logcategory() const;

    // Store the value in the model only, without notification.
    void setDpiScaling(double scaling) { m_dpiScaling = scaling; }
    void setDpi(double dpi) { m_dpi = dpi; }

public slots:
    // Hands the value to the service as if the screen had reported it.
    void simulateDpi(double dpi);
    void onLogicalDotsPerInchChanged();

signals:
    void dpiChanged();

private:
    void copyFromService();

    double m_dpiScaling = 1.0;
    double m_dpi = 0.0;
    EnvironmentService *m_service;
};

} // namespace velmora
