// One median over parts of a set held apart. The engine's pass gives each part's sums; what its
// rounding may have moved is carried as an absolute error with each sum, so that sums of parts
// joined in any grouping keep a proved bound, and the bracket of the least sum is proved from
// the joined sums exactly as the engine proves it from one pass: the subgradient inequality
// over a radius that the curvature bounds.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "base/error_messages.h"
#include "base/program_error.h"
#include "centroide/centroide.h"
#include "compute/eigen_bound.h"
#include "compute/optimum.h"
#include "compute/optimum_pass.h"
#include "compute/rounding.h"
#include "library/conversion.h"

namespace centroide::lib {

namespace {

using rounding::kUnit;

/// At the set's scale, points nearer the position than this are not trusted for direction: the
/// square root of the pass's near bound, rounded over (as the engine takes it).
constexpr double kNear = 0x1p-449;

double up(double x, double k) { return rounding::roundedUp(x, k); }
double down(double x, double k) { return rounding::roundedDown(x, k); }
/// A bound of what k roundings of the size of x >= 0 may have moved it (and the bound's own).
double error(double x, double k) { return up(x * ((k + 2) * kUnit), 1); }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

[[noreturn]] void refuse(const std::string& message) { throw Error(0, 0, message); }

}  // namespace

Extent extentOf(const Points& part) {
    // The columns as median reads them: the same checks, the same messages.
    Extent e;
    const std::size_t n = part.x.size();
    e.listed = static_cast<double>(n);
    if (n == 0) return e;
    checkColumns(part, false);
    const std::span<const double> columns[3] = {part.x, part.y, part.z};
    e.low = {kInfinity, kInfinity, part.z.empty() ? 0 : kInfinity};
    e.high = {-kInfinity, -kInfinity, part.z.empty() ? 0 : -kInfinity};
    e.smallest = kInfinity;
    e.lightest = kInfinity;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = part.weight.empty() ? 1.0 : part.weight[i];
        if (w == 0) continue;
        e.count += 1;
        e.weight += w;
        e.heaviest = std::max(e.heaviest, w);
        e.lightest = std::min(e.lightest, w);
        for (int k = 0; k < 3; ++k) {
            if (columns[k].empty()) continue;
            const double v = columns[k][i];
            e.low[k] = std::min(e.low[k], v);
            e.high[k] = std::max(e.high[k], v);
            e.largest = std::max(e.largest, std::fabs(v));
            if (v != 0) e.smallest = std::min(e.smallest, std::fabs(v));
            e.weighted[k] += w * v;
        }
    }
    if (!std::isfinite(e.smallest)) e.smallest = 0;
    if (!std::isfinite(e.lightest)) e.lightest = 0;
    return e;
}

Extent joined(std::span<const Extent> parts) {
    Extent e;
    bool any = false;
    double listed = 0;
    for (const Extent& p : parts) {
        listed += p.listed;
        if (p.count == 0) continue;
        if (!any) {
            e = p;
            any = true;
            continue;
        }
        e.count += p.count;
        e.listed += p.listed;
        e.weight += p.weight;
        e.largest = std::max(e.largest, p.largest);
        if (p.smallest != 0) e.smallest = e.smallest == 0 ? p.smallest : std::min(e.smallest, p.smallest);
        e.heaviest = std::max(e.heaviest, p.heaviest);
        e.lightest = std::min(e.lightest, p.lightest);
        for (int k = 0; k < 3; ++k) {
            e.low[k] = std::min(e.low[k], p.low[k]);
            e.high[k] = std::max(e.high[k], p.high[k]);
            e.weighted[k] += p.weighted[k];
        }
    }
    e.listed = listed;
    return e;
}

Scale scaleOf(const Extent& whole, int dimensions) {
    if (whole.count == 0) refuse(whole.listed == 0 ? "nessun punto" : "tutti i pesi sono zero");
    Scale scale;
    scale.dimensions = dimensions;
    double extent = 0;
    for (int k = 0; k < dimensions; ++k) {
        const double d = whole.high[k] - whole.low[k];
        extent = std::max(extent, std::isfinite(d) ? d : 2 * (0.5 * whole.high[k] - 0.5 * whole.low[k]));
    }
    // As the engine scales: the extent to [1, 2), no coordinate beyond 2^1000; points all in one
    // place, the largest coordinate there (the engine takes such a set as it is, and so no value
    // of it needs rounding here either).
    if (extent > 0) {
        scale.coordinateExponent = std::clamp(-std::ilogb(extent), -1074, 1023);
        if (whole.largest > 0) scale.coordinateExponent = std::min(scale.coordinateExponent, 999 - std::ilogb(whole.largest));
    } else if (whole.largest > 0) {
        scale.coordinateExponent = std::clamp(-std::ilogb(whole.largest), -1074, 1023);
    }
    scale.weightExponent = whole.heaviest > 0 ? std::clamp(-std::ilogb(whole.heaviest), -1074, 1023) : 0;
    // Scaled down, a value below the normal range would be rounded: the engine carries that as a
    // slack of its own, which the parts' sums have no room for.
    if (whole.smallest != 0 && std::ldexp(whole.smallest, scale.coordinateExponent) < DBL_MIN) {
        refuse(
            "coordinate non nulle oltre 2^1022 volte più piccole dell'estensione dell'insieme: "
            "la mediana distribuita le arrotonderebbe, usare la mediana su una sola macchina");
    }
    if (std::ldexp(whole.lightest, scale.weightExponent) < DBL_MIN) {
        refuse(
            "pesi oltre 2^1022 volte più leggeri del più pesante: "
            "la mediana distribuita li arrotonderebbe, usare la mediana su una sola macchina");
    }
    return scale;
}

Point startOf(const Extent& whole, const Scale& scale) {
    Point at{};
    for (int k = 0; k < scale.dimensions; ++k) {
        double c = whole.weighted[k] / whole.weight;
        if (!std::isfinite(c)) c = 0.5 * whole.low[k] + 0.5 * whole.high[k];
        at[k] = std::ldexp(std::clamp(c, whole.low[k], whole.high[k]), scale.coordinateExponent);
    }
    return at;
}

PartialSums partialSums(const Points& part, const Point& at, const Scale& scale) {
    PartialSums out;
    out.closest = kInfinity;
    out.nearestSquare = kInfinity;
    // The lengths alone: the values were checked by extentOf on the same part, and a step must not
    // pay a second pass over them.
    checkLengths(part);
    const std::size_t n = part.x.size();
    if (n == 0) return out;
    // Points of weight 0 are left out of the set; a pass over them adds 0 to every weighted sum
    // but the distances' extremes, which they would move.
    std::vector<double> kept[4];
    Points points = part;
    const bool zero = std::any_of(part.weight.begin(), part.weight.end(), [](double w) { return w == 0; });
    if (zero) {
        const std::span<const double> columns[4] = {part.x, part.y, part.z, part.weight};
        for (std::size_t i = 0; i < n; ++i) {
            if (part.weight[i] == 0) continue;
            for (int k = 0; k < 4; ++k) {
                if (!columns[k].empty()) kept[k].push_back(columns[k][i]);
            }
        }
        points = {kept[0], kept[1], kept[2], kept[3], {}};
    }
    const std::size_t count = points.x.size();
    out.count = static_cast<double>(count);
    if (count == 0) return out;
    PassInput input;
    input.x = points.x.data();
    input.y = points.y.data();
    input.z = scale.dimensions == 3 ? points.z.data() : nullptr;
    input.weight = points.weight.empty() ? nullptr : points.weight.data();
    input.scale = std::ldexp(1.0, scale.coordinateExponent);
    input.weightScale = std::ldexp(1.0, scale.weightExponent);
    for (int k = 0; k < 3; ++k) input.at[k] = at[static_cast<std::size_t>(k)];
    if (input.weight != nullptr) {
        // The pass reads the points as given only where no light weight's product can underflow there.
        double lightest = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < count; ++i) {
            const double w = input.weight[i] * input.weightScale;
            if (w > 0 && w < lightest) lightest = w;
        }
        if (std::isfinite(lightest)) input.lightest = lightest;
    }

    // The pieces as the engine makes them, joined in order with compensation.
    const PassKernel kernel = bestPassKernel();
    const std::size_t pieces = count <= kPassPiece ? 1 : (count + kPassPiece - 1) / kPassPiece;
    rounding::CompensatedSum sum, gradient[3], q, s[6];
    double coincident = 0, near = 0, weight = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        PassInput piece = input;
        const std::size_t from = k * kPassPiece;
        piece.count = std::min(kPassPiece, count - from);
        piece.x += from;
        piece.y += from;
        if (piece.z != nullptr) piece.z += from;
        if (piece.weight != nullptr) piece.weight += from;
        const PassSums p = optimumPass(piece, kernel);
        sum.add(p.sum);
        q.add(p.q);
        for (int a = 0; a < 3; ++a) gradient[a].add(p.gradient[a]);
        for (int a = 0; a < 6; ++a) s[a].add(p.s[a]);
        coincident += p.coincident;
        near += p.near;
        out.farthest = std::max(out.farthest, p.farthest);
        out.closest = std::min(out.closest, p.closest);
        if (p.nearest < piece.count && p.nearestSquare < out.nearestSquare) {
            out.nearestSquare = p.nearestSquare;
            const std::size_t i = from + p.nearest;
            out.nearest[0] = points.x[i] * input.scale;
            out.nearest[1] = points.y[i] * input.scale;
            out.nearest[2] = scale.dimensions == 3 ? points.z[i] * input.scale : 0;
        }
    }
    for (std::size_t i = 0; i < count; ++i) weight += input.weight != nullptr ? input.weight[i] * input.weightScale : 1.0;
    // The pass's bounds (see the engine's site): a lane adds at most min(32, n / 4 rounded up)
    // terms plainly before they join the two-sum, each sum within (that + 3) u of its terms'
    // sizes, the pieces' compensated join 3u more; the terms themselves within 5u (w d), 8u of w
    // (the gradient), 6u (q) and 22u of q (s) of their exact values. Every term is positive but
    // the gradient's, whose sizes are at most the weights.
    const double block = static_cast<double>(std::min<std::size_t>(32, (std::min(count, kPassPiece) + 3) / 4));
    const double summing = block + 3 + (pieces > 1 ? 3 : 0);
    const double lanes = static_cast<double>(count / 4 + 8 + (pieces > 1 ? pieces : 0));
    const double totalWeight = up(weight, static_cast<double>(count));
    // Those bounds are relative, as in the normal range; a light point's terms (w d, q, its pull)
    // may fall below it, where each rounding errs by up to 2^-1075 whatever the term's size: a
    // term's few such roundings, at most 8 units of 2^-1075, for every point of every sum (none
    // where no point is away from the position: then the sums have no terms).
    const double underflow = std::isfinite(out.closest) ? up(static_cast<double>(count) * 0x1p-1072, 1) : 0;
    out.weight = weight;
    out.sum = sum.value();
    out.sumError = up(error(out.sum, 5 + summing) + underflow, 1);
    for (int a = 0; a < 3; ++a) out.gradient[a] = gradient[a].value();
    out.gradientError = up(error(totalWeight, 8 + summing) + underflow, 1);
    out.q = q.value();
    out.qError = up(error(out.q, 6 + summing) + underflow, 1);
    for (int a = 0; a < 6; ++a) out.s[a] = s[a].value();
    out.sError = up(error(out.q, 22 + summing) + underflow, 1);
    out.coincident = coincident;
    out.coincidentError = error(coincident, lanes);
    out.near = near;
    out.nearError = error(near, lanes);
    return out;
}

PartialSums joined(std::span<const PartialSums> parts) {
    PartialSums out;
    out.closest = kInfinity;
    out.nearestSquare = kInfinity;
    rounding::CompensatedSum sum, gradient[3], q, s[6], coincident, near;
    // The errors are added plainly, each addition rounded up; the join's own rounding (within 2u
    // of the result and m^2 u^2 of the terms' sizes, Neumaier) added once at the end.
    double sizes[7] = {}, errors[6] = {};
    const auto addUp = [](double& to, double v) { to = up(to + v, 1); };
    for (const PartialSums& p : parts) {
        out.count += p.count;
        out.weight += p.weight;
        sum.add(p.sum);
        q.add(p.q);
        coincident.add(p.coincident);
        near.add(p.near);
        for (int a = 0; a < 3; ++a) gradient[a].add(p.gradient[a]);
        for (int a = 0; a < 6; ++a) s[a].add(p.s[a]);
        addUp(sizes[0], p.sum);
        addUp(sizes[1], p.q);
        addUp(sizes[2], p.coincident);
        addUp(sizes[3], p.near);
        for (int a = 0; a < 3; ++a) addUp(sizes[4 + a], std::fabs(p.gradient[a]));
        addUp(errors[0], p.sumError);
        addUp(errors[1], p.qError);
        addUp(errors[2], p.coincidentError);
        addUp(errors[3], p.nearError);
        addUp(errors[4], p.gradientError);
        addUp(errors[5], p.sError);
        out.farthest = std::max(out.farthest, p.farthest);
        out.closest = std::min(out.closest, p.closest);
        if (p.nearestSquare < out.nearestSquare) {
            out.nearestSquare = p.nearestSquare;
            std::copy(p.nearest, p.nearest + 3, out.nearest);
        }
    }
    const double m = static_cast<double>(parts.size());
    const auto joinError = [&](double value, double size) { return up(2 * kUnit * std::fabs(value) + m * m * kUnit * kUnit * size, 3); };
    out.sum = sum.value();
    out.sumError = up(errors[0] + joinError(out.sum, sizes[0]), 1);
    out.q = q.value();
    out.qError = up(errors[1] + joinError(out.q, sizes[1]), 1);
    out.coincident = coincident.value();
    out.coincidentError = up(errors[2] + joinError(out.coincident, sizes[2]), 1);
    out.near = near.value();
    out.nearError = up(errors[3] + joinError(out.near, sizes[3]), 1);
    double gradientJoin = 0;
    for (int a = 0; a < 3; ++a) {
        out.gradient[a] = gradient[a].value();
        gradientJoin = std::max(gradientJoin, joinError(out.gradient[a], sizes[4 + a]));
    }
    out.gradientError = up(errors[4] + gradientJoin, 1);
    // Every entry of s is at most q in size: the join's rounding bounded by q's sizes for each.
    double sJoin = 0;
    for (int a = 0; a < 6; ++a) {
        out.s[a] = s[a].value();
        sJoin = std::max(sJoin, joinError(out.s[a], sizes[1]));
    }
    out.sError = up(errors[5] + sJoin, 1);
    return out;
}

Site siteOf(const PartialSums& all, const Point& at, const Scale& scale) {
    Site site;
    site.at = at;
    site.weight = up(all.weight, all.count + 2);
    const int n = scale.dimensions;
    // A position beyond the range where the squares stay finite (a step thrown far out, or one a
    // caller gives) leaves sums that bound nothing: a site that proves nothing and is never taken.
    const bool finite = std::all_of(at.begin(), at.end(), [](double c) { return std::isfinite(c); }) && std::isfinite(all.sum) &&
                        std::isfinite(all.q) && std::isfinite(all.farthest) &&
                        std::all_of(all.gradient, all.gradient + 3, [](double g) { return std::isfinite(g); }) &&
                        std::all_of(all.s, all.s + 6, [](double v) { return std::isfinite(v); });
    if (!finite) {
        site.highSum = site.pull = site.radius = kInfinity;
        site.next = at;
        site.nearestSquare = kInfinity;
        return site;
    }
    const double nearUp = up(all.near + all.nearError, 1);
    const double nearDown = std::max(0.0, down(all.near - all.nearError, 1));
    const double coincident = std::max(0.0, down(all.coincident - all.coincidentError, 1));
    site.lowSum = std::max(0.0, down(all.sum - all.sumError, 1));
    site.highSum = up(all.sum + all.sumError, 1);
    // A near point adds at most kNear at the position.
    if (nearUp > 0) site.highSum = up(site.highSum + up(nearUp * kNear, 1), 1);
    const double nearSlack = nearUp == 0 ? 0 : up(nearUp * 2 * kNear, 1);

    // The exact gradient is within gradientError of each computed component.
    double g2 = 0;
    for (int a = 0; a < n; ++a) {
        const double c = up(std::fabs(all.gradient[a]) + all.gradientError, 1);
        g2 = up(g2 + up(c * c, 1), 1);
    }
    const double pulled = up(std::sqrt(g2), 1);
    // What holds the position: the coincident weight, and the near one (see the engine's site).
    const double held = nearDown == 0 ? coincident : down(coincident + nearDown, 1);
    const double pull = pulled - held;
    site.pull = pull > 0 ? up(pull, 1) : 0;
    const double hold = pull < 0 ? down(held - pulled, 1) : 0;

    double hessian[3][3] = {};
    const int index[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) hessian[i][j] = (i == j ? all.q : 0) - all.s[index[i][j]];
    }
    // Each entry Q - S within both errors and the subtraction's rounding (u of q).
    const double entryError = up(all.qError + all.sError + up(2 * kUnit * all.q, 1), 1);
    const double curvature = all.q > 0 ? smallestEigenvalueBound(hessian, n, entryError) : 0;

    // The radius, as the engine proves it (provedRadius), with the near points' slack.
    const double reach = up(up(all.farthest, 8) + kNear, 1);  // the minimiser is in the points' hull
    site.radius = provedRadius(site.pull, hold, curvature, all.closest, reach, nearSlack);
    // By the subgradient inequality, T(x*) >= T(x) - g |x* - x| - 2 N kNear.
    double loss = up(site.pull * site.radius, 1);
    if (nearSlack > 0) loss = up(loss + nearSlack, 1);
    site.lower = std::max(0.0, down(site.lowSum - loss, 1));

    // The next position: Newton's step where the Hessian factors, else Weiszfeld's; at a data
    // point the step of the others' pull less the point's own weight (Vardi and Zhang).
    site.next = at;
    Point step{};
    bool newton = false;
    if (n == 2) {
        const double det = hessian[0][0] * hessian[1][1] - hessian[0][1] * hessian[1][0];
        if (det > 0 && std::isfinite(det) && hessian[0][0] > 0) {
            step[0] = -(hessian[1][1] * all.gradient[0] - hessian[0][1] * all.gradient[1]) / det;
            step[1] = -(hessian[0][0] * all.gradient[1] - hessian[1][0] * all.gradient[0]) / det;
            newton = std::isfinite(step[0]) && std::isfinite(step[1]);
        }
    } else {
        const auto& h = hessian;
        const double c00 = h[1][1] * h[2][2] - h[1][2] * h[2][1], c01 = h[1][2] * h[2][0] - h[1][0] * h[2][2],
                     c02 = h[1][0] * h[2][1] - h[1][1] * h[2][0];
        const double det = h[0][0] * c00 + h[0][1] * c01 + h[0][2] * c02;
        if (det > 0 && std::isfinite(det) && h[0][0] > 0) {
            const double inv[3][3] = {{c00, h[0][2] * h[2][1] - h[0][1] * h[2][2], h[0][1] * h[1][2] - h[0][2] * h[1][1]},
                                      {c01, h[0][0] * h[2][2] - h[0][2] * h[2][0], h[0][2] * h[1][0] - h[0][0] * h[1][2]},
                                      {c02, h[0][1] * h[2][0] - h[0][0] * h[2][1], h[0][0] * h[1][1] - h[0][1] * h[1][0]}};
            newton = true;
            for (int i = 0; i < 3; ++i) {
                step[i] = -(inv[i][0] * all.gradient[0] + inv[i][1] * all.gradient[1] + inv[i][2] * all.gradient[2]) / det;
                newton = newton && std::isfinite(step[i]);
            }
        }
    }
    if (!newton || all.coincident > 0) {
        if (all.q > 0) {
            const double norm =
                std::sqrt(all.gradient[0] * all.gradient[0] + all.gradient[1] * all.gradient[1] + all.gradient[2] * all.gradient[2]);
            const double share = all.coincident > 0 && norm > 0 ? std::max(0.0, 1 - all.coincident / norm) : 1.0;
            for (int a = 0; a < n; ++a) step[a] = -share * all.gradient[a] / all.q;
        }
    }
    for (int a = 0; a < n; ++a) site.next[a] = at[a] + step[a];
    site.nearest = {all.nearest[0], all.nearest[1], all.nearest[2]};
    site.nearestSquare = all.nearestSquare;
    // As the engine's iteration: a radius of 2e-9 of the weighted harmonic mean distance, a
    // scale that a far point does not stretch.
    site.wantedRadius = all.q > 0 ? 2e-9 * all.weight / all.q : 0;
    return site;
}

Optimum optimumOf(const Site& best, double lower, const Scale& scale, int iterations) {
    Optimum o;
    o.dimensions = scale.dimensions;
    for (int a = 0; a < scale.dimensions; ++a) o.point[a] = std::ldexp(best.at[a], -scale.coordinateExponent);
    const int sums = -scale.coordinateExponent - scale.weightExponent;
    o.lower = rounding::scaledDown(std::max(lower, best.lower), sums);
    o.upper = rounding::scaledUp(best.highSum, sums);
    o.radius = rounding::scaledUp(best.radius, -scale.coordinateExponent);
    o.iterations = iterations;
    // A position scaled back below the normal range is rounded, each coordinate by at most
    // 2^-1075: the point moves by less than 2^-1074, the radius by as much and the sum there by
    // the total weight times that (the product rounded up, a subnormal one by a unit).
    bool moved = false;
    for (int a = 0; a < scale.dimensions; ++a) moved = moved || std::ldexp(o.point[a], scale.coordinateExponent) != best.at[a];
    if (moved) {
        o.radius = up(o.radius + 0x1p-1074, 1);
        const double weight = rounding::scaledUp(best.weight, -scale.weightExponent);
        o.upper = up(o.upper + up(weight * 0x1p-1074, 1) + 0x1p-1074, 1);
    }
    // The report has digits for finite values only: a sum beyond double fails as the engine's.
    if (!std::isfinite(o.upper) || !std::isfinite(o.radius)) {
        throw Error(error::kOverflow, 0, std::string(errorMessage(error::kOverflow, 0)));
    }
    return o;
}

}  // namespace centroide::lib
