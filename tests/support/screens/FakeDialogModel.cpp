#include "FakeDialogModel.h"

namespace velmora::test {

bool FakeDialogModel::respond(const QByteArray &method, const QVariantList &args, QVariant *)
{
    if (method == "uiActivated")
        m_document = qobject_cast<QQuickTextDocument *>(args.value(2).value<QObject *>());
    else if (method == "uiDeactivated")
        m_document.clear();
    // The calls are answered by the table (or by the test) all the same.
    return false;
}

} // namespace velmora::test
