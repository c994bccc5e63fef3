#include "compute/block_judging.h"

#include <cmath>

namespace centroide {

namespace {

// A block whose sums all lie near the best is evaluated whole when it costs at most so many
// distances (a few milliseconds in a release build).
constexpr std::uint64_t kWholeDistances = 64 * kLeafColumns * kLeafRows * 1000;
// Over runs of repeated points the exact bound is looked at only for blocks above so many grid
// points (16 leaves): the float bound decides nearly every smaller block that a bound can skip,
// and costs a tenth.
constexpr std::uint64_t kRunsExactFrom = 16 * kLeafColumns * kLeafRows;

}  // namespace

Verdict BlockJudge::judge(const GridRect& r, const Best& best, Judging* made) const {
    const std::uint64_t firstRank = rankOf(r.x0, r.y0);
    // Over runs of repeats the float bound follows the sums to their last bits and decides
    // nearly every block it can; the exact bound's allowance then prunes only large blocks
    // near the best, and costs more than it saves on the rest. Either bound alone is a bound:
    // leaving one out only leaves a block open.
    if (byRuns_) {
        const SingleReal byFloatBound = r.lowerFloat >= 0 ? r.lowerFloat : floatBound(r);
        if (made != nullptr) made->lowerFloat = byFloatBound;
        const Verdict byFloat = verdictOf(byFloatBound, best, firstRank);
        if (byFloat != Verdict::Open || gridPointsOf(r) <= kRunsExactFrom) return byFloat;
        return exactVerdict(r, best, made);
    }
    const Verdict byExact = exactVerdict(r, best, made);
    if (byExact == Verdict::Above) return byExact;
    const SingleReal byFloatBound = floatBound(r, made != nullptr ? made->runLowers : nullptr);
    if (made != nullptr) {
        made->lowerFloat = byFloatBound;
        made->runLowersMade = made->runLowers != nullptr;
    }
    const Verdict byFloat = verdictOf(byFloatBound, best, firstRank);
    return byFloat == Verdict::Open ? byExact : byFloat;
}

Verdict BlockJudge::exactVerdict(const GridRect& r, const Best& best, Judging* made) const {
    const std::uint64_t firstRank = rankOf(r.x0, r.y0);
    Verdict byExact = verdictOf(r.key, best, firstRank);
    // The allowance's range decides as the allowance would wherever the best is outside it
    // (subtraction rounds monotonically): the allowance is made only inside.
    if (byExact != Verdict::Open) {
        if (r.key - r.allowanceHigh > best.sum) byExact = Verdict::Above;
        else if (r.key - r.allowanceLow < best.sum) byExact = Verdict::Open;
        else {
            const double allowance = roundingAllowance(r, r.key);
            if (made != nullptr) made->allowance = allowance;
            byExact = verdictOf(r.key - allowance, best, firstRank);
        }
    }
    return byExact;
}

bool BlockJudge::allWithinTheAllowance(const GridRect& r, const Best& best, const Judging& made) const {
    if (gridPointsOf(r) * evaluatedPoints_ > kWholeDistances) return false;
    if (!(made.lowerFloat < best.sum)) return false;
    // Runs of repeated points make the float bound follow the sums so closely that it skips
    // parts of such blocks: there the blocks are split as before.
    if (byRuns_) return false;
    // Three quarters of the allowance: the rounding seldom reaches its worst case, and where
    // the sums pass the best by more, the float bound of a part still skips it now and then.
    // The allowance's range decides where it can, as in judging a block.
    if (r.ceiling - 0.75 * r.allowanceLow <= best.sum) return true;
    if (r.ceiling - 0.75 * r.allowanceHigh > best.sum) return false;
    const double allowance = std::isnan(made.allowance) ? roundingAllowance(r, r.key) : made.allowance;
    return r.ceiling - 0.75 * allowance <= best.sum;
}

GridRect BlockJudge::rect(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1, const FirstTerm& enclosing) const {
    GridRect r{x0, x1, y0, y1, -std::numeric_limits<double>::infinity()};
    if (byRuns_ && gridPointsOf(r) <= kRunsExactFrom) {
        // Judged by its float bound alone, which is a pure function of the block: made here
        // (once, as it would be when the block is judged), it orders the halves of a split,
        // and the exact bounds that nothing would read are not made.
        r.first = enclosing;
        r.lowerFloat = floatLowerBound(bounding_, cornersOf(r), nullptr, &r.first);
        r.key = r.lowerFloat;
        return r;
    }
    if (isLeaf(r)) return r;
    const ExactBounds bounds = exactBounds(bounding_, cornersOf(r));
    r.key = bounds.lower;
    r.ceiling = bounds.ceiling;
    const AllowanceRange range = allowanceRange(bounding_, bounds, bounds.lower);
    r.allowanceLow = range.low;
    r.allowanceHigh = range.high;
    return r;
}

std::pair<GridRect, GridRect> BlockJudge::split(const GridRect& r) const {
    const std::uint64_t leavesX = (r.x1 - r.x0) / kLeafColumns + 1, leavesY = (r.y1 - r.y0) / kLeafRows + 1;
    if (leavesX >= leavesY) {
        const std::uint64_t cut = r.x0 + leavesX / 2 * kLeafColumns;
        return {rect(r.x0, cut - 1, r.y0, r.y1, r.first), rect(cut, r.x1, r.y0, r.y1, r.first)};
    }
    const std::uint64_t cut = r.y0 + leavesY / 2 * kLeafRows;
    return {rect(r.x0, r.x1, r.y0, cut - 1, r.first), rect(r.x0, r.x1, cut, r.y1, r.first)};
}

}  // namespace centroide
