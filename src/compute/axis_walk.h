#pragma once
// The coordinates of one grid axis: from the minimum, each the previous one plus the
// increment rounded to single, while not above the bound and while the addition moves it.
// The same for every pass of the search, so it is built once, a binade at a time; only every
// 64th value is kept and the others are walked again from it when needed.

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/single_real.h"

namespace centroide {

/// Moves an axis walk on: the coordinate plus the increment, rounded to single. False when
/// the addition gives the coordinate back unchanged: the walk ends there instead of running
/// forever, and `cutShort` records whether the bound was still ahead.
inline bool advanceCoordinate(SingleReal& coordinate, SingleReal increment, SingleReal bound, bool& cutShort) {
    const SingleReal next = coordinate + increment;
    if (next == coordinate) {
        cutShort = cutShort || coordinate < bound;
        return false;
    }
    coordinate = next;
    return true;
}

/// Single additions of one step to a value, taken many at once where the rounding repeats.
///
/// Why it is exact. Let the value v have the magnitude T u, u the unit of its binade and
/// 2^23 <= T < 2^24 (below 2^-125 the singles are all the multiples of u = 2^-149, and there
/// 0 <= T < 2^24 with the same encoding: the bits are ((scale - 1) << 23) + T). In units of u the
/// step's magnitude is S / 2^k, S its significand and k the difference of the binades. While
/// the exact result stays in the binade, the singles near it are exactly the multiples of u, so
/// v + step rounds to T +- q: q is S / 2^k rounded to the nearest integer, the same at every
/// addition, unless S / 2^k is a whole number and a half (a tie, S mod 2^k = 2^(k-1)). Then
/// q0 = floor(S / 2^k) and the tie goes to the even result: the first addition moves T by
/// q0 + ((T + q0) mod 2), which leaves T even, and from an even T every later one moves it by
/// the even one of q0 and q0 + 1, which keeps it even. So additions 1..j move T by
/// first + (j - 1) then, as long as every result stays in the binade: growing, at most
/// 2^24 - 1; shrinking (v and the step of opposite signs), at least 2^23 + 1, so that the exact
/// result, at most half a unit beyond the rounded one, is still at least 2^23 u, where the
/// rounding is on the binade's units. Where S / 2^k is below one half (k >= 25 included) no
/// addition moves v, and none ever will (shrinking: unless v is at the bottom of its binade).
/// The addition that leaves the binade, additions to a zero (whose sign the addition decides),
/// steps from a higher binade and values that are not finite are not covered (room 0).
struct BinadeSteps {
    static constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t bits = 0;   // the value as stored
    std::uint32_t first = 0;  // units of its binade the first addition moves it by
    std::uint32_t then = 0;   // and each later one
    bool grows = true;        // the magnitude grows (value and step have one sign)
    std::uint64_t room = 0;   // how many additions in a row follow the rule; kForever: none moves it

    /// The value after `additions` (at most `room`, or any number when it is kForever).
    SingleReal after(std::uint64_t additions) const {
        if (additions == 0 || room == kForever) return std::bit_cast<SingleReal>(bits);
        const auto moved = static_cast<std::uint32_t>(first + (additions - 1) * then);
        return std::bit_cast<SingleReal>(grows ? bits + moved : bits - moved);
    }
};

/// The rule for `value` plus `step`; `room` at most `wanted` (fewer are cheaper to count).
inline BinadeSteps binadeSteps(SingleReal value, SingleReal step, std::uint64_t wanted = BinadeSteps::kForever) {
    constexpr std::uint32_t kHidden = 1u << 23, kTop = (1u << 24) - 1, kMagnitude = 0x7FFFFFFFu;
    BinadeSteps steps;
    steps.bits = std::bit_cast<std::uint32_t>(value);
    const auto stepBits = std::bit_cast<std::uint32_t>(step);
    const std::uint32_t vMagnitude = steps.bits & kMagnitude, sMagnitude = stepBits & kMagnitude;
    const std::uint32_t vExponent = vMagnitude >> 23, sExponent = sMagnitude >> 23;
    if (vExponent == 255 || sExponent == 255 || vMagnitude == 0) return steps;
    const std::uint32_t vScale = vExponent == 0 ? 1 : vExponent, sScale = sExponent == 0 ? 1 : sExponent;
    if (vScale < sScale) return steps;
    const std::uint32_t units = vMagnitude - ((vScale - 1) << 23), significand = sMagnitude - ((sScale - 1) << 23);
    const std::uint32_t shift = vScale - sScale < 25 ? vScale - sScale : 25;  // from 25 on, S / 2^k < 1/2 alike
    const std::uint32_t whole = significand >> shift, full = 1u << shift, rest = significand & (full - 1);
    const bool tie = 2 * rest == full;  // never where shift is 0: rest is 0 and full is 1
    steps.grows = (steps.bits >> 31) == (stepBits >> 31);
    if (tie) {
        steps.first = whole + ((units + whole) & 1);
        steps.then = whole + (whole & 1);
    } else {
        steps.first = steps.then = whole + (2 * rest > full ? 1 : 0);
    }
    if (steps.first == 0) {  // then is 0 as well
        steps.room = steps.grows || units >= kHidden + 1 ? BinadeSteps::kForever : 0;
        return steps;
    }
    // The units left in the binade after the first addition, and how many later ones they take.
    std::uint32_t space = 0;
    if (steps.grows) {
        if (units + steps.first > kTop) return steps;
        space = kTop - units - steps.first;
    } else {
        if (units < steps.first + kHidden + 1) return steps;
        space = units - steps.first - kHidden - 1;
    }
    // Where `then` is 0 the next addition does not move the value: the room ends before it.
    const std::uint64_t later = wanted == 0 ? 0 : (wanted < (1u << 25) ? wanted : 1u << 25) - 1;
    if (steps.then == 0) steps.room = 1;
    else steps.room = later * steps.then <= space ? later + 1 : 1 + space / steps.then;
    return steps;
}

/// `value` after `times` single additions of `step` (step + value, as the search adds), at the
/// cost of a few operations a binade.
inline SingleReal afterAdditions(SingleReal value, SingleReal step, std::uint64_t times) {
    while (times > 0) {
        if (times < 4) {  // a few additions cost less done than counted
            for (; times > 0; --times) value = step + value;
            break;
        }
        if (value == 0) {  // (every first run) the rule takes none from 0, nor from the step itself
            value = step + (step + value);
            times -= 2;
            continue;
        }
        const BinadeSteps steps = binadeSteps(value, step, times);
        if (steps.room > 0) {
            const std::uint64_t taken = steps.room < times ? steps.room : times;
            value = steps.after(taken);
            times -= taken;
            if (times == 0) break;
        }
        const SingleReal next = step + value;  // leaves the binade, or a case the rule leaves alone
        --times;
        if (std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(value)) break;  // and so would every next
        value = next;
    }
    return value;
}

class AxisWalk {
public:
    AxisWalk(SingleReal first, SingleReal bound, SingleReal increment);

    std::uint64_t size() const { return size_; }
    /// The walk stopped where adding the increment left the coordinate unchanged, below its bound.
    bool cutShort() const { return cutShort_; }
    SingleReal at(std::uint64_t index) const;
    /// `count` consecutive coordinates from `from`.
    void fill(std::uint64_t from, std::uint64_t count, SingleReal* out) const;
    /// The index of the coordinate nearest to `coordinate`.
    std::uint64_t nearestIndex(double coordinate) const;

private:
    static constexpr std::uint64_t kStride = 64;
    void keep(SingleReal coordinate);
    std::vector<SingleReal> checkpoints_;
    // For each kept value, what each of the next kStride - 1 additions moves its bits by, where
    // they all follow one binade rule; 0 where they may not.
    std::vector<std::int32_t> steps_;
    std::uint64_t size_ = 0;
    bool cutShort_ = false;
    SingleReal increment_;
};

}  // namespace centroide
