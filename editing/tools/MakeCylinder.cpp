// Writes "Cylinder.obj", the model a new composition clip carries when the user keeps none of
// that name: a closed cylinder of radius 1 and height 2 around the y axis, 32 sides, as a
// Wavefront OBJ file with normals.
#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr int kSides = 32;
    const double pi = std::acos(-1.0);
    std::fprintf(f, "# cylinder, %d sides\no Cylinder\n", kSides);
    for (int i = 0; i < kSides; ++i) {
        const double a = 2 * pi * i / kSides;
        std::fprintf(f, "v %.6f -1 %.6f\nv %.6f 1 %.6f\n", std::cos(a), std::sin(a), std::cos(a),
                     std::sin(a));
    }
    std::fprintf(f, "v 0 -1 0\nv 0 1 0\n");  // the centres of the caps
    for (int i = 0; i < kSides; ++i) {
        const double a = 2 * pi * i / kSides;
        std::fprintf(f, "vn %.6f 0 %.6f\n", std::cos(a), std::sin(a));
    }
    std::fprintf(f, "vn 0 -1 0\nvn 0 1 0\n");
    const int bottom = 2 * kSides + 1, top = bottom + 1;
    const int down = kSides + 1, up = down + 1;
    for (int i = 0; i < kSides; ++i) {
        const int j = (i + 1) % kSides;
        const int b0 = 2 * i + 1, t0 = b0 + 1, b1 = 2 * j + 1, t1 = b1 + 1;
        std::fprintf(f, "f %d//%d %d//%d %d//%d\n", b0, i + 1, t0, i + 1, t1, j + 1);
        std::fprintf(f, "f %d//%d %d//%d %d//%d\n", b0, i + 1, t1, j + 1, b1, j + 1);
        std::fprintf(f, "f %d//%d %d//%d %d//%d\n", bottom, down, b1, down, b0, down);
        std::fprintf(f, "f %d//%d %d//%d %d//%d\n", top, up, t0, up, t1, up);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
