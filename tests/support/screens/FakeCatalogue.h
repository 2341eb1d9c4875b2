#pragma once
// The tables of the fakes that screens see: one per context property, in the order the
// program publishes them. A later screen that needs another member adds it to its table
// in FakeCatalogue.cpp with the type, notify signal and access of the model's own Part.

#include "FakeClass.h"

#include <vector>

namespace velmora::test {

class FakeCatalogue {
public:
    static const std::vector<FakeClass> &contextFakes();
    // The table of a real class, or null.
    static const FakeClass *find(const QByteArray &className);
};

} // namespace velmora::test
