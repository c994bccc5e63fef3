#pragma once
// One pass over the points at one position: everything the optimum's iteration and its proofs
// need there, on four lanes at once (AVX-512 or AVX2 where the processor has it, else a
// portable path with the very same operations in the same order, so all give the same bits).

#include <cstddef>

namespace centroide {

/// Points whose squared distance from the position is below this (at the set's own scale,
/// where its extent is between 1 and 2) are "near": not trusted for direction.
inline constexpr double kNearSquare = 0x1p-900;

struct PassInput {
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;       // null in the plane
    const double* weight = nullptr;  // null: every weight 1
    std::size_t count = 0;
    double at[3] = {0, 0, 0};
    /// Powers of two every coordinate and every weight is multiplied by as it is read (exact
    /// unless the product falls below the normal range): the pass sees the set at its own scale.
    double scale = 1, weightScale = 1;
    /// Also measure the scaled coordinates (the measured fields of PassSums): the scale is
    /// chosen from a sample, and the first pass over the whole set tells whether it holds.
    bool measure = false;
    double nearSquare = kNearSquare;  // at the scale the pass computes in
    /// The least positive weight at the pass's scale (1 without weights): the set as given is
    /// read in its stead only where none of its products w d can fall below the normal range.
    double lightest = 1;
};

/// Sums over the points "away" from the position (the square of the computed distance at least
/// kNearSquare, so no square has underflowed); u = (at - p) / d, q = w / d.
/// Each sum is taken in blocks of 32 a lane, the blocks added with their rounding errors kept
/// (Knuth's two-sum), so a sum is within 36u of the sum of its terms' sizes, u = 2^-53.
/// Trivial on purpose (no member initialisers; build it with `{}`): the AVX2 file must define
/// no function that the rest of the program could share, not even a constructor.
struct PassSums {
    double sum;            // w d: each term within 5u of its exact value
    double gradient[3];    // w (at - p) / d: each term within 8u of w
    double q;              // w / d: each term within 6u of itself
    double s[6];           // q u u', as xx, yy, zz, xy, xz, yz: each within 22u of q
    double coincident;     // the weight of the points exactly at the position
    double near;           // the weight of the points neither away nor at it
    double farthest;       // the largest computed distance, within 4u of the exact
    double closest;        // the smallest computed distance of an away point
    std::size_t nearest;   // the point closest to the position but not at it (count: none)
    double nearestSquare;  // its computed squared distance (infinite: none)
    // Measured: the smallest nonzero size of any scaled coordinate (the largest and the extent
    // are bounded by the position and `farthest`).
    double smallest;
};

/// The change of the sum from the position `at` to another, `to`, as a sum of the changes of
/// each distance, d' - d = (to - at) . (to + at - 2p) / (d' + d): no cancellation between two
/// large sums, so a step that the sums' rounding hides still shows. For decisions only.
struct ChangeSums {
    double change;  // w (d' - d) summed
    double size;    // w |d' - d| summed
};

enum class PassKernel { Portable, Avx2, Avx512 };

/// Points of one piece of a pass over many: the pieces are summed apart and joined in order,
/// so that a pass has the same bits on any number of threads. A multiple of the lanes' blocks.
inline constexpr std::size_t kPassPiece = std::size_t{1} << 16;
/// The pieces a pass over `count` points is made of (1: the pass itself).
std::size_t passPieces(std::size_t count);

/// The kernel chosen at start-up: AVX-512 (F, DQ and VL) where the processor has it, else AVX2
/// where it has that; every kernel gives the same bits.
PassKernel bestPassKernel();
/// Whether the processor has the kernel's instructions.
bool hasPassKernel(PassKernel kernel);
/// Where the scales are modest (2^-60 to 2^60) and the position divides exactly, the pass runs
/// on the coordinates and weights as given, its position and near bound divided by the scales
/// and its sums multiplied back: the same bits, since no value on the way leaves the normal
/// range at either scale, without a multiplication a point.
PassSums optimumPass(const PassInput& input, PassKernel kernel);

PassSums optimumPassPortable(const PassInput& input);
PassSums optimumPassAvx2(const PassInput& input);
PassSums optimumPassAvx512(const PassInput& input);

ChangeSums sumChange(const PassInput& input, const double to[3], PassKernel kernel);
ChangeSums sumChangePortable(const PassInput& input, const double to[3]);
ChangeSums sumChangeAvx2(const PassInput& input, const double to[3]);
ChangeSums sumChangeAvx512(const PassInput& input, const double to[3]);

}  // namespace centroide
