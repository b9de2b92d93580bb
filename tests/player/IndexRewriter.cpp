// Rewrites a bundle's index over and over, as the player saves it, until it is killed: the
// elapsed time alternates between 1 and 2 seconds, so every complete write differs from the
// one before it.

#include <cstdio>

#include "recorder/bundle/KapBundle.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bundle>\n", argv[0]);
        return 2;
    }
    const mirelo::kap::KapBundle bundle(argv[1]);
    auto index = bundle.readIndex();
    if (!index) return 1;
    std::puts("writing");
    std::fflush(stdout);
    for (long i = 0;; ++i) {
        index->setElapsedSeconds(1.0 + double(i % 2));
        if (!bundle.writeIndex(*index)) return 1;
    }
}
