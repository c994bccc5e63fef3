/*
 * Holds the AVX2 and AVX-512 passes to the exact bits of the portable pass, which serves as the
 * reference throughout. One test feeds generated points straight into a pass and into the sum of
 * changes, over many counts, scales and optional columns; another runs the whole optimum on top of
 * those passes, with one thread and with three. The last checks which kernel is picked by default.
 * Vector code runs only after hasPassKernel has said yes, so on a machine without a kernel its
 * comparisons are skipped and the test still passes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compute/optimum.h"
#include "compute/optimum_pass.h"

namespace centroide {
namespace {

const PassKernel kVectorKernels[] = {PassKernel::Avx2, PassKernel::Avx512};

// Tells only the two vector kernels apart: whatever is not Avx512 reads as AVX2, so it is called
// for those two alone.
std::string nameOf(PassKernel kernel) { return kernel == PassKernel::Avx512 ? "AVX-512" : "AVX2"; }

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ here, and a NaN
// equals a NaN with the same payload, which == would deny.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expectSameSums(const PassSums& a, const PassSums& b, bool measured, const std::string& name) {
    EXPECT_EQ(bits(a.sum), bits(b.sum)) << name;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(a.gradient[k]), bits(b.gradient[k])) << name << " gradient " << k;
    EXPECT_EQ(bits(a.q), bits(b.q)) << name;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(bits(a.s[k]), bits(b.s[k])) << name << " s " << k;
    EXPECT_EQ(bits(a.coincident), bits(b.coincident)) << name;
    EXPECT_EQ(bits(a.near), bits(b.near)) << name;
    EXPECT_EQ(bits(a.farthest), bits(b.farthest)) << name;
    EXPECT_EQ(bits(a.closest), bits(b.closest)) << name;
    EXPECT_EQ(a.nearest, b.nearest) << name;
    EXPECT_EQ(bits(a.nearestSquare), bits(b.nearestSquare)) << name;
    // The smallest value is compared only when the pass was asked to measure; otherwise the
    // kernels are not held to agree on it.
    if (measured) {
        EXPECT_EQ(bits(a.smallest), bits(b.smallest)) << name;
    }
}

/// Points of very different sizes and weights, some of them at the position and some so near
/// it that they are not trusted for direction, in counts that end in every way the lanes can.
struct PassSet {
    std::vector<double> x, y, z, w;
};

// Everything is drawn from one generator seeded by the caller, so a failing count can be run again
// on the same points.
PassSet passSet(std::size_t count, std::uint64_t seed, const double at[3]) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> kind(0, 9);
    PassSet set;
    for (std::size_t i = 0; i < count; ++i) {
        double px = unit(random), py = unit(random), pz = unit(random);
        // The ten kinds are equally likely, so about seven points in ten stay where they were
        // drawn, between -1 and 1 on each axis.
        switch (kind(random)) {
            case 0:
                px = at[0], py = at[1], pz = at[2];
                break;  // at the position
            case 1:
                px = at[0] + 0x1p-460, py = at[1], pz = at[2];
                break;  // near: its square underflows the bound
            case 2:
                // Distances near 1e6 then join a sum of distances near 1, where adding in another
                // order would show in the last bits.
                px *= 1e6, py *= 1e-6;
                break;
            default:
                break;
        }
        set.x.push_back(px);
        set.y.push_back(py);
        set.z.push_back(pz);
        // The factor lies between 0.5 and 1.5 and the exponent between -5 and 4, so weights run
        // from 2^-6 to 24 and are never zero.
        set.w.push_back(std::ldexp(0.5 + std::fabs(unit(random)), kind(random) - 5));
    }
    return set;
}

TEST(OptimumPassPaths, EveryKernelGivesThePortableBits) {
    const double at[3] = {0.125, -0.375, 0.25};
    // AVX2 holds four doubles and AVX-512 eight, so the counts sit on and around multiples of
    // both: 128 fills whole vectors, 131 leaves three points over and 135 leaves seven. Zero
    // checks the empty pass.
    const std::size_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 12, 127, 128, 129, 131, 135, 1000, 1001, 4099};
    for (const PassKernel kernel : kVectorKernels) {
        // Running instructions the processor lacks would end the whole test program, so this check
        // has to come before any call with the kernel.
        if (!hasPassKernel(kernel)) continue;
        for (const std::size_t count : counts) {
            const PassSet set = passSet(count, count + 11, at);
            for (const bool space : {false, true}) {
                for (const bool weighted : {false, true}) {
                    for (const int scale : {0, 3, -70}) {
                        for (const bool measure : {false, true}) {
                            PassInput input;
                            input.x = set.x.data();
                            input.y = set.y.data();
                            input.z = space ? set.z.data() : nullptr;
                            input.weight = weighted ? set.w.data() : nullptr;
                            input.count = count;
                            input.scale = std::ldexp(1.0, scale);
                            // The weights take the opposite power to the lengths: scale 3
                            // multiplies coordinates by 8 and weights by 1/8, so a weight times a
                            // distance keeps its size.
                            input.weightScale = std::ldexp(1.0, -scale);
                            input.measure = measure;
                            // The position is handed over already scaled while the points are not:
                            // at scale 3 the x of 0.125 becomes 1.
                            for (int k = 0; k < 3; ++k) input.at[k] = std::ldexp(at[k], scale);
                            // A squared length takes the scale twice, so scale 3 multiplies the
                            // bound by 64.
                            input.nearSquare = std::ldexp(kNearSquare, 2 * scale);
                            const std::string name = nameOf(kernel) + " count " + std::to_string(count) + (space ? " space" : " plane") +
                                                     (weighted ? " weighted" : "") + " scale 2^" + std::to_string(scale) +
                                                     (measure ? " measured" : "");
                            // Both as called (where the pass may run unscaled) and on the scaled reading.
                            expectSameSums(optimumPass(input, kernel), optimumPass(input, PassKernel::Portable), measure, name);
                            // These entries are called by name, without optimumPass in between, so
                            // only the check at the top of the kernel loop guards them.
                            const PassSums direct = kernel == PassKernel::Avx512 ? optimumPassAvx512(input) : optimumPassAvx2(input);
                            expectSameSums(direct, optimumPassPortable(input), measure, name + " direct");
                            // The move is relative to the position, so it is the same move at
                            // every scale: at scale 0, x grows by 2^-33 and z stays put.
                            const double to[3] = {input.at[0] * (1 + 0x1p-30), input.at[1] * (1 - 0x1p-29), input.at[2]};
                            const ChangeSums change = sumChange(input, to, kernel);
                            const ChangeSums portable = sumChange(input, to, PassKernel::Portable);
                            EXPECT_EQ(bits(change.change), bits(portable.change)) << name;
                            EXPECT_EQ(bits(change.size), bits(portable.size)) << name;
                        }
                    }
                }
            }
        }
    }
}

/// The whole optimum on every kernel, on one thread and on three: beyond kPassPiece points the
/// passes are shared among the threads over pieces that do not depend on their number.
TEST(OptimumPassPaths, TheOptimumHasThePortableBitsOnEveryKernelAndAnyNumberOfThreads) {
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> unit(-50, 50);
    for (const int dimensions : {2, 3}) {
        // The largest size makes two full pieces and seven points over, so the joining of pieces
        // and a short last one are both exercised.
        for (const std::size_t n : {std::size_t{5}, std::size_t{999}, 2 * kPassPiece + 7}) {
            std::vector<double> x(n), y(n), z(n), w(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Adding 51 to a draw between -50 and 50 keeps every weight at 1 or more.
                x[i] = unit(random), y[i] = unit(random), z[i] = unit(random), w[i] = unit(random) + 51;
            }
            for (const bool weighted : {false, true}) {
                OptimumPoints points;
                points.dimensions = dimensions;
                points.x = x.data();
                points.y = y.data();
                points.z = dimensions == 3 ? z.data() : nullptr;
                points.weight = weighted ? w.data() : nullptr;
                points.count = n;
                // Computed once for each set and weighting, before the thread count is varied;
                // every kernel and thread count below is compared with this one result.
                const ContinuousOptimum portable = continuousOptimum(points, PassKernel::Portable);
                for (const PassKernel kernel : {PassKernel::Avx2, PassKernel::Avx512}) {
                    if (!hasPassKernel(kernel)) continue;
                    for (const int threads : {1, 3}) {
                        points.threads = threads;
                        const ContinuousOptimum o = continuousOptimum(points, kernel);
                        const std::string name = nameOf(kernel) + " " + std::to_string(n) + " points in " + std::to_string(dimensions) +
                                                 "-D" + (weighted ? " weighted" : "") + ", " + std::to_string(threads) + " threads";
                        for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(o.point[k]), bits(portable.point[k])) << name;
                        EXPECT_EQ(bits(o.lower), bits(portable.lower)) << name;
                        EXPECT_EQ(bits(o.upper), bits(portable.upper)) << name;
                        EXPECT_EQ(bits(o.radius), bits(portable.radius)) << name;
                        // An equal count of iterations shows that the search took as many steps,
                        // not merely that it ended at the same place.
                        EXPECT_EQ(o.iterations, portable.iterations) << name;
                    }
                    points.threads = 1;
                }
            }
        }
    }
}

TEST(OptimumPassPaths, TheWidestKernelTheProcessorHasIsChosen) {
    // Asked from widest to narrowest, so a processor with both vector kernels expects AVX-512.
    const PassKernel expected = hasPassKernel(PassKernel::Avx512) ? PassKernel::Avx512
                                : hasPassKernel(PassKernel::Avx2) ? PassKernel::Avx2
                                                                  : PassKernel::Portable;
    EXPECT_EQ(bestPassKernel(), expected);
    // The portable kernel must be there on every machine, being both the last resort of the choice
    // and the reference of the other tests.
    EXPECT_TRUE(hasPassKernel(PassKernel::Portable));
    if (hasPassKernel(PassKernel::Avx512)) {
        EXPECT_TRUE(hasPassKernel(PassKernel::Avx2));
    }
}

}  // namespace
}  // namespace centroide
