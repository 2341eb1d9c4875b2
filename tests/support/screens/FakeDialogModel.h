#pragma once
// The fake of `dialogModel`: a fake list model that also holds the composer's document, as
// the real model does between uiActivated() and uiDeactivated(), so that a test can put a
// draft into the field the way the model does. GUI thread only.

#include "FakeListModel.h"

#include <QPointer>
#include <QQuickTextDocument>

namespace velmora::test {

class FakeDialogModel : public FakeListModel {
public:
    using FakeListModel::FakeListModel;

    // The document of the composer that is active now, or null.
    QQuickTextDocument *activeDocument() const { return m_document; }

protected:
    bool respond(const QByteArray &method, const QVariantList &args, QVariant *result) override;

private:
    QPointer<QQuickTextDocument> m_document;
};

} // namespace velmora::test
