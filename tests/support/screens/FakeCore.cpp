/*
 * Builds a QMetaObject at run time from a FakeClass table and serves the meta-calls made against
 * it. A property read runs from handleMetacall() through readValue() to the value store; a write
 * from QML runs through writeFromQml(), which stores the value and, unless the write is silent,
 * has store() emit the notify signal. A method call runs through invoke(), which records it, lets
 * respond() act and takes the return value from answer(). Members are numbered locally, in table
 * order with signals ahead of methods, and the meta-object's offsets are added to look one up in
 * it.
 */
#include "FakeCore.h"

#include "business/dialog/Dialog.h"

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QUrl>
#include <private/qmetaobjectbuilder_p.h>

#include <cstdint>

namespace velmora::test {

namespace {

// The type id of a type name of the table; an enum of the class reads as int.
int typeOf(const QByteArray &name, const QMetaObject *meta)
{
    // An enum of the table need not be a registered type, so it is caught before the lookup below,
    // which gives UnknownType for a name it does not know.
    if (meta->indexOfEnumerator(name.constData()) >= 0)
        return QMetaType::Int;
    return QMetaType::type(name.constData());
}

// Writes a value into storage of the given type, as a moc-generated getter would.
void assignTo(int type, const QVariant &value, void *target)
{
    if (type == QMetaType::QVariant) {
        *static_cast<QVariant *>(target) = value;
        return;
    }
    // A target of a QObject-derived pointer type is filled through a QObject *; a variant that
    // holds no object writes null.
    if (QMetaType::typeFlags(type) & QMetaType::PointerToQObject) {
        *static_cast<QObject **>(target) = value.value<QObject *>();
        return;
    }
    QVariant converted = value;
    if (!converted.convert(type))
        converted = QVariant(type, nullptr);
    // The target already holds a constructed object. It is destroyed before the copy is built in
    // its place, or the data of a QString, for one, would leak.
    QMetaType::destruct(type, target);
    QMetaType::construct(type, target, converted.constData());
}

QVariant fromStorage(int type, const void *source)
{
    if (type == QMetaType::QVariant)
        return *static_cast<const QVariant *>(source);
    // An unregistered type cannot be copied by its id, so the argument becomes an invalid
    // QVariant.
    if (type == QMetaType::UnknownType)
        return {};
    return QVariant(type, source);
}

// A recorded argument as a script sees it: "long" (int64_t) reaches scripts as a number
// only when it is a long long; a value type of the program as the map tests write it.
QVariant recorded(int type, const void *source)
{
    QVariant value = fromStorage(type, source);
    // velmora::Dialog takes the last branch through the converter that registerTypes() installs,
    // and is recorded as a map of type and id.
    if (type == QMetaType::Long)
        value.convert(QMetaType::LongLong);
    else if (type == QMetaType::ULong)
        value.convert(QMetaType::ULongLong);
    else if (type >= QMetaType::User && QMetaType::hasRegisteredConverterFunction(type, QMetaType::QVariantMap))
        value.convert(QMetaType::QVariantMap);
    return value;
}

// Gives the value the declared type of a property or parameter, or that type's default when it
// cannot be converted: for an int, "12" becomes 12 and "abc" becomes 0.
QVariant convertedTo(int type, const QVariant &value)
{
    if (type == QMetaType::QVariant)
        return value;
    QVariant converted = value;
    if (!converted.convert(type))
        converted = QVariant(type, nullptr);
    return converted;
}

// A signature as the tables write it, "prompt(QString title,QString prompt,bool modal)":
// its normalized form without names, and the parameter names ("argN" where none is given).
struct Signature {
    QByteArray normalized;
    QByteArray name;
    QList<QByteArray> parameterNames;
};

Signature parse(const char *written)
{
    // The last word is the name when white space stands before it: "QString title" gives the type
    // QString and the name title, while a lone "bool" is all type. A type of two words therefore
    // needs a name after it, or its second word is taken for one.
    static const QRegularExpression trailingName(QStringLiteral("^(.*\\S)\\s+([A-Za-z_]\\w*)$"));
    const QString text = QString::fromLatin1(written);
    const int open = text.indexOf(QLatin1Char('('));
    Signature signature;
    signature.name = text.left(open).toLatin1();
    QStringList types;
    const QString inside = text.mid(open + 1, text.lastIndexOf(QLatin1Char(')')) - open - 1).trimmed();
    // Parameters are split at each comma, so a type written in a table must not contain one.
    const QStringList parameters = inside.isEmpty() ? QStringList() : inside.split(QLatin1Char(','));
    for (const QString &parameter : parameters) {
        const QRegularExpressionMatch match = trailingName.match(parameter.trimmed());
        types << (match.hasMatch() ? match.captured(1) : parameter.trimmed());
        // The type is already in the list, so its size less one is the zero-based position: an
        // unnamed second parameter becomes arg1.
        signature.parameterNames << (match.hasMatch() ? match.captured(2).toLatin1()
                                                      : "arg" + QByteArray::number(types.size() - 1));
    }
    signature.normalized = QMetaObject::normalizedSignature(
        (signature.name + '(' + types.join(QLatin1Char(',')).toLatin1() + ')').constData());
    return signature;
}

// The order of the table is the numbering: entry i of cls.properties becomes local property i, on
// which the value store relies. The caller owns the result.
QMetaObject *build(const FakeClass &cls)
{
    QMetaObjectBuilder builder;
    builder.setClassName(cls.className);
    // Local numbers start after the members of this class, so it has to match the Qt base of the
    // fake, whose qt_metacall() takes its share of the id first.
    builder.setSuperClass(cls.base == FakeClass::ListModel   ? &QAbstractListModel::staticMetaObject
                          : cls.base == FakeClass::TreeModel ? &QAbstractItemModel::staticMetaObject
                                                             : &QObject::staticMetaObject);
    // Enums are added before the properties, because the last step for a property looks its type
    // up among them.
    for (const FakeEnum &fakeEnum : cls.enums) {
        QMetaEnumBuilder enumerator = builder.addEnumerator(fakeEnum.name);
        for (const auto &[key, value] : fakeEnum.keys)
            enumerator.addKey(key, value);
    }
    // Signals first: their local method index is their local signal index.
    QHash<QByteArray, int> signalIndex;
    for (const char *written : cls.signalList) {
        const Signature signature = parse(written);
        QMetaMethodBuilder method = builder.addSignal(signature.normalized);
        method.setParameterNames(signature.parameterNames);
        // The key is the bare name, as a property names its notify signal without parameters; of
        // two overloads the later one stays.
        signalIndex.insert(signature.name, method.index());
    }
    for (const FakeMethod &fakeMethod : cls.methods) {
        const Signature signature = parse(fakeMethod.signature);
        QMetaMethodBuilder method = builder.addMethod(signature.normalized, fakeMethod.returnType);
        method.setParameterNames(signature.parameterNames);
    }
    for (const FakeProperty &fakeProperty : cls.properties) {
        const int notify = fakeProperty.notify ? signalIndex.value(fakeProperty.notify, -1) : -1;
        // A notify name that is no signal of the table stops a build with assertions, showing the
        // class and the name.
        Q_ASSERT_X(!fakeProperty.notify || notify >= 0, cls.className, fakeProperty.notify);
        QMetaPropertyBuilder property = builder.addProperty(fakeProperty.name, fakeProperty.type, notify);
        property.setReadable(true);
        property.setWritable(fakeProperty.flags & FakeProperty::Writable);
        property.setConstant(fakeProperty.flags & FakeProperty::Constant);
        property.setScriptable(true);
        property.setStored(true);
        property.setDesignable(true);
        property.setEnumOrFlag(builder.indexOfEnumerator(fakeProperty.type) >= 0);
    }
    return builder.toMetaObject();
}

} // namespace

// The key is the address of the table, so a table must stay where it is while it is in use, and an
// equal copy gets a meta-object of its own.
const QMetaObject *FakeCore::metaObjectOf(const FakeClass &cls)
{
    // Built once and kept for the life of the process, as static meta-objects are: the QML
    // types registered with them outlive every static here, so the table is never destroyed
    // (and stays reachable, no leak).
    static auto *const built = new QHash<const FakeClass *, QMetaObject *>;
    QMetaObject *&meta = (*built)[&cls];
    if (!meta)
        meta = build(cls);
    return meta;
}

void FakeCore::registerTypes()
{
    // These names are aliases of the types behind them, so the id found for int64_t can be that of
    // long, which recorded() widens.
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<QList<QUrl>>("QList<QUrl>");
    qRegisterMetaType<QAbstractItemModel *>("QAbstractItemModel*");
    // A conversation as tests write it: {type, id}, the fields that make its key.
    static const bool dialogConverters = [] {
        // This runs once although each FakeCore calls registerTypes(), since Qt refuses a second
        // converter for the same pair of types.
        qRegisterMetaType<velmora::Dialog>("velmora::Dialog");
        QMetaType::registerConverter<QVariantMap, velmora::Dialog>([](const QVariantMap &map) {
            velmora::Dialog dialog;
            // A key the map lacks keeps the value the Dialog was constructed with.
            dialog.type = map.value(QStringLiteral("type"), dialog.type).toInt();
            dialog.id = map.value(QStringLiteral("id"), dialog.id).toLongLong();
            return dialog;
        });
        return QMetaType::registerConverter<velmora::Dialog, QVariantMap>([](const velmora::Dialog &dialog) {
            return QVariantMap{{QStringLiteral("type"), dialog.type}, {QStringLiteral("id"), dialog.id}};
        });
    }();
    Q_UNUSED(dialogConverters)
}

// The table is held by reference and must outlive the fake. Types are registered before the
// initial values are converted, because propertyType() finds them by name.
FakeCore::FakeCore(const FakeClass &cls)
    : m_class(cls)
    , m_meta(metaObjectOf(cls))
{
    registerTypes();
    m_values.resize(int(cls.properties.size()));
    // The values go straight into the store: store() could emit, and object() is still pure
    // virtual while this base is being constructed.
    for (int i = 0; i < m_values.size(); ++i)
        m_values[i] = convertedTo(propertyType(i), cls.properties[size_t(i)].initial);
}

FakeCore::~FakeCore() = default;

int FakeCore::localIndexOfProperty(const QByteArray &name) const
{
    // An inherited property is found too but lies below the offset, and counts as unknown: on a
    // plain QObject base, objectName has index 0 and the offset is 1.
    const int index = m_meta->indexOfProperty(name.constData());
    return index < m_meta->propertyOffset() ? -1 : index - m_meta->propertyOffset();
}

int FakeCore::propertyType(int local) const
{
    return typeOf(m_class.properties[size_t(local)].type, m_meta);
}

bool FakeCore::set(const QByteArray &property, const QVariant &value)
{
    const int local = localIndexOfProperty(property);
    if (local < 0)
        return false;
    // Converting first lets store() compare values of one type: setting an int property that holds
    // 5 to "5" emits nothing.
    store(local, convertedTo(propertyType(local), value));
    return true;
}

QVariant FakeCore::value(const QByteArray &property) const
{
    const int local = localIndexOfProperty(property);
    return local < 0 ? QVariant() : readValue(local);
}

// Skips the table's read function. The functions of the table get their look-ups through here, so
// two computed properties that use each other do not recurse.
QVariant FakeCore::storedOf(const char *property) const
{
    const int local = localIndexOfProperty(property);
    return local < 0 ? QVariant() : m_values.at(local);
}

QVariant FakeCore::readValue(int local) const
{
    const FakeProperty &property = m_class.properties[size_t(local)];
    if (!property.read)
        return m_values.at(local);
    const QVariant computed =
        property.read(m_values.at(local), [this](const char *name) { return storedOf(name); });
    // The computation may return another type, so its result is brought to the declared one.
    return convertedTo(propertyType(local), computed);
}

void FakeCore::store(int local, const QVariant &value, bool alwaysNotify)
{
    // The stored values are compared, not what a read computes from them.
    if (m_values.at(local) == value && !alwaysNotify)
        return;
    // Stored before the signal goes out, because a handler that reads the property back must get
    // the new value.
    m_values[local] = value;
    const QMetaProperty property = m_meta->property(m_meta->propertyOffset() + local);
    if (!property.hasNotifySignal())
        return;
    const QMetaMethod notify = property.notifySignal();
    // A notify signal with one parameter carries the new value.
    emitLocal(notify.methodIndex() - m_meta->methodOffset(),
              notify.parameterCount() == 1 ? QVariantList{readValue(local)} : QVariantList{});
}

void FakeCore::writeFromQml(int local, const QVariant &value)
{
    if (m_class.properties[size_t(local)].flags & FakeProperty::SilentWrite) {
        // A later set() to this same value is silent as well, since the store already holds it.
        m_values[local] = value;
        return;
    }
    store(local, value, true);
}

bool FakeCore::emitSignal(const QByteArray &name, const QVariantList &args)
{
    // Starting at the offset leaves out inherited signals such as destroyed(). Of two overloads
    // with the same parameter count, the first in the table is emitted.
    for (int i = m_meta->methodOffset(); i < m_meta->methodCount(); ++i) {
        const QMetaMethod method = m_meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == name
            && method.parameterCount() == args.size()) {
            emitLocal(i - m_meta->methodOffset(), args);
            return true;
        }
    }
    return false;
}

void FakeCore::emitLocal(int localSignal, const QVariantList &args)
{
    const QMetaMethod method = m_meta->method(m_meta->methodOffset() + localSignal);
    QVector<QVariant> values(method.parameterCount());
    // The layout is that of moc: slot 0 is for a return value, null here, and argument i goes into
    // slot i + 1.
    QVector<void *> argv(method.parameterCount() + 1, nullptr);
    for (int i = 0; i < values.size(); ++i) {
        const int type = method.parameterType(i);
        // A notify signal with two or more parameters comes without arguments; value() then gives
        // an invalid QVariant, which turns into the default of the type.
        values[i] = convertedTo(type, args.value(i));
        // A QVariant parameter needs the address of the variant itself, other types that of the
        // data inside. The vector has its final size, so these pointers hold until activate()
        // returns.
        argv[i + 1] = type == QMetaType::QVariant ? static_cast<void *>(&values[i]) : values[i].data();
    }
    QMetaObject::activate(object(), m_meta, localSignal, argv.data());
}

void FakeCore::setResult(const QByteArray &method, const QVariant &result)
{
    m_results.insert(method, result);
}

// A fake without rows refuses them; reset() calls this on every fake and ignores the answer.
bool FakeCore::setRows(const QVariantList &)
{
    return false;
}

void FakeCore::reset()
{
    for (int i = 0; i < m_values.size(); ++i)
        store(i, convertedTo(propertyType(i), m_class.properties[size_t(i)].initial));
    // Cleared after the properties, so calls made by handlers of their notify signals are dropped
    // too. A call made in response to the row reset below is kept.
    m_calls.clear();
    m_results.clear();
    setRows({});
}

int FakeCore::handleMetacall(QMetaObject::Call call, int id, void **args)
{
    // The id arrives already reduced by the base class. With 3 signals and 5 methods, id 2 is
    // handled here and returns -6, while id 9 returns 1 for a class derived further.
    const int methods = m_meta->methodCount() - m_meta->methodOffset();
    const int properties = m_meta->propertyCount() - m_meta->propertyOffset();
    switch (call) {
    case QMetaObject::InvokeMetaMethod:
        if (id < methods)
            invoke(id, args);
        return id - methods;
    case QMetaObject::RegisterMethodArgumentMetaType:
        // Minus one says that there is no type to register on demand, so argument types have to be
        // registered by name beforehand.
        if (id < methods)
            *static_cast<int *>(args[0]) = -1;
        return id - methods;
    case QMetaObject::ReadProperty:
        if (id < properties)
            assignTo(propertyType(id), readValue(id), args[0]);
        return id - properties;
    case QMetaObject::WriteProperty:
        if (id < properties)
            writeFromQml(id, fromStorage(propertyType(id), args[0]));
        return id - properties;
    case QMetaObject::RegisterPropertyMetaType:
        if (id < properties)
            *static_cast<int *>(args[0]) = -1;
        return id - properties;
    case QMetaObject::ResetProperty:
    case QMetaObject::QueryPropertyDesignable:
    case QMetaObject::QueryPropertyScriptable:
    case QMetaObject::QueryPropertyStored:
    case QMetaObject::QueryPropertyEditable:
    case QMetaObject::QueryPropertyUser:
        // Nothing is done for these calls, but they number properties, so the id still drops by
        // the property count.
        return id - properties;
    default:
        return id;
    }
}

void FakeCore::invoke(int localMethod, void **args)
{
    const QMetaMethod method = m_meta->method(m_meta->methodOffset() + localMethod);
    // Signals share the numbering of methods, so one called from QML arrives here. It is emitted
    // with the caller's own arguments and not recorded.
    if (method.methodType() == QMetaMethod::Signal) {
        QMetaObject::activate(object(), m_meta, localMethod, args);
        return;
    }
    QVariantList values;
    for (int i = 0; i < method.parameterCount(); ++i)
        values << recorded(method.parameterType(i), args[i + 1]);
    // Recorded before it is answered, so the call is already in the list when respond() or a
    // function of the test runs.
    m_calls << QVariantMap{{QStringLiteral("method"), QString::fromLatin1(method.name())},
                           {QStringLiteral("signature"), QString::fromLatin1(method.methodSignature())},
                           {QStringLiteral("args"), values}};
    QVariant own;
    const bool answered = respond(method.name(), values, &own);
    // The answer is worked out for a void method too: a function a test set may act.
    const QVariant result = answer(localMethod, values, answered ? &own : nullptr);
    const int returnType = typeOf(method.typeName(), m_meta);
    // The slot is null when the caller wants no return value.
    if (args[0] && returnType != QMetaType::Void && returnType != QMetaType::UnknownType)
        assignTo(returnType, result, args[0]);
}

bool FakeCore::respond(const QByteArray &, const QVariantList &, QVariant *)
{
    return false;
}

// Picks the first answer there is: the result set by the test, that of respond(), the table's
// answer function, its fromState function, then the fake itself for a model getter. Otherwise the
// QVariant is invalid and assignTo() writes the default of the return type.
QVariant FakeCore::answer(int localMethod, const QVariantList &args, const QVariant *own) const
{
    const QMetaMethod method = m_meta->method(m_meta->methodOffset() + localMethod);
    // The full signature is tried first, so a result for one overload beats one set for the bare
    // name.
    QVariant result = m_results.value(method.methodSignature(), m_results.value(method.name()));
    if (result.userType() == qMetaTypeId<QJSValue>()) {
        QJSValue function = result.value<QJSValue>();
        QJSEngine *engine = qjsEngine(const_cast<FakeCore *>(this)->object());
        // Without an engine the arguments cannot be turned into script values; the QJSValue is
        // then converted as plain data.
        if (function.isCallable() && engine) {
            QJSValueList jsArgs;
            for (const QVariant &arg : args)
                jsArgs << engine->toScriptValue(arg);
            return function.call(jsArgs).toVariant();
        }
        return result.value<QJSValue>().toVariant();
    }
    // An invalid result counts as none, so setting one hands the method back to respond() and the
    // table.
    if (result.isValid())
        return result;
    if (own)
        return *own;
    // Local numbers count the signals first, the method table does not: with 3 signals, local
    // method 5 is entry 2.
    const FakeMethod &fakeMethod = m_class.methods[size_t(localMethod) - m_class.signalList.size()];
    if (fakeMethod.answer)
        return fakeMethod.answer(args);
    if (fakeMethod.fromState)
        return fakeMethod.fromState(args, [this](const char *name) { return storedOf(name); });
    // A tree model's model() is the fake itself.
    if (qstrcmp(method.typeName(), "QAbstractItemModel*") == 0)
        return QVariant::fromValue(const_cast<FakeCore *>(this)->object());
    return {};
}

} // namespace velmora::test
