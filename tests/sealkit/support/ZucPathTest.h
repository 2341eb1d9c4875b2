// A parameterized test fixture that runs each case once on every implementation of ZUC's
// S-boxes: the case is skipped on a path this processor (or valgrind) does not offer, and the
// processor's own path is back in force after it. Header-only; the test links sealkit's core.
#pragma once

#include "zuc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// gtest names the parameter of a case by this.
inline void PrintTo(zuc_path path, std::ostream *os) { *os << zuc_path_name(path); }

namespace sealkit_test {

class ZucPathTest : public ::testing::TestWithParam<zuc_path> {
protected:
    void SetUp() override
    {
        if (!zuc_use_path(GetParam()))
            GTEST_SKIP() << zuc_path_name(GetParam()) << " is not available here";
    }
    void TearDown() override { zuc_use_path(zuc_best_path()); }
};

inline const auto kEveryZucPath =
    ::testing::Values(zuc_path::portable, zuc_path::aesni, zuc_path::gfni);

inline std::string zucPathCaseName(const ::testing::TestParamInfo<zuc_path> &info)
{
    return zuc_path_name(info.param);
}

} // namespace sealkit_test
