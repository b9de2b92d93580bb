// Reading sound: levels at times, rates, segments, mixing.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/AudioReader.h"
#include "platform/media/Movie.h"
#include "tests/support/RunProgram.h"

using namespace mirelo;
using namespace mirelo::media;
using namespace mirelo::testing;

namespace {

// The fixtures' sound: 0.05 * (tenth + 1) on the left, its negative on the right.
double levelAt(double seconds) {
    return 0.05 * (int(seconds * 10) + 1);
}

// Mean of the left channel over n frames read from the reader's position.
double meanLeft(AudioReader& reader, int n, int* got = nullptr) {
    std::vector<float> samples(size_t(n) * reader.channels());
    int read = reader.read(samples.data(), n);
    if (got) *got = read;
    double sum = 0;
    for (int i = 0; i < read; ++i) sum += samples[size_t(i) * reader.channels()];
    return read ? sum / read : 0;
}

class AudioReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath("tone.wav").toStdString();
        ASSERT_TRUE(writeSoundFile(path, 1.0));
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
    }
    QTemporaryDir dir;
    std::string path;
    Movie movie;
};

TEST_F(AudioReaderTest, LevelsAtTimesAndRates) {
    for (int rate : {48000, 44100, 22050}) {
        SCOPED_TRACE(rate);
        AudioReader reader(movie, rate, 2);
        ASSERT_EQ(reader.error(), MediaError::None);
        // Well inside each tenth of a second, away from the steps the resampler smooths.
        for (double at : {0.02, 0.33, 0.71, 0.52, 0.81}) {
            reader.seek(int64_t(std::lround(at * 600)));
            int skip = int(0.01 * rate);
            meanLeft(reader, skip);
            EXPECT_NEAR(meanLeft(reader, int(0.05 * rate)), levelAt(at + 0.03), 0.004) << at;
        }
        // The end: fewer frames, then none.
        reader.seek(570);
        int got = 0;
        meanLeft(reader, rate, &got);
        EXPECT_EQ(got, rate / 20);
        EXPECT_EQ(meanLeft(reader, 100, &got), 0);
        EXPECT_EQ(got, 0);
    }
}

TEST_F(AudioReaderTest, MonoMixAndStereoSides) {
    AudioReader stereo(movie, 48000, 2);
    std::vector<float> s(2 * 1000);
    stereo.seek(120);
    ASSERT_EQ(stereo.read(s.data(), 1000), 1000);
    EXPECT_NEAR(s[1000], 0.15, 0.003);
    EXPECT_NEAR(s[1001], -0.15, 0.003);
    AudioReader mono(movie, 48000, 1);
    mono.seek(120);
    EXPECT_NEAR(meanLeft(mono, 1000), 0.0, 0.003);  // left and right cancel
}

TEST_F(AudioReaderTest, SegmentsRatesGapsAndVolumes) {
    Movie edit(600);
    // 0.1 s of the source from 0.5 s, then 0.2 s of silence, then 0.4 s from 0 at double speed.
    ASSERT_EQ(edit.insertSegment(movie, 300, 60, 0), MediaError::None);
    ASSERT_EQ(edit.insertSegment(movie, 0, 480, 180), MediaError::None);
    ASSERT_EQ(edit.scaleSegment(180, 480, 240), MediaError::None);
    ASSERT_EQ(edit.durationValue(), 420);
    AudioReader reader(edit, 48000, 2);
    ASSERT_EQ(reader.error(), MediaError::None);
    reader.seek(6);
    EXPECT_NEAR(meanLeft(reader, 2400), levelAt(0.55), 0.004);
    reader.seek(90);
    EXPECT_NEAR(meanLeft(reader, 2400), 0.0, 1e-6);
    reader.seek(186);  // 0.31 s: source 0.02 s at double speed
    EXPECT_NEAR(meanLeft(reader, 1200), levelAt(0.03), 0.004);
    reader.seek(360);  // 0.6 s: source 0.6 s
    meanLeft(reader, 100);
    EXPECT_NEAR(meanLeft(reader, 1000), levelAt(0.62), 0.004);

    // Two sound tracks mix at their volumes.
    Movie mix(600);
    ASSERT_EQ(mix.insertSegment(movie, 0, 60, 0), MediaError::None);
    Track second = *movie.firstTrack(TrackKind::Sound);
    second.volume = 0.5;
    size_t index = mix.addTrack(second);
    mix.setTrackVolume(0, 2.0);
    EXPECT_EQ(mix.tracks()[index].volume, 0.5);
    AudioReader mixed(mix, 48000, 2);
    mixed.seek(12);
    EXPECT_NEAR(meanLeft(mixed, 1000), 2.0 * 0.05 + 0.5 * 0.05, 0.004);
}

TEST_F(AudioReaderTest, NoSoundAndBadFormats) {
    std::string mov = dir.filePath("silent.mov").toStdString();
    ASSERT_TRUE(writeColorMovie(mov));
    Movie silent;
    ASSERT_EQ(Movie::open(mov, silent), MediaError::None);
    AudioReader none(silent, 48000, 2);
    EXPECT_EQ(none.error(), MediaError::NoSound);
    std::vector<float> s(200, 1.0f);
    EXPECT_EQ(none.read(s.data(), 100), 0);
    for (int channels : {0, 3}) {
        AudioReader bad(movie, 48000, channels);
        EXPECT_EQ(bad.error(), MediaError::InvalidArgument);
        EXPECT_EQ(bad.read(s.data(), 10), 0);
    }
    AudioReader slow(movie, 100, 2);
    EXPECT_EQ(slow.error(), MediaError::InvalidArgument);

    // A movie with picture and sound: the sound of its frames.
    std::string both = dir.filePath("both.mov").toStdString();
    ColorMovieOptions o;
    o.withSound = true;
    ASSERT_TRUE(writeColorMovie(both, o));
    Movie withSound;
    ASSERT_EQ(Movie::open(both, withSound), MediaError::None);
    AudioReader reader(withSound, 48000, 2);
    reader.seek(270);
    meanLeft(reader, 240);
    EXPECT_NEAR(meanLeft(reader, 1000), levelAt(0.46), 0.004);
}

}  // namespace

namespace {

// The first channel of a file's sound as the ffmpeg tool decodes it at 48 kHz.
std::optional<std::vector<float>> ffmpegSound(const std::string& path) {
    const mirelo::test::ProgramRun run = mirelo::test::runProgram(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", QString::fromStdString(path), "-map", "0:a:0",
                   "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    if (!run.succeeded()) return std::nullopt;
    const QByteArray& bytes = run.out;
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace

// AAC starts with the encoder's priming, which the file tells players to skip: read from the
// start, the sound is the file's from its first sample, as ffmpeg decodes it, never the
// priming's fade-in.
TEST(AudioReaderPriming, CompressedSoundStartsWithItsFirstSampleLikeFfmpeg) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no ffmpeg tool";
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList codec;
    };
    const Case cases[] = {{"aac.m4a", {"-c:a", "aac", "-b:a", "192k"}},
                          {"aac.mov", {"-c:a", "aac", "-b:a", "192k"}},
                          {"mp3.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(c.name).toStdString();
        const mirelo::test::ProgramRun make = mirelo::test::runProgram(
            "ffmpeg",
            QStringList{"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=1"} +
                c.codec + QStringList{"-y", QString::fromStdString(path)},
            30000);
        ASSERT_TRUE(make.finished);
        if (make.exitCode != 0) {
            ADD_FAILURE() << make.err.toStdString();
            continue;
        }
        const auto expected = ffmpegSound(path);
        ASSERT_TRUE(expected && expected->size() > 4800);
        Movie movie;
        ASSERT_EQ(Movie::open(path, movie), MediaError::None);
        AudioReader reader(movie, 48000, 1);
        // From the start, and from half a second in (a seek lands between two frames).
        for (const size_t from : {size_t(0), size_t(24000)}) {
            reader.seek(int64_t(from) * movie.timeScale() / 48000);
            std::vector<float> got(4800);
            ASSERT_EQ(reader.read(got.data(), 4800), 4800);
            double worst = 0;
            size_t at = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (std::abs(got[i] - (*expected)[from + i]) > worst) {
                    worst = std::abs(got[i] - (*expected)[from + i]);
                    at = i;
                }
            EXPECT_LT(worst, 0.01) << "from " << from << ", sample " << at << ": " << got[at]
                                   << " instead of " << (*expected)[from + at];
        }
    }
}
