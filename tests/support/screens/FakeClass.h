#pragma once
// The description of one fake: the QML-facing members of a real class (its properties with
// type, notify signal and access, its signals, its invokables with return types, the roles
// of a list model and the enums QML reads). Fakes are built from these tables at run time,
// so adding a member to a fake is adding one line to its table (FakeCatalogue.cpp).
// Types are written as the real class's moc writes them ("qint64", "int64_t", "QList<QUrl>"),
// but an enum of the class by its bare name ("Format"), which QML resolves in the fake. 64-bit ids that scripts read (returns, properties) are
// qint64 in both: on Linux int64_t is long, which QML hands to scripts as an opaque variant
// instead of a number; parameters may be int64_t, as scripts' numbers convert to it.
// Signals carry their parameter names, which QML signal handlers use by name.
//
// A fake answers as its real class: a read the class computes (a name looked up by the
// stored id, a password never read back) is computed alike from the stored values; a
// write from QML emits the notify signal every time, as the classes' setters do, unless
// the class's setter stores silently; an invokable whose answer follows the class's state
// answers from the stored values.

#include <QVariant>
#include <QVariantList>

#include <functional>
#include <utility>
#include <vector>

namespace velmora::test {

// A stored value of the fake by property name (the value written, not the value read).
using StoredOf = std::function<QVariant(const char *property)>;

struct FakeProperty {
    // SilentWrite: a write from QML stores without notifying, as the class's setter does.
    enum Flag { ReadOnly = 0, Writable = 1, Constant = 2, SilentWrite = 4 };
    const char *name;
    const char *type;
    const char *notify = nullptr; // a signal name of the class, or none
    int flags = ReadOnly;
    QVariant initial = {};        // the value before a test sets one
    // What a read gives, from the stored value and the other stored values, where the
    // class computes it; none: the stored value.
    std::function<QVariant(const QVariant &stored, const StoredOf &storedOf)> read = {};
};

struct FakeMethod {
    const char *signature;            // "activateDialog(int,int64_t,bool)"
    const char *returnType = "void";
    // Computes the result from the arguments when no test has set one; by default the
    // invokable returns its return type's default value.
    std::function<QVariant(const QVariantList &)> answer = {};
    // The same from the fake's stored values, for an answer that follows the class's state.
    std::function<QVariant(const QVariantList &, const StoredOf &)> fromState = {};
};

struct FakeEnum {
    const char *name;
    std::vector<std::pair<const char *, int>> keys;
};

struct FakeClass {
    enum Base { Object, ListModel, TreeModel };
    const char *className;   // the real class
    const char *contextName; // the context property it is published as, or none
    Base base = Object;
    std::vector<FakeProperty> properties = {};
    std::vector<const char *> signalList = {}; // "prompt(QString title,QString prompt,bool modal)"
    std::vector<FakeMethod> methods = {};
    std::vector<const char *> roles = {};      // role names from Qt::UserRole + 1 on
    std::vector<FakeEnum> enums = {};
};

} // namespace velmora::test
