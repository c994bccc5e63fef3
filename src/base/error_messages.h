#pragma once
// The error numbers in words, for the report and for scripts: what failed, in Italian like the
// screens. The location code sharpens some (error 6 is a missing comma in one step, a number
// beyond the single range in another).

#include <cstdint>
#include <string_view>

namespace centroide {

/// A short message for error `number` raised at step `locationCode`.
std::string_view errorMessage(int number, std::uint16_t locationCode);

}  // namespace centroide
