#pragma once
// Tests run on every kernel path the processor has: a fixture that switches to its path and
// back, and the paths with their names for the instantiations.

#include <gtest/gtest.h>

#include "compute/distance_kernel.h"

namespace centroide::testing {

class OnEveryKernelPath : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override {
        before_ = useKernelPath(GetParam());
        if (kernelPath() != GetParam()) GTEST_SKIP() << "this processor has no such kernel";
    }
    void TearDown() override { useKernelPath(before_); }

private:
    KernelPath before_ = KernelPath::portable;
};

inline const auto kEveryKernelPath = ::testing::Values(KernelPath::wide, KernelPath::vector, KernelPath::portable);

inline std::string kernelPathName(const ::testing::TestParamInfo<KernelPath>& info) {
    return info.param == KernelPath::wide ? "Wide" : info.param == KernelPath::vector ? "Vector" : "Portable";
}

}  // namespace centroide::testing
