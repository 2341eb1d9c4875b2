/*
 * Supplies map settings copied at construction and a product name.
 */
#include "models/ProductFunc.h"

#include "app/AppSettings.h"

namespace velmora {

ProductFunc::ProductFunc(QObject *parent)
    : QObject(parent), m_mapStaticUrl(AppSettings::instance()->mapStaticUrl()),
      m_mapMarkerUrl(AppSettings::instance()->mapMarkerUrl()), m_mapKey(AppSettings::instance()->mapKey())
{
}

QString ProductFunc::zhName()
{
    // Qualified with QObject, so the translation is looked up in the "QObject" context, not
    // "ProductFunc".
    return QObject::tr("velmora");
}

} // namespace velmora
