// The OBJ reader on small texts (each kind of line, spacing, indices of every sort, garbage)
// and on a large file made here; the model object's reading of its file.

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Log.h"
#include "render/MR3DModel.h"
#include "render/MRObjReader.h"

namespace {

// Stands for a reference the face text leaves out. Corners are compared whole, so an expected
// corner has to spell out N for each part not given: "1//1" is {0, N, 0}, not {0, 0, 0}.
constexpr uint32_t N = kMRObjNone;

// The corners of every kept face, face by face.
std::vector<std::vector<MRObjCorner>> facesOf(const MRObjModel& m) {
    // Faces own no corners: each is a run of `count` entries from `first` in the one shared corner
    // array. Copying the runs out lets a test compare nested lists without depending on where a
    // run begins.
    std::vector<std::vector<MRObjCorner>> out;
    for (const MRObjFace& f : m.faces)
        out.emplace_back(m.corners.begin() + f.first, m.corners.begin() + f.first + f.count);
    return out;
}

const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(ObjReader, ElementLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<MRObjVec3> vertices;
        std::vector<MRObjVec2> texCoords;
        std::vector<MRObjVec3> normals;
    };
    const Case cases[] = {
        {"each kind",
         "v 1 2 3\nvt 0.25 0.75\nvn 0 0 1\n",
         {{1, 2, 3}},
         {{0.25f, 0.75f}},
         {{0, 0, 1}}},
        {"two spaces, tabs, carriage returns",
         "v  1.5  -2\t3e1\r\nvt\t0.5 1\r\nvn  0 -1  0\r\n",
         {{1.5f, -2, 30}},
         {{0.5f, 1}},
         {{0, -1, 0}}},
        {"fourth components and vertex colours passed over",
         "v 1 2 3 1.0 0.5 0.5 0.5\nvt 1 0 0\n",
         {{1, 2, 3}},
         {{1, 0}},
         {}},
        {"a texture coordinate of one number", "vt 0.5\n", {}, {{0.5f, 0}}, {}},
        {"a last line without a line feed", "v 1 1 1\nv 2 2 2", {{1, 1, 1}, {2, 2, 2}}, {}, {}},
        {"a trailing comment", "v 1 2 3 # the first\n", {{1, 2, 3}}, {}, {}},
        {"a leading plus", "v +1 2 +3\n", {{1, 2, 3}}, {}, {}},
        {"groups, objects, materials, comments, indented lines passed over",
         "# a model\ng top\no Box\nmtllib box.mtl\nusemtl red\ns 1\nl 1 2\n  v 9 9 9\n\tv 8 8 8\n"
         "vp 1 2\nvx 1 2 3\nv 4 5 6\n",
         {{4, 5, 6}},
         {},
         {}},
        {"an empty text", "", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MRObjModel m = MRReadObj(c.text);
        EXPECT_EQ(m.vertices, c.vertices);
        EXPECT_EQ(m.texCoords, c.texCoords);
        EXPECT_EQ(m.normals, c.normals);
        // Lines passed over are not errors: the indented "v 9 9 9" and the unknown "vx 1 2 3" add
        // neither a vertex nor a bad line.
        EXPECT_EQ(m.badLines, 0u);
        EXPECT_TRUE(m.faces.empty());
    }
}

TEST(ObjReader, FaceReferences) {
    // Three vertices, three texture coordinates but a single normal, so a negative reference has
    // to be counted back in its own table: in -3/-3/-1 the vertex is 3 - 3 = 0 and the normal 1 -
    // 1 = 0.
    const std::string tables = std::string(kTriangle) + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
    struct Case {
        const char* name;
        std::string faces;
        // Corners in the order vertex, texture coordinate, normal, counted from zero where the
        // text counts from one: "1/3" becomes {0, 2, N}.
        std::vector<std::vector<MRObjCorner>> want;
    };
    const Case cases[] = {
        {"plain", "f 1 2 3\n", {{{0, N, N}, {1, N, N}, {2, N, N}}}},
        {"with everything", "f 1/1/1 2/2/1 3/3/1\n", {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}}},
        {"normals without coordinates", "f 1//1 2//1 3//1\n", {{{0, N, 0}, {1, N, 0}, {2, N, 0}}}},
        {"coordinates without normals", "f 1/3 2/2 3/1\n", {{{0, 2, N}, {1, 1, N}, {2, 0, N}}}},
        {"negative: counted back from the last read",
         "f -3/-3/-1 -2/-2/-1 -1/-1/-1\n",
         {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}}},
        {"a quad and extra spaces",
         "f  1  2\t3   1\r\n",
         {{{0, N, N}, {1, N, N}, {2, N, N}, {0, N, N}}}},
        {"a face with no line feed at the end", "f 3 2 1", {{{2, N, N}, {1, N, N}, {0, N, N}}}},
        {"two faces",
         "f 1 2 3\nf 3 2 1\n",
         {{{0, N, N}, {1, N, N}, {2, N, N}}, {{2, N, N}, {1, N, N}, {0, N, N}}}},
        {"a trailing comment", "f 1 2 3 # done\n", {{{0, N, N}, {1, N, N}, {2, N, N}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tables have to come before the faces, since negative references count back from what
        // has been read by then.
        const MRObjModel m = MRReadObj(tables + c.faces);
        EXPECT_EQ(facesOf(m), c.want);
        EXPECT_EQ(m.badFaces, 0u);
        EXPECT_TRUE(m.problems.empty());
    }
}

// Indices name entries of the whole file, as OBJ files written by parts (each object's faces
// after its own vertices) expect.
TEST(ObjReader, IndicesCountOverTheWholeFile) {
    const MRObjModel m = MRReadObj(
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"
        "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nf 5 6 7 8\nf -4 -3 -2 -1\n"
        "f 1 2 10\nv 5 5 5\nv 6 6 6\n");  // a face may name entries listed after it
    ASSERT_EQ(m.vertices.size(), 10u);
    const auto faces = facesOf(m);
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_EQ(faces[1][0].v, 4u);
    // -4 was read when eight vertices were known, so it means 8 - 4 = 4. Resolved only at the end
    // of the text, with ten vertices, it would wrongly give 6.
    EXPECT_EQ(faces[2][0].v, 4u);
    // Vertex 10 is listed after this face, so a positive reference can be judged out of range only
    // once the whole text has been read.
    EXPECT_EQ(faces[3][2].v, 9u);
    EXPECT_EQ(m.vertices[faces[1][3].v], (MRObjVec3{0, 1, 1}));
}

TEST(ObjReader, BadIndicesSkipTheirFaceOnly) {
    struct Case {
        const char* name;
        std::string face;
    };
    // The large values probe the integer handling: 99999999999 does not fit in 32 bits, the next
    // fits in no built-in integer, and the most negative 64-bit value has no positive counterpart,
    // so it cannot simply be negated. With three vertices, -4 lands at 3 - 4 = -1, just before the
    // table.
    const Case cases[] = {
        {"zero", "f 0 1 2\n"},
        {"past the last vertex", "f 1 2 4\n"},
        {"far past it", "f 1 2 99999999999\n"},
        {"beyond any integer", "f 1 2 999999999999999999999999999\n"},
        {"negative past the first", "f -4 -2 -1\n"},
        {"the most negative", "f -9223372036854775808 1 2\n"},
        {"a missing texture coordinate", "f 1/1 2/2 3/2\n"},
        {"a missing normal", "f 1//1 2//1 3//1\n"},
        {"two corners", "f 1 2\n"},
        {"none", "f\n"},
        {"three slashes", "f 1/1/1/1 2 3\n"},
        {"a letter", "f 1 2 x\n"},
        {"a number with a tail", "f 1 2 3x\n"},
        {"a fraction", "f 1 2 3.0\n"},
        {"no vertex", "f /1 2 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MRObjModel m =
            MRReadObj(std::string(kTriangle) + "vt 0 0\nf 1 2 3\n" + c.face + "f 3 2 1\n");
        const auto faces = facesOf(m);
        ASSERT_EQ(faces.size(), 2u);  // the good faces around the bad one
        // Only "f 3 2 1" starts at vertex 2, so this shows that the face after the bad one was
        // kept.
        EXPECT_EQ(faces[1][0].v, 2u);
        EXPECT_EQ(m.badFaces, 1u);
        ASSERT_EQ(m.problems.size(), 1u);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(m.problems[0].rfind("line 6: ", 0), 0u) << m.problems[0];
    }
}

TEST(ObjReader, MalformedElementLinesKeepTheNumbering) {
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"too few numbers", "v 1 2\n"}, {"no numbers", "v\n"},
        {"a word", "v 1 two 3\n"},      {"not a number", "v nan 0 0\n"},
        {"infinite", "v inf 0 0\n"},    {"too large for a float", "v 1e999 0 0\n"},
        {"two signs", "v +-1 0 0\n"},   {"a comma for the point", "v 1,5 0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second vertex is bad: the face on it goes, the faces on the others stay and
        // still name the vertices their author meant.
        const MRObjModel m =
            MRReadObj("v 0 0 0\n" + c.line + "v 1 0 0\nv 0 1 0\nf 1 3 4\nf 1 2 3\nf -1 -2 -4\n");
        // The unreadable vertex keeps its slot. Were it dropped, "f 1 3 4" would point past a
        // table of three, and -4 would fall before its start.
        EXPECT_EQ(m.vertices.size(), 4u);
        EXPECT_EQ(m.badLines, 1u);
        EXPECT_EQ(m.badFaces, 1u);
        const auto faces = facesOf(m);
        ASSERT_EQ(faces.size(), 2u);
        EXPECT_EQ(m.vertices[faces[0][1].v], (MRObjVec3{1, 0, 0}));
        // -1 with four slots is index 3, the last vertex. The same face's -4 reaches index 0 only
        // because the bad slot is counted.
        EXPECT_EQ(m.vertices[faces[1][0].v], (MRObjVec3{0, 1, 0}));
    }
    // Texture coordinates and normals the same way.
    const MRObjModel m = MRReadObj(std::string(kTriangle) +
                                   "vt x\nvt 1 1\nvn 1\nvn 0 0 1\nf 1/2/2 2/2/2 3/2/2\n"
                                   "f 1/1 2/2 3/2\nf 1//1 2//2 3//2\n");
    // "vt x" and "vn 1" each hold slot 1 of their table. The first face uses slot 2 throughout and
    // stays; the other two name a bad slot 1 and go.
    EXPECT_EQ(m.badLines, 2u);
    EXPECT_EQ(m.faces.size(), 1u);
    EXPECT_EQ(m.badFaces, 2u);
}

TEST(ObjReader, GarbageNeverStopsTheReading) {
    std::string junk;
    // 7919 is odd, so the products run through all 256 byte values, line feeds and zero bytes
    // included, before repeating.
    for (int i = 0; i < 4096; ++i) junk.push_back(char((i * 7919) % 256));
    // The junk may add vertices of its own, so the first two texts name the triangle by negative
    // references, which hold whatever came before. The explicit length 16 keeps the bytes after
    // the embedded zero, where a plain C string would end.
    const std::string texts[] = {
        junk + "\n" + kTriangle + "f -3 -2 -1\n",
        std::string("v 0 0 0\0v 1 2 3\n", 16) + kTriangle + "f -3 -2 -1\n",
        std::string(kTriangle) + "f 1 2 3\n" + std::string(100000, 'v') + "\nf 1/ 2/ 3//\n",
    };
    for (const std::string& text : texts) {
        const MRObjModel m = MRReadObj(text);
        ASSERT_FALSE(m.faces.empty());
        EXPECT_LE(m.problems.size(), MRObjModel::kMaxProblems);
        for (const MRObjCorner& c : m.corners) {
            // Has to stop the test on failure, because the next line indexes the table with this
            // value.
            ASSERT_LT(c.v, m.vertices.size());
            EXPECT_FALSE(std::isnan(m.vertices[c.v][0]));
        }
    }
}

// Far more of every kind than fixed tables of ten thousand entries would hold.
TEST(ObjReader, LargeFileIsReadWhole) {
    // Must stay a multiple of three: the faces take the entries three at a time, and the checks
    // below expect kCount / 3 faces with the last one ending on the last entry.
    constexpr int kCount = 60000;
    std::string text;
    text.reserve(size_t(kCount) * 80);
    for (int i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        // Each entry carries its own number, so a shifted or overwritten table shows up in the
        // values and not just in the sizes.
        text += "v " + n + " -" + n + " 0.5\nvt 0." + n + " 1\nvn 0 0 " + n + "\n";
    }
    // References count from one: i runs 1, 4, ... 59998, and the last face names 59998, 59999 and
    // 60000.
    for (int i = 1; i + 2 <= kCount; i += 3) {
        const std::string a = std::to_string(i), b = std::to_string(i + 1),
                          c = std::to_string(i + 2);
        text += "f " + a + "/" + a + "/" + a + " " + b + "/" + b + "/" + b + " " + c + "/" + c +
                "/" + c + "\n";
    }
    const MRObjModel m = MRReadObj(text);
    EXPECT_EQ(m.vertices.size(), size_t(kCount));
    EXPECT_EQ(m.texCoords.size(), size_t(kCount));
    EXPECT_EQ(m.normals.size(), size_t(kCount));
    EXPECT_EQ(m.faces.size(), size_t(kCount / 3));
    EXPECT_EQ(m.badLines + m.badFaces, 0u);
    // The last face names the last entries of each table.
    const MRObjCorner last = m.corners.back();
    EXPECT_EQ(last.v, uint32_t(kCount - 1));
    // Exact comparison is sound here: whole numbers of this size and 0.5 are represented exactly
    // in a float.
    EXPECT_EQ(m.vertices[last.v], (MRObjVec3{float(kCount - 1), float(1 - kCount), 0.5f}));
    EXPECT_EQ(m.normals[last.vn][2], float(kCount - 1));
}

// Each test gets a fresh fixture, hence a folder of its own and a log capture already running
// before the test body opens a model.
class ModelFileTest : public testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        // Binary mode keeps the line endings as given, so the text can be compared byte for byte.
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    QTemporaryDir dir;
    mirelo::LogCapture log;
};

TEST_F(ModelFileTest, KeepsPathAndText) {
    const std::string text = std::string(kTriangle) + "f 1 2 3\n";
    const std::string path = write("tri.obj", text);
    const auto model = MR3DModel::initWithPath(path);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->path(), path);
    ASSERT_TRUE(model->modelDesc());
    EXPECT_EQ(*model->modelDesc(), text);
    EXPECT_EQ(model->obj().faces.size(), 1u);
    // A file read without trouble must log nothing at all.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ModelFileTest, UnreadableFileGivesAModelWithoutText) {
    for (const std::string& path :
         {dir.filePath("missing.obj").toStdString(), dir.path().toStdString(), std::string()}) {
        SCOPED_TRACE(path);
        const auto model = MR3DModel::initWithPath(path);
        // A failed read still yields an object that remembers its path. Callers therefore tell
        // failure by the absent modelDesc(), not by a null model.
        ASSERT_TRUE(model);
        EXPECT_EQ(model->path(), path);
        EXPECT_FALSE(model->modelDesc());
        EXPECT_TRUE(model->obj().faces.empty());
    }
}

TEST_F(ModelFileTest, LeftOutFacesAreLogged) {
    const std::string path = write("bad.obj", std::string(kTriangle) + "f 1 2 7\nv 1\nf 1 2 3\n");
    const auto model = MR3DModel::initWithPath(path);
    EXPECT_EQ(model->obj().faces.size(), 1u);
    EXPECT_TRUE(log.contains("1 unreadable lines, 1 faces left out"));
    EXPECT_TRUE(log.contains("line 4: face names a missing or unreadable vertex"));
    EXPECT_TRUE(log.contains("line 5: unreadable vertex"));
}

// The models the editor carries read whole.
TEST(ObjReaderResources, OurModelsReadCleanly) {
    // Built from the source folder compiled into the test, so the result does not depend on the
    // working directory.
    const std::filesystem::path folder =
        std::filesystem::path(MIRELO_TEST_SOURCE_DIR) / ".." / "resources" / "3D Models";
    int models = 0;
    // Takes every entry directly in the folder, whatever its extension: a file there that is not a
    // readable model with faces fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        const auto model = MR3DModel::initWithPath(entry.path().string());
        ASSERT_TRUE(model->modelDesc());
        EXPECT_FALSE(model->obj().faces.empty());
        EXPECT_EQ(model->obj().badLines + model->obj().badFaces, 0u);
        ++models;
    }
    // Without a lower bound an empty folder would pass, as the loop would check nothing. Adding
    // models needs no change here.
    EXPECT_GE(models, 3);
}

}  // namespace
