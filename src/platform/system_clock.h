#pragma once
// The machine's wall clock, for the two clock times of the results screen.

#include "console/console_face.h"

namespace centroide {

class SystemClock final : public Clock {
public:
    long hundredthsSinceMidnight() override;
};

}  // namespace centroide
