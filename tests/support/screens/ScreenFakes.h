#pragma once
// The fakes of the 30 context properties that the screens read, and the test object that
// drives them. install() publishes them on a QML context in the program's order; the QML
// module "Velmora.Desktop" 1.0 gets fake DesktopFunc and ProductFunc types. From C++ or
// from a QML test (context property "fakes"), a test sets state, emits signals, sets the
// answers of invokables, fills rows and reads the calls the screens made. GUI thread only.

#include <QColor>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QVariant>

#include <map>

class QQmlContext;

namespace velmora::test {

class FakeCore;

class ScreenFakes : public QObject {
    Q_OBJECT
public:
    explicit ScreenFakes(QObject *parent = nullptr);
    ~ScreenFakes() override;

    // Publishes every fake under its context name, and this object as "fakes".
    void install(QQmlContext *context);
    // Registers the module "Velmora.Desktop" 1.0; once per process, before loading screens.
    static void registerDesktopModule();

    FakeCore *fake(const QString &name) const;

    // The fake published under that context name, or null.
    Q_INVOKABLE QObject *object(const QString &name) const;
    Q_INVOKABLE bool set(const QString &name, const QString &property, const QVariant &value);
    Q_INVOKABLE QVariant value(const QString &name, const QString &property) const;
    // The value last written (by a screen or set()), where the class reads back something
    // else (a password it never returns, an id it reads as a name).
    Q_INVOKABLE QVariant written(const QString &name, const QString &property) const;
    Q_INVOKABLE bool emitSignal(const QString &name, const QString &signal,
                                const QVariantList &args = {});
    Q_INVOKABLE void setResult(const QString &name, const QString &method, const QVariant &result);
    Q_INVOKABLE bool setRows(const QString &name, const QVariantList &rows);
    // The calls of one fake, optionally of one method only: {method, signature, args}.
    Q_INVOKABLE QVariantList calls(const QString &name, const QString &method = {}) const;
    // The plain text of a composer's document (a QQuickTextDocument a screen passed to a
    // fake); an inline image reads as U+FFFC.
    Q_INVOKABLE QString documentText(QObject *document) const;
    // The sources of the inline images of such a document, in their order.
    Q_INVOKABLE QStringList documentImages(QObject *document) const;
    // A picture a screen passed to a fake (a QImage): its size, and the colour of one of its
    // pixels (transparent outside it).
    Q_INVOKABLE QSize imageSize(const QVariant &image) const;
    Q_INVOKABLE QColor imagePixel(const QVariant &image, int x, int y) const;
    // Puts a draft into the document the active composer gave `dialogModel`, as the model
    // does on uiActivated(); false when no composer is active.
    Q_INVOKABLE bool putDraft(const QString &html);
    // Every fake back to its initial state.
    Q_INVOKABLE void reset();

    QStringList names() const;

private:
    FakeCore *require(const QString &name) const;

    // Children of this object: a fake handed to scripts without a parent would become
    // theirs to collect.
    std::map<QString, FakeCore *> m_fakes;
};

} // namespace velmora::test
