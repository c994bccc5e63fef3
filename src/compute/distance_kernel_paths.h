#pragma once
// The kernel's vector paths, each in a file of its own built for its instructions alone (see
// src/CMakeLists.txt) and called only where the processor has them. Internal to the kernel:
// every path makes the same operations on each lane in the same order, so the same bits.
// These files call no inline function of another header that could hold floating-point or
// vector code: the linker keeps one copy of such a function for the whole program, and it
// could be the copy built for AVX-512.

#include <cstddef>
#include <cstdint>

#include "base/single_real.h"
#include "compute/distance_kernel.h"

namespace centroide::kernel_paths {

// Why the double path is safe: each of dx, dx^2, dy, dy^2, their sum and the root adds at most
// one rounding of 2^-53 (relative), so the double distance is within 3 * 2^-53 of the exact one,
// and the extended one within 3 * 2^-64. Both therefore lie within 6.1 double units (ulp) of
// each other, and they round to the same single unless a midpoint between two singles lies
// within that distance. A double has 29 bits below a single's 24-bit significand: the midpoint
// is at 2^28 of those 29 bits, and keeping 16 units away from it leaves a margin of 2.6.
// Distances below 2^-100 (subnormal singles near) go the extended way too; 0 is exact.
inline constexpr std::uint64_t kMidpoint = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMargin = 16;
inline constexpr std::uint64_t kLowBits = (std::uint64_t{1} << 29) - 1;
inline constexpr double kTiny = 0x1p-100;

int columnSumsAvx2(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
                   SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits);
int columnSumsAvx512(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
                     SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits);

void repeatedSumsAvx2(SingleReal* sums, const SingleReal* values, int times, int groups);
void repeatedSumsAvx512(SingleReal* sums, const SingleReal* values, int times, int groups);

void runSumsAvx2(const PointRun* runs, std::size_t runCount, const SingleReal* gx, int columns, const SingleReal* gy, int rows,
                 SingleReal bound, SingleReal* sums, std::uint64_t& evaluated);
void runSumsAvx512(const PointRun* runs, std::size_t runCount, const SingleReal* gx, int columns, const SingleReal* gy, int rows,
                   SingleReal bound, SingleReal* sums, std::uint64_t& evaluated);

}  // namespace centroide::kernel_paths
