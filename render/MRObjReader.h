#pragma once
// Reads the Wavefront OBJ text of a 3D model: vertices ("v"), texture coordinates ("vt"),
// normals ("vn") and polygonal faces ("f"); every other statement (groups, objects, materials,
// smoothing, comments) is passed over. Stands alone (no Qt, no GL) so the fuzz target links it
// by itself.
//
// Tables grow with the file. Indices follow the OBJ rules: 1 is the first entry of its kind
// in the file, a negative index counts back from the last entry read before the face. A face
// that names an entry that does not exist, or one whose line was malformed, is left out; a line
// that cannot be read still takes its place in the numbering, so the faces after it keep
// naming the entries their author meant. Nothing in the text can make the reader fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using MRObjVec3 = std::array<float, 3>;
using MRObjVec2 = std::array<float, 2>;

// One corner of a face: 0-based indices into the tables, kMRObjNone where the reference has
// no texture coordinate or normal.
inline constexpr uint32_t kMRObjNone = UINT32_MAX;
struct MRObjCorner {
    uint32_t v = 0, vt = kMRObjNone, vn = kMRObjNone;
    bool operator==(const MRObjCorner&) const = default;
};

// A face: `count` corners (3 or more) from `first` in the corner list.
struct MRObjFace {
    uint32_t first = 0, count = 0;
};

struct MRObjModel {
    // The entries in file order. An entry whose line was malformed holds NaN and no kept face
    // uses it.
    std::vector<MRObjVec3> vertices;
    std::vector<MRObjVec2> texCoords;  // (u, v); a third component is passed over
    std::vector<MRObjVec3> normals;
    std::vector<MRObjCorner> corners;
    std::vector<MRObjFace> faces;  // only faces whose every reference names a good entry

    // What was passed over: element lines that could not be read, faces left out. The first
    // few reasons are kept as "line N: ..." for the log.
    size_t badLines = 0;
    size_t badFaces = 0;
    std::vector<std::string> problems;
    static constexpr size_t kMaxProblems = 8;
};

MRObjModel MRReadObj(std::string_view text);
