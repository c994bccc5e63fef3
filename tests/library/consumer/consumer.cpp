// A program of someone else's, built against the installed package: the optimum of three points.
#include <cstdio>
#include <vector>

#include <centroide/centroide.h>

int main() {
    const std::vector<double> x{1, 2, 4}, y{5, -1, 2};
    const centroide::lib::Optimum o = centroide::lib::median({x, y, {}, {}, {}});
    std::printf("%.17g %.17g %.17g %.17g\n", o.point[0], o.point[1], o.lower, o.upper);
    try {
        centroide::lib::median({x, std::vector<double>{1}, {}, {}, {}});
    } catch (const centroide::lib::Error& e) {
        std::printf("%s\n", e.what());
    }
    return 0;
}
