// Files from outside that must be refused quickly and cleanly: reference movies with numbers
// out of range, FIFOs and other special files, pictures declaring a huge size, and temporary
// files of killed writers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "MediaFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/media/AtomicFile.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/MovieFileWriter.h"
#include "platform/media/ReferenceMovieFile.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;
namespace fs = std::filesystem;

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A little-endian TIFF of a header and one directory declaring an RGB picture of width by
// height whose single strip holds only a few bytes: what a damaged or hostile file looks like.
std::string tiffDeclaring(uint32_t width, uint32_t height) {
    std::string out = std::string("II*\0", 4);
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(8);  // the directory follows the header
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {
        {256, 4, 1, width},   // ImageWidth
        {257, 4, 1, height},  // ImageLength
        {258, 3, 1, 8},       // BitsPerSample
        {259, 3, 1, 1},       // Compression: none
        {262, 3, 1, 2},       // Photometric: RGB
        {273, 4, 1, 0},       // StripOffsets (filled in below)
        {277, 3, 1, 3},       // SamplesPerPixel
        {278, 4, 1, height},  // RowsPerStrip
        {279, 4, 1, 16},      // StripByteCounts
        {284, 3, 1, 1},       // PlanarConfiguration: chunky
    };
    const uint32_t dataOffset = 8 + 2 + sizeof entries / sizeof entries[0] * 12 + 4;
    u16(sizeof entries / sizeof entries[0]);
    for (auto e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        if (e.tag == 273) e.value = dataOffset;
        if (e.type == 3) {
            u16(static_cast<uint16_t>(e.value));
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);  // no further directory
    out.append(16, '\x7f');
    return out;
}

class OutsideInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        source = folder + "/source.mov";
        ASSERT_TRUE(writeColorMovie(source));
    }
    std::string path(const char* name) const { return folder + "/" + name; }

    QTemporaryDir dir;
    std::string folder, source;
};

struct ReferenceCase {
    const char* name;
    std::string body;  // the lines between the magic line and "end"
    bool accepted;
};

}  // namespace

TEST_F(OutsideInput, ReferenceMoviesWithNumbersOutOfRangeAreRefusedWithALogLine) {
    const std::string src = source;
    const ReferenceCase cases[] = {
        {"two gaps whose sum overflows", "track picture 1 64 48\ngap 9223372036854775807\ngap 1\n",
         false},
        {"source start at the largest 64-bit value",
         "track picture 1 64 48\nsegment 9223372036854775807 600 600 1 " + src + "\n", false},
        {"time scale 1, a huge duration at rate 1e6",
         "timescale 1\ntrack picture 1 64 48\nsegment 0 600 10000000000000 1000000 " + src + "\n",
         false},
        {"rate beyond the largest", "track picture 1 64 48\nsegment 0 600 600 1e7 " + src + "\n",
         false},
        {"rate too small", "track picture 1 64 48\nsegment 0 600 600 1e-300 " + src + "\n", false},
        {"a path with a NUL inside",
         "track picture 1 64 48\nsegment 0 600 600 1 " + src + std::string("\0.txt", 5) + "\n",
         false},
        {"a 2147483647-square frame", "track picture 1 2147483647 2147483647\n", false},
        {"a frame a pixel too wide", "track picture 1 16385 48\n", false},
        {"a huge volume", "track sound 1e300\n", false},
        {"a time scale after a track", "track sound 1\ntimescale 1\n", false},
        {"at the limits",
         "timescale 1\ntrack picture 128 16384 16384\ngap 99999999\n"
         "segment 60000000000 600 1 1000000 " +
             src + "\n",
         true},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "MIRELO-REFMOVIE 1\n" + c.body + "end\n";
        reference_file::Contents contents;
        std::string why;
        EXPECT_EQ(reference_file::parse(text, contents, &why) == MediaError::None, c.accepted)
            << why;

        const std::string file = path("reference.mov");
        writeBytes(file, text);
        LogCapture log;
        Movie movie;
        const MediaError error = Movie::open(file, movie);
        if (!c.accepted) {
            EXPECT_EQ(error, MediaError::Unreadable);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.contains("refused"));
            continue;
        }
        ASSERT_EQ(error, MediaError::None);
        // The decoder's source time for the far end stays in range (UBSan would say otherwise).
        FrameDecoder decoder(movie);
        std::vector<uint8_t> pixels(16 * 16 * 4);
        FrameBuffer buffer{pixels.data(), 16, 16, 64, PixelFormat::ARGB};
        for (int64_t t : {int64_t(0), movie.durationValue() - 1, movie.durationValue()})
            decoder.drawFrame(t, buffer, {0, 0, 16, 16});
    }
}

TEST_F(OutsideInput, SpecialFilesAreRefusedAtOnce) {
    // Opening a FIFO without a writer blocks in open(2): each case would hang the test.
    const std::string fifo = path("picture.tiff");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = path("sound.wav");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& special : {fifo, socketPath, std::string("/dev/zero")}) {
        SCOPED_TRACE(special);
        LogCapture log;
        Movie movie;
        EXPECT_EQ(Movie::open(special, movie), MediaError::Unreadable);
        EXPECT_TRUE(log.contains("not a regular file"));
    }

    // A reference movie whose source is a FIFO, and a link to a FIFO.
    const std::string reference = path("reference.mov");
    writeBytes(reference,
               "MIRELO-REFMOVIE 1\ntrack picture 1 64 48\nsegment 0 600 600 1 " + fifo + "\nend\n");
    Movie movie;
    EXPECT_EQ(Movie::open(reference, movie), MediaError::Unresolvable);
    const std::string link = path("link.mov");
    fs::create_symlink(fifo, link);
    EXPECT_EQ(Movie::open(link, movie), MediaError::Unreadable);
    // A decoder of a movie whose source became a FIFO after it was opened.
    Movie good;
    ASSERT_EQ(Movie::open(source, good), MediaError::None);
    fs::remove(source);
    ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
    FrameDecoder decoder(good);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    FrameBuffer buffer{pixels.data(), 16, 16, 64, PixelFormat::ARGB};
    EXPECT_NE(decoder.drawFrame(0, buffer, {0, 0, 16, 16}), MediaError::None);
    close(listener);
}

TEST_F(OutsideInput, PicturesDeclaringAHugeSizeAreRefusedBeforeDecoding) {
    struct Case {
        const char* name;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"20000 by 13000", 20000, 13000},
        {"a side over the limit", 16385, 16},
        {"too many pixels in all", 16384, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("huge.tiff");
        const std::string bytes = tiffDeclaring(c.width, c.height);
        EXPECT_LT(bytes.size(), 220u);
        writeBytes(file, bytes);
        const long before = peakResidentKb();
        LogCapture log;
        Movie movie;
        EXPECT_EQ(Movie::open(file, movie), MediaError::Unreadable);
        EXPECT_EQ(log.lines().size(), 1u);
        // Decoding the declared picture would touch about a gigabyte.
        EXPECT_LT(peakResidentKb() - before, 100 * 1024);
    }
    // The same kind of file at a sane size still opens.
    const std::string small = path("small.tiff");
    writeBytes(small, tiffDeclaring(4, 2));
    Movie movie;
    ASSERT_EQ(Movie::open(small, movie), MediaError::None);
    EXPECT_EQ(movie.kind(), MovieKind::Still);
    EXPECT_EQ(movie.naturalWidth(), 4);
}

TEST_F(OutsideInput, AKilledWriterLeavesNothingBehindAfterTheNextWrite) {
    const std::string target = path("movie.mov");
    for (AtomicFile::Temporary kind :
         {AtomicFile::Temporary::Unnamed, AtomicFile::Temporary::Named}) {
        SCOPED_TRACE(kind == AtomicFile::Temporary::Named ? "named" : "unnamed");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFile file(target, kind);
            const bool wrote = file.isOpen() && file.write(std::string(4096, 'x'));
            char c = wrote ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            pause();  // killed here, in the middle of its write
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(c, 'y');
        // While its writer lives, a named temporary file stays whatever else is written there.
        if (kind == AtomicFile::Temporary::Named) {
            AtomicFile::removeStaleTemporaries(folder);
            EXPECT_EQ(namesIn(folder).size(), 2u);  // the source and the temporary file
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        reference_file::Contents contents;
        ASSERT_EQ(reference_file::write(target, contents), MediaError::None);
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.mov", "movie.mov"}));
        fs::remove(target);
    }
}

TEST_F(OutsideInput, MovieWritesGoThroughAnUnnamedFileAndAreComplete) {
    const std::string target = path("written.mov");
    VideoSettings video;
    video.width = 32;
    video.height = 16;
    auto writer = MovieFileWriter::create(target, &video, nullptr);
    ASSERT_TRUE(writer);
    // Nothing of the file shows in the folder while it is written.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.mov"}));
    std::vector<uint8_t> pixels(32 * 16 * 4, 0xFF);
    FrameBuffer frame{pixels.data(), 32, 16, 32 * 4, PixelFormat::ARGB};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(writer->writeFrame(frame), MediaError::None);
    ASSERT_EQ(writer->finish(), MediaError::None);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.mov", "written.mov"}));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    Movie movie;
    ASSERT_EQ(Movie::open(target, movie), MediaError::None);
    EXPECT_EQ(movie.naturalWidth(), 32);
}
