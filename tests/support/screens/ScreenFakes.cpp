/*
 * Creates one fake per entry of the catalogue's context table and keeps it under its context name,
 * the key for all later access. install() shows the fakes to QML under those names, with this
 * object beside them as "fakes", so that QML and C++ tests steer them through the same calls. Most
 * of these calls find their target with require(), which reports an unknown name, and pass the
 * work on to the fake. The creatable types take another path: they are registered with QML once
 * per process and are not kept here.
 */
#include "ScreenFakes.h"

#include "FakeCatalogue.h"
#include "FakeDialogModel.h"
#include "FakeListModel.h"
#include "FakeObject.h"
#include "FakeTreeModel.h"

#include <QImage>
#include <QJSEngine>
#include <QQmlContext>
#include <QQmlListProperty>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QtQml/qqmlprivate.h>


namespace velmora::test {

namespace {

FakeCore *makeFake(const FakeClass &cls, QObject *parent)
{
    // Tested by class name before the base is looked at, so this class gets its own fake whatever
    // base the table gives it. putDraft() relies on that.
    if (qstrcmp(cls.className, "DialogModel") == 0)
        return new FakeDialogModel(cls, parent);
    if (cls.base == FakeClass::ListModel)
        return new FakeListModel(cls, parent);
    if (cls.base == FakeClass::TreeModel)
        return new FakeTreeModel(cls, parent);
    return new FakeObject(cls, parent);
}

// The creatable QML types of the module: one C++ type each, so each has its own type id.
class FakeDesktopFunc : public FakeObject {
public:
    // The catalogue must have an entry of this name, since the result of find() is dereferenced
    // unchecked. QML creates the type without arguments, hence the default parent.
    explicit FakeDesktopFunc(QObject *parent = nullptr)
        : FakeObject(*FakeCatalogue::find("DesktopFunc"), parent)
    {
    }
};

class FakeProductFunc : public FakeObject {
public:
    explicit FakeProductFunc(QObject *parent = nullptr)
        : FakeObject(*FakeCatalogue::find("ProductFunc"), parent)
    {
    }
};

// qmlRegisterType() with the table's meta-object in place of a moc-generated one.
template <typename T>
void registerCreatable(const char *qmlName)
{
    // Types are registered under the QML name, not the C++ one: "DesktopFunc" gives "DesktopFunc*"
    // and "QQmlListProperty<DesktopFunc>".
    const QByteArray name(qmlName);
    // The fields are filled by position, so their order must match Qt's structure. The size and
    // createInto belong together: the engine allocates that many bytes and the function constructs
    // a T in them.
    QQmlPrivate::RegisterType type = {
        0,
        qRegisterNormalizedMetaType<T *>(name + '*'),
        qRegisterNormalizedMetaType<QQmlListProperty<T>>("QQmlListProperty<" + name + '>'),
        sizeof(T), QQmlPrivate::createInto<T>, QString(),
        "Velmora.Desktop", 1, 0, qmlName, FakeCore::metaObjectOf(*FakeCatalogue::find(name)),
        nullptr, nullptr,
        -1, -1, -1,
        nullptr, nullptr,
        nullptr,
        0};
    QQmlPrivate::qmlregister(QQmlPrivate::TypeRegistration, &type);
}

} // namespace

ScreenFakes::ScreenFakes(QObject *parent)
    : QObject(parent)
{
    // Context names have to be unique, as emplace() keeps the first entry of a name. The fakes are
    // children of this object; the map only points to them.
    for (const FakeClass &cls : FakeCatalogue::contextFakes())
        m_fakes.emplace(QString::fromLatin1(cls.contextName), makeFake(cls, this));
}

ScreenFakes::~ScreenFakes() = default;

void ScreenFakes::install(QQmlContext *context)
{
    for (const FakeClass &cls : FakeCatalogue::contextFakes()) {
        const QString name = QString::fromLatin1(cls.contextName);
        // The context does not take ownership, so this object must outlive its use there. at()
        // finds every name because the constructor walked the same table.
        context->setContextProperty(name, m_fakes.at(name)->object());
    }
    context->setContextProperty(QStringLiteral("fakes"), this);
}

void ScreenFakes::registerDesktopModule()
{
    // The static makes repeated calls harmless: the types are registered on the first one only.
    static const bool registered = [] {
        FakeCore::registerTypes();
        registerCreatable<FakeDesktopFunc>("DesktopFunc");
        registerCreatable<FakeProductFunc>("ProductFunc");
        return true;
    }();
    (void)registered;
}

FakeCore *ScreenFakes::fake(const QString &name) const
{
    const auto found = m_fakes.find(name);
    return found == m_fakes.end() ? nullptr : found->second;
}

FakeCore *ScreenFakes::require(const QString &name) const
{
    FakeCore *found = fake(name);
    if (found)
        return found;
    // A QML test fails with a script error; a C++ caller has a broken test.
    const QString message = QStringLiteral("no fake named ") + name;
    // throwError() returns normally, and the script sees the exception once control is back in
    // JavaScript. The null below therefore reaches the callers, which have to test for it.
    if (QJSEngine *engine = qjsEngine(this))
        engine->throwError(message);
    else
        qFatal("%s", qPrintable(message));
    return nullptr;
}

QObject *ScreenFakes::object(const QString &name) const
{
    FakeCore *found = fake(name);
    return found ? found->object() : nullptr;
}

bool ScreenFakes::set(const QString &name, const QString &property, const QVariant &value)
{
    FakeCore *target = require(name);
    // False means either an unknown name or a refusal by the fake itself.
    return target && target->set(property.toLatin1(), value);
}

QVariant ScreenFakes::value(const QString &name, const QString &property) const
{
    FakeCore *target = require(name);
    return target ? target->value(property.toLatin1()) : QVariant();
}

QVariant ScreenFakes::written(const QString &name, const QString &property) const
{
    FakeCore *target = require(name);
    return target ? target->written(property.toLatin1()) : QVariant();
}

bool ScreenFakes::emitSignal(const QString &name, const QString &signal, const QVariantList &args)
{
    FakeCore *target = require(name);
    return target && target->emitSignal(signal.toLatin1(), args);
}

void ScreenFakes::setResult(const QString &name, const QString &method, const QVariant &result)
{
    if (FakeCore *target = require(name))
        target->setResult(method.toLatin1(), result);
}

bool ScreenFakes::setRows(const QString &name, const QVariantList &rows)
{
    FakeCore *target = require(name);
    return target && target->setRows(rows);
}

QVariantList ScreenFakes::calls(const QString &name, const QString &method) const
{
    FakeCore *target = require(name);
    if (!target)
        return {};
    QVariantList selected;
    for (const QVariant &call : target->calls()) {
        // An empty method name selects every call; otherwise calls to "a", "b", "a" filtered by
        // "a" give two entries, in the order they were recorded.
        if (method.isEmpty() || call.toMap().value(QStringLiteral("method")) == method)
            selected << call;
    }
    return selected;
}

void ScreenFakes::reset()
{
    // The fake objects stay the same, so context properties set by install() remain valid.
    for (auto &entry : m_fakes)
        entry.second->reset();
}

QString ScreenFakes::documentText(QObject *document) const
{
    auto *quick = qobject_cast<QQuickTextDocument *>(document);
    // Expects the object a text item offers as its textDocument; anything else, null included,
    // reads as empty text.
    return quick ? quick->textDocument()->toPlainText() : QString();
}

QSize ScreenFakes::imageSize(const QVariant &image) const
{
    // A variant that holds no image yields a null image, whose size is 0 by 0.
    return image.value<QImage>().size();
}

QColor ScreenFakes::imagePixel(const QVariant &image, int x, int y) const
{
    const QImage picture = image.value<QImage>();
    // Points outside the picture read as transparent: in one 10 pixels wide, x may be 0 to 9.
    return picture.valid(x, y) ? picture.pixelColor(x, y) : QColor(Qt::transparent);
}

QStringList ScreenFakes::documentImages(QObject *document) const
{
    QStringList names;
    auto *quick = qobject_cast<QQuickTextDocument *>(document);
    if (!quick)
        return names;
    // An inline image is a fragment with an image format, so the walk goes through the fragments
    // of each block and gives the names in document order.
    for (QTextBlock block = quick->textDocument()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                names << format.toImageFormat().name();
        }
    }
    return names;
}

bool ScreenFakes::putDraft(const QString &html)
{
    // The cast holds because makeFake() builds the "DialogModel" class as a FakeDialogModel; a
    // null from require() stays null.
    auto *model = static_cast<FakeDialogModel *>(require(QStringLiteral("dialogModel")));
    QQuickTextDocument *document = model ? model->activeDocument() : nullptr;
    if (!document)
        return false;
    // Replaces the whole content of the active document, so an earlier draft is gone.
    document->textDocument()->setHtml(html);
    return true;
}

QStringList ScreenFakes::names() const
{
    QStringList out;
    // Read from the table rather than the map, so the names come in catalogue order.
    for (const FakeClass &cls : FakeCatalogue::contextFakes())
        out << QString::fromLatin1(cls.contextName);
    return out;
}

} // namespace velmora::test
