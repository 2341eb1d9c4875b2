#pragma once
// A fake QObject of the screens, built from its FakeClass table on top of a Qt base class:
// FakeObject for utility objects and models without rows, FakeListModel for list models.
// It answers the meta-calls a moc-generated class answers. GUI thread only.

#include "FakeCore.h"

#include <QObject>

namespace velmora::test {

template <typename Base>
class FakeObjectOf : public Base, public FakeCore {
public:
    explicit FakeObjectOf(const FakeClass &cls, QObject *parent = nullptr)
        : Base(parent)
        , FakeCore(cls)
    {
    }

    QObject *object() override { return this; }

    const QMetaObject *metaObject() const override { return meta(); }

    void *qt_metacast(const char *className) override
    {
        if (className && qstrcmp(className, meta()->className()) == 0)
            return static_cast<void *>(this);
        return Base::qt_metacast(className);
    }

    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        id = Base::qt_metacall(call, id, args);
        return id < 0 ? id : handleMetacall(call, id, args);
    }
};

using FakeObject = FakeObjectOf<QObject>;

} // namespace velmora::test
