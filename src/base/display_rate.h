#pragma once
// How often a long computation lets the display catch up: about 30 times a second, often
// enough to look alive and to hear a break at once, seldom enough to cost nothing.

#include <chrono>

namespace centroide {

inline constexpr std::chrono::milliseconds kDisplayInterval{33};

}  // namespace centroide
