#pragma once
// The state and the meta-calls of one fake, shared by FakeObject and FakeListModel. Its
// meta-object is built at run time from a FakeClass table: reads and writes of its
// properties go to a value store, calls of its invokables are recorded and answered, and
// its signals are emitted like those of a moc-generated class. The test side sets values
// (notifying on change), emits signals, reads the recorded calls and sets the answers.
// GUI thread only.

#include "FakeClass.h"

#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QVariant>
#include <QVector>

class QObject;

namespace velmora::test {

class FakeCore {
public:
    explicit FakeCore(const FakeClass &cls);
    virtual ~FakeCore();
    FakeCore(const FakeCore &) = delete;
    FakeCore &operator=(const FakeCore &) = delete;

    // The meta-object of a table, built once per process.
    static const QMetaObject *metaObjectOf(const FakeClass &cls);
    // Registers the type names the tables use ("int64_t", "QList<QUrl>", ...).
    static void registerTypes();

    const FakeClass &fakeClass() const { return m_class; }
    virtual QObject *object() = 0;

    // Sets a property as the model would: stores it and emits its notify signal when the
    // value changed. False for an unknown property.
    bool set(const QByteArray &property, const QVariant &value);
    // What QML reads of the property (computed as the class computes it).
    QVariant value(const QByteArray &property) const;
    // The value stored by the last write or set().
    QVariant written(const QByteArray &property) const { return storedOf(property.constData()); }
    // Emits the signal of that name whose parameter count matches; false when none does.
    bool emitSignal(const QByteArray &name, const QVariantList &args = {});
    // The invokable calls since the last reset, oldest first: {"method": name,
    // "signature": signature, "args": [...]}.
    QVariantList calls() const { return m_calls; }
    // Answers later calls of a method (by name, or by signature for one overload). A callable
    // QJSValue is called with the call's arguments and its result answers.
    void setResult(const QByteArray &method, const QVariant &result);
    // List models: replaces the rows, each a map from role name to value.
    virtual bool setRows(const QVariantList &rows);
    // Back to the table's initial values, without calls, answers or rows.
    void reset();

protected:
    // The meta-calls of the table's members; id is relative to them. Returns the id less
    // the table's members, as moc-generated code does.
    int handleMetacall(QMetaObject::Call call, int id, void **args);
    // A fake with behaviour of its own answers a call here (after it was recorded) and may
    // change its state; false leaves the call to the table. A result the test set still wins.
    virtual bool respond(const QByteArray &method, const QVariantList &args, QVariant *result);
    const QMetaObject *meta() const { return m_meta; }

private:
    int localIndexOfProperty(const QByteArray &name) const;
    int propertyType(int local) const;
    // The value a read gives: the stored one, or the table's computation from it.
    QVariant readValue(int local) const;
    QVariant storedOf(const char *property) const;
    // Stores the value; notifies when it changed, or always.
    void store(int local, const QVariant &value, bool alwaysNotify = false);
    // A write of QML: as the class's setter, it notifies every time, or never.
    void writeFromQml(int local, const QVariant &value);
    void emitLocal(int localSignal, const QVariantList &args);
    void invoke(int localMethod, void **args);
    QVariant answer(int localMethod, const QVariantList &args, const QVariant *own) const;

    const FakeClass &m_class;
    const QMetaObject *m_meta;
    QVector<QVariant> m_values;
    QVariantList m_calls;
    QHash<QByteArray, QVariant> m_results;
};

} // namespace velmora::test
