// Writes the bash completion of centroide's options on the standard output: the build makes the
// installed completion from the table of options with it.

#include <cstdio>

#include "cli/options.h"

int main() {
    const std::string text = centroide::bashCompletion();
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
