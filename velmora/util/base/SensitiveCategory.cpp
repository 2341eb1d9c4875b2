/*
 * Keeps one category object for the whole process, built on first use.
 */
#include "SensitiveCategory.h"

#include <QLoggingCategory>

namespace velmora {

const QLoggingCategory &sensitiveCategory()
{
    static const QLoggingCategory category("velmora.sensitive");
    return category;
}

} // namespace velmora
