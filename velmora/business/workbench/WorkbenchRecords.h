#pragma once
// The records of the enterprise app store as the workbench service keeps them: an app, an
// app category and an authorisation the user gave an app. Plain values.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace velmora {

// An app of an enterprise's store; an empty appId means no such app is stored.
struct WorkbenchApp {
    QString appId;
    QString name;
    QString publisher;
    QString type;
    int frequent = 0;
    QString icon; // relative to the service base URL
    QString appKey;
    int versionCode = 0;
    QString homePage;
    QString categoryId;
    QString categoryName;
};

struct WorkbenchCategory {
    QString categoryId;
    QString categoryName;
    int index = 0;
};

// An authorisation of an app; an empty appId means none is stored. name and icon come
// from the enterprise's app list when it is read.
struct AuthorizedApp {
    qint64 enterpriseId = 0;
    QString appId;
    QString name;
    QString icon;
    qint64 timestamp = 0; // ms since the epoch
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::WorkbenchApp)
Q_DECLARE_METATYPE(velmora::AuthorizedApp)
