#include "business/dialog/Dialog.h"

#include <QHash>

namespace velmora {

void Dialog::registerMetaType()
{
    qRegisterMetaType<Dialog>("Dialog");
    qRegisterMetaType<Dialog>("velmora::Dialog");
}

uint qHash(const Dialog &dialog, uint seed)
{
    return ::qHash(qMakePair(dialog.type, dialog.id), seed);
}

} // namespace velmora
