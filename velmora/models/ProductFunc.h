#pragma once
// The product's fixed facts for the screens ("productFunc", and the QML type ProductFunc of
// "Velmora.Desktop" 1.0): its short and Chinese names, the public/private feature flag and
// where the location card's map comes from (read from the settings once, when made).
//
// Thread: the GUI thread. No failure path.

#include <QObject>
#include <QString>

namespace velmora {

class ProductFunc : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString enBriefName READ enBriefName CONSTANT)
    Q_PROPERTY(QString zhName READ zhName CONSTANT)
    Q_PROPERTY(bool featurePubPrivSupport READ featurePubPrivSupport CONSTANT)
    Q_PROPERTY(QString mapStaticUrl MEMBER m_mapStaticUrl CONSTANT)
    Q_PROPERTY(QString mapMarkerUrl MEMBER m_mapMarkerUrl CONSTANT)
    Q_PROPERTY(QString mapKey MEMBER m_mapKey CONSTANT)
public:
    enum FeatureType { FEATURE_PUBPRIV = 0 };
    Q_ENUM(FeatureType)

    explicit ProductFunc(QObject *parent = nullptr);

    static QString enBriefName() { return QStringLiteral("vm"); }
    static QString zhName();
    static bool featurePubPrivSupport() { return true; }

private:
    QString m_mapStaticUrl;
    QString m_mapMarkerUrl;
    QString m_mapKey;
};

} // namespace velmora
