/*
 * Turns the system time into local hundredths of a second since midnight.
 */
#include "platform/system_clock.h"

#include <sys/time.h>

#include <ctime>

namespace centroide {

long SystemClock::hundredthsSinceMidnight() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    // Microseconds are cut, not rounded: 01:00:00.259999 gives 360000 + 25.
    return ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 100L + now.tv_usec / 10000;
}

}  // namespace centroide
