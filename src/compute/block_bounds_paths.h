#pragma once
// The block bounds' distances a chunk of runs at a time on the vector paths, each in a file
// built for its instructions alone and called only where the processor has them (see
// distance_kernel_paths.h for what such a file may call). Each lane makes what the portable
// functions of block_bounds.cpp make, by the same operations in the same order.

#include "compute/block_bounds.h"

namespace centroide::bound_paths {

/// For runs at (xs[k], ys[k]), k < count: the distance to the farthest corner of the block.
void farthestDistancesAvx2(const double* xs, const double* ys, int count, const BlockCorners& block, double* out);
void farthestDistancesAvx512(const double* xs, const double* ys, int count, const BlockCorners& block, double* out);
/// The distance to the nearest point of the block.
void nearestDistancesAvx2(const double* xs, const double* ys, int count, const BlockCorners& block, double* out);
void nearestDistancesAvx512(const double* xs, const double* ys, int count, const BlockCorners& block, double* out);
/// The distance to (cx, cy), and its inverse (read only where the distance is above 0).
void centreDistancesAvx2(const double* xs, const double* ys, int count, double cx, double cy, double* distances, double* inverses);
void centreDistancesAvx512(const double* xs, const double* ys, int count, double cx, double cy, double* distances, double* inverses);

}  // namespace centroide::bound_paths
