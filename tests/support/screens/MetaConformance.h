#pragma once
// Compares a fake with the real class it stands for: the real class must derive from the
// fake's base (QObject, list model or item model); every enum of the fake must exist in the
// real class with the same keys and values; every property with the same type, notify
// signal, access and constness; every signal and invokable (or slot) with the same signature,
// kind, return type and public access, signals with the same parameter names. The real class
// may have more. Returns one line per difference, empty when the fake conforms.

#include <QStringList>

struct QMetaObject;

namespace velmora::test {

class MetaConformance {
public:
    static QStringList differences(const QMetaObject &fake, const QMetaObject &real);
};

} // namespace velmora::test
