// The writer: header, integer and real forms, shared strings, classes, references, colours,
// and whole archives in memory and in files.

#include "ArchiveTestSupport.h"

#include "platform/archive/Archiver.h"
#include "platform/archive/Unarchiver.h"
#include "platform/foundation/Log.h"
#include "tests/support/RunProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace mirelo::archive;
using namespace archive_test;

namespace {

// The bytes one group adds after the header and its (new) one-letter type string.
template <class F>
std::string valueBytes(F&& encode) {
    // The value group must be the first one this coder writes. A later group could refer back to a
    // type string already in the stream, and the fixed prefix cut off below would then have
    // another length.
    Archiver coder;
    encode(coder);
    const auto& d = coder.data();
    // Skips the 16 header bytes and the 3 bytes of a new type string, which for 'i' are 84 01 69:
    // new string, length 1, the letter. encodeInt(42) thus leaves just 2A. A type string of two
    // letters or more would shift the cut.
    return toHex(std::vector<uint8_t>(d.begin() + 16 + 3, d.end()));
}

// The header is in the data before any group is encoded. The offset of 16 used by valueBytes and
// by the image test rests on that.
TEST(Archiver, StartsWithTheHeader) {
    Archiver coder;
    EXPECT_EQ(toHex(coder.data()), kHeader);
}

// The cases sit on both sides of the points where the form changes. Values from -110 to 127 take
// one byte. Tags lie just below that range, so -111, whose single byte would be 91, becomes 81 91
// FF. Tag 81 leads two little-endian bytes, 82 four and 87 eight: 300 is 0x012C, hence 81 2C 01.
// The two-byte form stops at -32767. The four-byte form is signed even for 'Q', so 2147483648
// needs eight bytes.
TEST(Archiver, IntegerForms) {
    struct Case {
        char type;
        int64_t value;
        const char* bytes;
    } cases[] = {
        {'i', 0, "00"},
        {'i', 42, "2A"},
        {'i', 127, "7F"},
        {'i', 128, "81 80 00"},
        {'i', 300, "81 2C 01"},
        {'i', -1, "FF"},
        {'i', -110, "92"},
        {'i', -111, "81 91 FF"},
        {'i', -128, "81 80 FF"},
        {'i', 1000, "81 E8 03"},
        {'i', -32767, "81 01 80"},
        {'i', -32768, "82 00 80 FF FF"},
        {'i', 32768, "82 00 80 00 00"},
        {'i', 70000, "82 70 11 01 00"},
        {'q', 1, "01"},
        {'q', -9000000000LL, "87 00 E6 8E E7 FD FF FF FF"},
        {'Q', 2147483647, "82 FF FF FF 7F"},
        {'Q', 2147483648LL, "87 00 00 00 80 00 00 00 00"},
        {'l', -5, "FB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The letter selects the encode call, and 'i' and 'l' are both narrowed to 32 bits, so
        // their cases must fit that range. A new letter needs its own branch: with nothing
        // encoded, valueBytes would start its cut beyond the end of the data.
        EXPECT_EQ(valueBytes([&](Archiver& a) {
                      if (c.type == 'i') a.encodeInt(int32_t(c.value));
                      if (c.type == 'l') a.encodeLong(int32_t(c.value));
                      if (c.type == 'q') a.encodeInt64(c.value);
                      if (c.type == 'Q') a.encodeUInt64(uint64_t(c.value));
                  }),
                  c.bytes);
    }
    // As an integer, -127 would need the two-byte form. A char is one plain byte, here equal to
    // the tag 81, so a reader must go by the type letter to tell the two apart.
    EXPECT_EQ(valueBytes([](Archiver& a) { a.encodeChar(-127); }), "81");  // raw, never a tag
}

// A real with a whole value that survives the trip through float and fits 32 bits is written in
// the integer forms: 826.0 is 0x033A, so 81 3A 03. Anything else is tag 83 and the raw
// little-endian bits, four bytes for a float and eight for a double. 21692800.0 is above 2^24 but
// a multiple of 128, so float holds it exactly and it stays an integer, while 3e9 is whole but too
// large for 32 bits.
TEST(Archiver, RealForms) {
    struct Case {
        bool isDouble;
        double value;
        const char* bytes;
    } cases[] = {
        {false, 0.0, "00"},
        {false, 1.0, "01"},
        {false, 0.5, "83 00 00 00 3F"},
        {false, 3.5, "83 00 00 60 40"},
        {true, 2.0, "02"},
        {true, 826.0, "81 3A 03"},
        {true, 21692800.0, "82 80 01 4B 01"},
        {true, 100.5, "83 00 00 00 00 00 20 59 40"},
        // Goes through a float on the way, so it cannot be written as an integer.
        {true, 16777217.0, "83 00 00 00 10 00 00 70 41"},
        {true, 3e9, "83 00 00 00 C0 0B 5A E6 41"},
        {true, std::numeric_limits<double>::infinity(), "83 00 00 00 00 00 00 F0 7F"},
        // Negative zero keeps its sign: written raw, not as the integer 0.
        {true, -0.0, "83 00 00 00 00 00 00 00 80"},
        {false, -0.0, "83 00 00 00 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The same number gives different bytes by width: -0.0 takes eight raw bytes as a double
        // and four as a float, which is why each case carries its type.
        EXPECT_EQ(valueBytes([&](Archiver& a) {
                      if (c.isDouble)
                          a.encodeDouble(c.value);
                      else
                          a.encodeFloat(float(c.value));
                  }),
                  c.bytes);
    }
}

// Records use a double as a container for a float and a second 32-bit word, so the bits matter and
// not the number. The patterns include NaNs and subnormals, which ordinary floating-point handling
// may quiet or flush to zero.
TEST(Archiver, DoubleBitsPassThroughExactly) {
    const uint64_t patterns[] = {
        packFloat(3.24f, 0),                               // the record version
        packFloat(30.0f, 576),                             // frame rate, project height above
        packFloat(floatFromBits(0x7FC12345), 0xDEADBEEF),  // quiet NaN with a payload
        packFloat(floatFromBits(0x7F800001), 1),           // signalling NaN
        packFloat(floatFromBits(0x00000001), 0x00000100),  // float subnormal, motion byte
        0x0000000000000001ULL,                             // double subnormal
        0x7FF0000000000001ULL,                             // signalling double NaN
        0xFFF8000000000000ULL,                             // negative quiet NaN
        0x8000000000000000ULL,                             // -0.0
        0x3FF0000000000000ULL,                             // 1.0 (written as the integer 1)
        0xC1E0000000000000ULL,                             // -2^31
    };
    Archiver coder;
    // The patterns are passed as integers from end to end. Loading a signalling NaN as a double
    // could set its quiet bit before the coder even saw it.
    for (uint64_t p : patterns) coder.encodeDoubleBits(p);
    Unarchiver reader(coder.data());
    // Compares integers because a NaN is unequal to itself as a double, and because 0.0 and -0.0
    // would compare equal although their bits differ.
    for (uint64_t p : patterns) EXPECT_EQ(reader.decodeDoubleBits(), p) << std::hex << p;
    // Matching values alone would not show surplus bytes after the last one.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.failed());
}

// The first argument of packFloat goes into the low 32 bits and the second, taken as a bare word,
// into the high ones. To store a float there, its bits must be passed: floatBits(576.0f) and plain
// 576 give different words.
TEST(Archiver, PackedFloatHalves) {
    const uint64_t bits = packFloat(25.0f, floatBits(576.0f));
    EXPECT_EQ(lowFloat(bits), 25.0f);
    EXPECT_EQ(floatFromBits(upperWord(bits)), 576.0f);
    // 25.0 is 1.5625 times 2^4, which is 0x41C80000 as a float. Finding it under the low mask pins
    // down which half holds the first argument.
    EXPECT_EQ(bits & 0xFFFFFFFFu, 0x41C80000u);
    EXPECT_EQ(packFloat(3.24f, 0), 0x404F5C29u);
}

TEST(Archiver, SharedStringsAndClassesAreWrittenOnce) {
    // Example 4 of the format notes: the same string object twice in an array.
    auto hi = String::make("hi");
    // Immutable selects the class name NSArray. The default would write NSMutableArray with
    // NSArray as its superclass, as the next test shows.
    Array array({hi, hi}, Mutability::Immutable);
    // Strings and objects are numbered apart, both from 0, and a reference byte is 92 plus the
    // number. The type string "@" is string 0, so 92. Among objects the array is 0, its class 1,
    // NSObject 2 and "hi" 3. The superclass of NSString is therefore 94 and the second "hi" is 95.
    // Class entries use up object numbers too, so writing them in another order changes later
    // references.
    EXPECT_EQ(toHex(archivedDataWithRootObject(array)),
              toHex(hex(kHeader + "84 01 40 84 84 84 07 4E 53 41 72 72 61 79 00 84"
                                  "84 08 4E 53 4F 62 6A 65 63 74 00 85 84 01 69 02"
                                  "92 84 84 84 08 4E 53 53 74 72 69 6E 67 01 94 84"
                                  "01 2B 02 68 69 86 92 95 86")));
}

TEST(Archiver, ArrayOfStringAndNumberMatchesTheFormatExample) {
    // Example 1 of the format notes.
    Array array({String::make("abc"), Number::fromInt(42)});
    // No mutability is given, so the array is written as NSMutableArray and the class chain has
    // one more link; NSObject is now object 3, or 95. The number stores its type as a C string: 84
    // opens a new one whose text is 96, a reference to string 4, the "i" already written for the
    // element count. The next 96 is the same "i" as type string, and 2A is 42. The two closing 86
    // end the number and the array.
    EXPECT_EQ(toHex(archivedDataWithRootObject(array)),
              toHex(hex("04 0B 73 74 72 65 61 6D 74 79 70 65 64 81 E8 03"
                        "84 01 40 84 84 84 0E 4E 53 4D 75 74 61 62 6C 65"
                        "41 72 72 61 79 00 84 84 07 4E 53 41 72 72 61 79"
                        "00 84 84 08 4E 53 4F 62 6A 65 63 74 00 85 84 01"
                        "69 02 92 84 84 84 08 4E 53 53 74 72 69 6E 67 01"
                        "95 84 01 2B 03 61 62 63 86 92 84 84 84 08 4E 53"
                        "4E 75 6D 62 65 72 00 84 84 07 4E 53 56 61 6C 75"
                        "65 00 95 84 01 2A 84 96 96 2A 86 86")));
}

TEST(Archiver, BlueKeyColourIsCalibratedRGB) {
    // After the class chain comes a 'c' group holding 01, the calibrated RGB kind, then one "ffff"
    // group with red, green, blue and alpha. Whole components shrink to one byte each, so opaque
    // blue is 00 00 01 01.
    EXPECT_EQ(toHex(archivedDataWithRootObject(*Color::blueColor())),
              toHex(hex(kHeader + "84 01 40 84 84 84 07 4E 53 43 6F 6C 6F 72 00 84"
                                  "84 08 4E 53 4F 62 6A 65 63 74 00 85 84 01 63 01"
                                  "84 04 66 66 66 66 00 00 01 01 86")));
    // Half-transparent blue: alpha in the raw single form.
    const auto half = archivedDataWithRootObject(*Color::calibratedRGB(0, 0, 1, 0.5f));
    // The last nine bytes are three one-byte components, the five-byte alpha and the end mark 86.
    // 0.5 is 0x3F000000, stored low byte first after tag 83.
    EXPECT_EQ(toHex(std::vector<uint8_t>(half.end() - 9, half.end())),
              "00 00 01 83 00 00 00 3F 86");
}

// The kinds differ in component count: two for white, five for CMYK, alpha included. A count mixed
// up between writer and reader would also misplace whatever follows it in the stream.
TEST(Archiver, ColoursOfEveryKindReadBack) {
    Array colours(
        {Color::blueColor(),
         std::make_shared<Color>(Color::Kind::DeviceWhite, std::vector<float>{0.25f, 1.0f}),
         std::make_shared<Color>(Color::Kind::DeviceCMYK,
                                 std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 1.0f}),
         Color::named("System", "textColor",
                      std::make_shared<Color>(Color::Kind::CalibratedWhite,
                                              std::vector<float>{0.0f, 1.0f}))});
    auto back = std::dynamic_pointer_cast<Array>(
        unarchiveObjectWithData(archivedDataWithRootObject(colours)));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        auto a = std::dynamic_pointer_cast<Color>(colours.items[i]);
        auto b = std::dynamic_pointer_cast<Color>(back->items[i]);
        ASSERT_TRUE(b) << i;
        EXPECT_EQ(a->kind(), b->kind());
        // Exact equality is right even for 0.1f or 0.3f, since such fractions travel as raw bits.
        EXPECT_EQ(a->components(), b->components());
        EXPECT_EQ(a->rgba(), b->rgba());
    }
    auto named = std::dynamic_pointer_cast<Color>(back->items[3]);
    EXPECT_EQ(named->catalogName(), "System");
    EXPECT_EQ(named->colorName(), "textColor");
    // A named colour takes its RGBA from the fallback colour given with it. White 0 with alpha 1
    // spreads to black, 0 0 0 1.
    EXPECT_EQ(named->rgba(), (std::array<float, 4>{0, 0, 0, 1}));
}

// Built by appending: GCC 12 misreports "literal" + std::string at -O2 (-Wrestrict).
static std::string numberedName(int i) {
    std::string name = "s";
    name += std::to_string(i);
    return name;
}

// Entry n is written as the integer n - 110. Entry 109 gives -1, or FF, and 110 gives 00; 237
// gives 127, the last one-byte value, and 238 gives 128, which needs 81 80 00. The array and the
// classes take entries as well, so 300 strings reach well past the last edge.
TEST(Archiver, ReferencesAcrossTheOneAndTwoByteForms) {
    // 300 strings, then the same 300 again as references: entry numbers cross 109, 110, 237, 238.
    std::vector<ObjectPtr> items;
    for (int i = 0; i < 300; ++i) items.push_back(String::make(numberedName(i)));
    // Pushes the same pointers, not equal copies. Sharing goes by object identity, so fresh
    // strings with the same text would not exercise the references.
    for (int i = 0; i < 300; ++i) items.push_back(items[size_t(i)]);
    Array array(items);
    const auto bytes = archivedDataWithRootObject(array);
    auto back = std::dynamic_pointer_cast<Array>(unarchiveObjectWithData(bytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->items.size(), 600u);
    for (int i = 0; i < 300; ++i) {
        auto s = std::dynamic_pointer_cast<String>(back->items[size_t(i)]);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->text(), numberedName(i));
        EXPECT_EQ(back->items[size_t(i)], back->items[size_t(i) + 300]);  // the same object
    }
}

// The group still appears, with its type string "@", and only the value is 85 for nil. A reader
// thus finds the expected number of groups.
TEST(Archiver, ImagesAndUnknownObjectsAreWrittenAsNil) {
    auto cls = std::make_shared<ClassInfo>(ClassInfo{"NSImage", 0, nullptr});
    Image image(cls, {});
    Archiver coder;
    coder.encodeObject(&image);
    EXPECT_EQ(toHex(std::vector<uint8_t>(coder.data().begin() + 16, coder.data().end())),
              "84 01 40 85");
}

TEST(Archiver, ConvenienceStringAndArrayGroups) {
    auto a = String::make("a");
    // The null in the middle must keep its place as an element, and the repeated string must come
    // back as one object on both sides of it.
    std::vector<ObjectPtr> children{a, nullptr, a};
    Archiver coder;
    coder.encodeString("path");
    // An absent string is a value of its own and reads back as nullopt, distinct from an empty
    // text.
    coder.encodeString(std::nullopt);
    coder.encodeArray(children);
    Unarchiver reader(coder.data());
    EXPECT_EQ(reader.decodeString(), "path");
    EXPECT_EQ(reader.decodeString(), std::nullopt);
    auto arr = reader.decodeObjectOf<Array>();
    ASSERT_TRUE(arr);
    ASSERT_EQ(arr->items.size(), 3u);
    // encodeArray is given a plain vector with no mutability of its own; what it writes is a
    // mutable array.
    EXPECT_EQ(arr->mutability(), Mutability::Mutable);
    EXPECT_EQ(arr->items[1], nullptr);
    EXPECT_EQ(arr->items[0], arr->items[2]);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.failed());
}

TEST(ArchiveFiles, WriteAtomicallyAndReadBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("data").toStdString();
    Array first({String::make("one")});
    ASSERT_TRUE(archiveRootObjectToFile(first, path));
    Array second({String::make("two"), Number::fromInt(2)});
    // The second save meets an existing file and has to replace it completely.
    ASSERT_TRUE(archiveRootObjectToFile(second, path));
    auto back = std::dynamic_pointer_cast<Array>(unarchiveObjectWithFile(path));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->items.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<String>(back->items[0])->text(), "two");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(ArchiveFiles, FailuresAreReportedAndLeaveTheOldFile) {
    QTemporaryDir dir;
    // Set up before the failing calls, so that their messages are captured for the checks.
    mirelo::LogCapture log;
    EXPECT_FALSE(archiveRootObjectToFile(Null(), dir.filePath("missing/data").toStdString()));
    EXPECT_TRUE(log.contains("archive: cannot write"));
    EXPECT_EQ(unarchiveObjectWithFile(dir.filePath("nothing").toStdString()), nullptr);
    EXPECT_TRUE(log.contains("archive: cannot open"));

    // A folder that can no longer be written to keeps the previous file intact.
    const QString sub = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkdir(sub));
    const std::string path = (sub + "/data").toStdString();
    ASSERT_TRUE(archiveRootObjectToFile(String("kept"), path));
    // Without write permission on the folder no temporary can be created beside the file, and the
    // save has to fail before it reaches the old data.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner);
    const bool wrote = archiveRootObjectToFile(String("lost"), path);
    // Restored before any assertion can leave the test, since a folder without write permission
    // would also keep the temporary directory from being cleared away.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!wrote) {  // (running as root would allow the write)
        auto s = std::dynamic_pointer_cast<String>(unarchiveObjectWithFile(path));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->text(), "kept");
    }
}

// Run as its own process by the test below: a long save of the file named in MIRELO_SAVE_AT.
TEST(ArchiveFilesSaver, Helper) {
    // In an ordinary run of all tests the variable is unset and this one skips itself.
    const QByteArray path = qgetenv("MIRELO_SAVE_AT");
    if (path.isEmpty()) GTEST_SKIP() << "run by another test";
    // 256 MiB, enough that the write usually lasts long enough to be stopped midway.
    const std::vector<uint8_t> bytes(size_t(256) << 20, 0x5a);
    std::printf("saving\n");
    // Output to a pipe is buffered, so without the flush the waiting parent might not see the line
    // until the save had ended.
    std::fflush(stdout);
    writeFileAtomically(path.toStdString(), bytes);
}

namespace fs = std::filesystem;

// Names that start with ".data." count, whatever follows. Errors go to ec and end the loop,
// because entries can come and go while another process saves in the folder.
std::vector<std::string> temporariesOf(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(".data.", 0) == 0)
            found.push_back(it->path().filename().string());
    return found;
}

// Whether another process holds the lock on the file.
bool lockedElsewhere(const fs::path& file) {
    // A flock belongs to the open file description, so opening the file anew makes this attempt
    // compete with the holder's lock.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB returns at once instead of waiting for the holder. errno is read here because the
    // close that follows may change it; if the lock was obtained, that close releases it again.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A write killed midway leaves its temporary beside the file; the cleaner removes it, and only
// it: never the temporary of a write that still runs in another process, never names of other
// patterns, links or folders.
TEST(ArchiveFiles, TemporariesOfKilledWritesGoThoseOfRunningOnesStay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = dir.path().toStdString();
    const std::string path = (folder / "data").string();
    ASSERT_TRUE(archiveRootObjectToFile(String("saved"), path));
    // Gives an empty text when the file cannot be read, so a lost file shows up as a failed
    // comparison and not as a null access.
    const auto saved = [&] {
        auto s = std::dynamic_pointer_cast<String>(unarchiveObjectWithFile(path));
        return s ? s->text() : std::string();
    };

    // A save in another process caught while it writes (stopped there), then killed.
    std::string running;
    for (int attempt = 0; attempt < 5 && running.empty(); ++attempt) {
        ::setenv("MIRELO_SAVE_AT", path.c_str(), 1);
        // Starts this same test binary, limited to the helper. The variable is set just around the
        // start, so the child inherits it and later code in this process does not see it.
        mirelo::test::SpawnedProgram saver(QCoreApplication::applicationFilePath(),
                                           {"--gtest_filter=ArchiveFilesSaver.Helper"});
        ::unsetenv("MIRELO_SAVE_AT");
        ASSERT_GT(saver.pid(), 0);
        ASSERT_TRUE(saver.waitForOutput(60000));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> seen;
        // Polls every 200 microseconds for the temporary to appear; the deadline keeps a save that
        // fails early from hanging the test.
        while ((seen = temporariesOf(folder)).empty() &&
               std::chrono::steady_clock::now() < deadline)
            QThread::usleep(200);
        ::kill(saver.pid(), SIGSTOP);
        // Looks again after the stop: if the list changed, the save had moved on before the signal
        // took effect, and the attempt is repeated.
        if (temporariesOf(folder) != seen || seen.size() != 1) continue;  // it ended first
        // Stopped between making its temporary and locking it (a busy machine stops it there
        // now and then): the cleaner may take that one, and the write would make another.
        if (!lockedElsewhere(folder / seen.front())) continue;
        running = seen.front();
        // A stopped process keeps its descriptors and with them its lock, so the cleaner must
        // count nothing removed.
        EXPECT_EQ(removeStaleTemporaries(path), 0);
        EXPECT_TRUE(fs::exists(folder / running)) << "a running save lost its file";
        saver.kill();
        // The end of the process releases the lock, and the same file now counts as stale. Only
        // the lock has changed between the two calls.
        EXPECT_EQ(removeStaleTemporaries(path), 1);
        EXPECT_FALSE(fs::exists(folder / running));
    }
    ASSERT_FALSE(running.empty()) << "no save was caught while it wrote";
    // The save was killed before its temporary could take the place of the target, so the first
    // content is still there.
    EXPECT_EQ(saved(), "saved");

    // Stale ones made by hand, as a kill leaves them, and names of others.
    for (const char* name : {".data.Stale1", ".data.a0B9zZ"}) std::ofstream(folder / name) << "x";
    // Each name misses the pattern in one way: a suffix of three or seven characters instead of
    // six, a hyphen in it, no leading dot, another base name, or an added extension.
    const char* others[] = {".data.abc",   ".data.ABCDEFG", ".data.AB-D12",
                            "data.ABCDEF", ".other.ABCDEF", ".data.ABCDEF.txt"};
    for (const char* name : others) std::ofstream(folder / name) << "x";
    // "Folder" and "Link12" are valid six-character suffixes, so the names match and only the kind
    // of entry protects these two.
    fs::create_directory(folder / ".data.Folder");
    std::ofstream(folder / "target") << "x";
    fs::create_symlink(folder / "target", folder / ".data.Link12");
    // Exactly the two regular files made above; a higher count would mean that a link, a folder or
    // another name was taken.
    EXPECT_EQ(removeStaleTemporaries(path), 2);
    for (const char* name : {".data.Stale1", ".data.a0B9zZ"})
        EXPECT_FALSE(fs::exists(folder / name));
    for (const char* name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder / ".data.Folder"));
    EXPECT_TRUE(fs::is_symlink(folder / ".data.Link12"));
    // The link itself and the file it points to are checked apart, since a removal that followed
    // links would take the target.
    EXPECT_TRUE(fs::exists(folder / "target"));
    EXPECT_EQ(saved(), "saved");
}

}  // namespace
