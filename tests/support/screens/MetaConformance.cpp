#include "MetaConformance.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>

namespace velmora::test {

namespace {

QString describe(const QMetaProperty &property)
{
    return QStringLiteral("%1 %2 notify %3 %4%5")
        .arg(QLatin1String(property.typeName()), QLatin1String(property.name()),
             property.hasNotifySignal() ? QLatin1String(property.notifySignal().methodSignature())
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
             QLatin1String(method.typeName()), QLatin1String(method.methodSignature()),
             names.isEmpty() ? QString() : QStringLiteral(" (") + names + QLatin1Char(')'));
}

} // namespace

QStringList MetaConformance::differences(const QMetaObject &fake, const QMetaObject &real)
{
    QStringList out;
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
        const int index = real.indexOfMethod(expected.methodSignature().constData());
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
