#include "MetaConformance.h"

#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QMetaType>

namespace velmora::test {

namespace {

// A type by what it is, not how it was spelled: a typedef registered with the meta-type
// system ("int64_t") reads as the type it names ("long"), so a fake built before or after
// the registration compares alike; an enum of the class reads by its bare name, with or
// without the class's scope. An unregistered name stays as written.
QByteArray canonical(const QMetaObject &meta, const QByteArray &type)
{
    const int scope = type.lastIndexOf("::");
    const QByteArray bare = scope < 0 ? type : type.mid(scope + 2);
    if (meta.indexOfEnumerator(bare.constData()) >= 0)
        return bare;
    const int id = QMetaType::type(type.constData());
    return id == QMetaType::UnknownType ? type : QByteArray(QMetaType::typeName(id));
}

QByteArray signatureOf(const QMetaMethod &method)
{
    QList<QByteArray> types;
    for (const QByteArray &type : method.parameterTypes())
        types << canonical(*method.enclosingMetaObject(), type);
    return method.name() + '(' + types.join(',') + ')';
}

QString describe(const QMetaProperty &property)
{
    return QStringLiteral("%1 %2 notify %3 %4%5")
        .arg(QLatin1String(canonical(*property.enclosingMetaObject(), property.typeName())),
             QLatin1String(property.name()),
             property.hasNotifySignal() ? QLatin1String(signatureOf(property.notifySignal()))
                                        : QStringLiteral("none"),
             property.isWritable() ? QStringLiteral("writable") : QStringLiteral("read-only"),
             property.isConstant() ? QStringLiteral(" constant") : QString());
}

// Signals with their parameter names, which QML handlers use.
QString describe(const QMetaMethod &method)
{
    const bool isSignal = method.methodType() == QMetaMethod::Signal;
    const QString names = isSignal ? QString::fromLatin1(method.parameterNames().join(',')) : QString();
    return QStringLiteral("%1 %2 %3%4")
        .arg(isSignal ? QStringLiteral("signal") : QStringLiteral("invokable"),
             QLatin1String(canonical(*method.enclosingMetaObject(), method.typeName())),
             QLatin1String(signatureOf(method)),
             names.isEmpty() ? QString() : QStringLiteral(" (") + names + QLatin1Char(')'));
}

// The most derived method of that signature, as QMetaObject::indexOfMethod finds it.
int indexOfMethod(const QMetaObject &meta, const QByteArray &signature)
{
    for (int i = meta.methodCount() - 1; i >= 0; --i) {
        if (signatureOf(meta.method(i)) == signature)
            return i;
    }
    return -1;
}

QString describe(const QMetaEnum &enumerator)
{
    QStringList keys;
    for (int i = 0; i < enumerator.keyCount(); ++i)
        keys << QStringLiteral("%1=%2").arg(QLatin1String(enumerator.key(i))).arg(enumerator.value(i));
    return QStringLiteral("enum %1 {%2}").arg(QLatin1String(enumerator.name()), keys.join(QLatin1Char(',')));
}

} // namespace

QStringList MetaConformance::differences(const QMetaObject &fake, const QMetaObject &real)
{
    QStringList out;
    // A list model fake stands for a list model, a tree fake for an item model.
    if (!real.inherits(fake.superClass()))
        out << QStringLiteral("real class is no %1").arg(QLatin1String(fake.superClass()->className()));
    for (int i = fake.enumeratorOffset(); i < fake.enumeratorCount(); ++i) {
        const QString wanted = describe(fake.enumerator(i));
        const int index = real.indexOfEnumerator(fake.enumerator(i).name());
        if (index < 0)
            out << QStringLiteral("missing ") + wanted;
        else if (describe(real.enumerator(index)) != wanted)
            out << QStringLiteral("enum differs: fake %1, real %2").arg(wanted, describe(real.enumerator(index)));
    }
    for (int i = fake.propertyOffset(); i < fake.propertyCount(); ++i) {
        const QMetaProperty expected = fake.property(i);
        const int index = real.indexOfProperty(expected.name());
        const QString wanted = describe(expected);
        if (index < 0)
            out << QStringLiteral("missing property: ") + wanted;
        else if (describe(real.property(index)) != wanted)
            out << QStringLiteral("property differs: fake %1, real %2").arg(wanted, describe(real.property(index)));
    }
    for (int i = fake.methodOffset(); i < fake.methodCount(); ++i) {
        const QMetaMethod expected = fake.method(i);
        const int index = indexOfMethod(real, signatureOf(expected));
        const QString wanted = describe(expected);
        if (index < 0) {
            out << QStringLiteral("missing ") + wanted;
            continue;
        }
        const QMetaMethod actual = real.method(index);
        if (describe(actual) != wanted || actual.access() != QMetaMethod::Public)
            out << QStringLiteral("method differs: fake %1, real %2").arg(wanted, describe(actual));
    }
    return out;
}

} // namespace velmora::test
