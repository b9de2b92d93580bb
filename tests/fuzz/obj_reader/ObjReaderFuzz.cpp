// Any text given to the OBJ reader: every kept face has three corners or more, and each corner
// names an entry that exists and was read.

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "render/MRObjReader.h"

namespace {

template <typename Table>
bool good(const Table& table, uint32_t i) {
    if (i >= table.size()) return false;
    for (float f : table[i])
        if (!std::isfinite(f)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MRObjModel m = MRReadObj(std::string_view(reinterpret_cast<const char*>(data), size));
    size_t corners = 0;
    for (const MRObjFace& f : m.faces) {
        if (f.count < 3 || f.first != corners) std::abort();
        corners += f.count;
    }
    if (corners != m.corners.size()) std::abort();
    for (const MRObjCorner& c : m.corners) {
        if (!good(m.vertices, c.v)) std::abort();
        if (c.vt != kMRObjNone && !good(m.texCoords, c.vt)) std::abort();
        if (c.vn != kMRObjNone && !good(m.normals, c.vn)) std::abort();
    }
    if (m.problems.size() > MRObjModel::kMaxProblems) std::abort();
    return 0;
}
