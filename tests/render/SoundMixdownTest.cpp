// The export's sound mix-down: sound clips of real sound files laid out, decoded, resampled
// and mixed; sample values of constant-level fixtures checked where each clip should be heard.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieFileWriter.h"
#include "render/MRSoundMixdown.h"

namespace {

// The main fixture is written at the mixer's own rate, so a time in seconds turns into the same
// frame number in the file and in the mix. The 44.1 kHz file in the first test is written at a
// rate of its own to bring in the resampler.
constexpr int kRate = MRSoundMixdown::kSampleRate;

// Second k of the level fixture holds the constant level 0.1 x (k + 1) on the left and its
// negative on the right.
float levelOfSecond(int k) {
    // A different level for each second lets one sample tell which second of the file is playing:
    // 0.3 can only be second 2.
    return 0.1f * float(k + 1);
}

// Writes one second per call. The buffer holds interleaved left and right floats, so it has
// sampleRate x 2 entries, while writeAudio is given the count in frames. A failure to create,
// write or finish returns false, so callers must assert the result before using the file.
bool writeLevels(const std::string& path, int sampleRate, int seconds) {
    using namespace mirelo::media;
    AudioSettings audio;
    audio.sampleRate = sampleRate;
    auto writer = MovieFileWriter::create(path, nullptr, &audio);
    if (!writer) return false;
    std::vector<float> second(size_t(sampleRate) * 2);
    for (int k = 0; k < seconds; ++k) {
        for (size_t i = 0; i < second.size(); i += 2) {
            second[i] = levelOfSecond(k);
            second[i + 1] = -levelOfSecond(k);
        }
        if (writer->writeAudio(second.data(), sampleRate) != MediaError::None) return false;
    }
    return writer->finish() == MediaError::None;
}

// Gives each test a six-second level file and three empty tracks. A test puts clips on the tracks,
// mixes them with MRSoundMixdown, then looks up single moments with at(). The tests depend on the
// order of the tracks: index 0 is video, 1 and 2 are audio.
class SoundMixdown : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        levels = dir.filePath("levels.wav").toStdString();
        ASSERT_TRUE(writeLevels(levels, kRate, 6));
        tracks = {MRTrack::initWithType(MRTrackTypeVideo), MRTrack::initWithType(MRTrackTypeAudio),
                  MRTrack::initWithType(MRTrackTypeAudio)};
    }

    // A clip of `kind` on the file at path.
    std::shared_ptr<MRClip> clipOn(const std::string& path, int16_t kind, double start,
                                   double in = -1, double out = -1, double rate = 1,
                                   int32_t volume = 100) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
        EXPECT_TRUE(clip && clip->movie());
        clip->setType(kind);
        clip->setStartPt(start);
        clip->setInPt(in);
        clip->setOutPt(out);
        clip->setRate(rate);
        clip->setVolume(volume);
        return clip;
    }

    // The left channel of the mix at a time (right must be its negative).
    static float at(const std::vector<float>& mix, double seconds) {
        // Rounds to the nearest frame, then picks its left sample from the interleaved pairs.
        // EXPECT_LT records a failure but does not stop, so the return below it keeps the read
        // inside the vector; NAN then fails the caller's comparison as well.
        const size_t frame = size_t(std::llround(seconds * kRate));
        EXPECT_LT(frame * 2 + 1, mix.size());
        if (frame * 2 + 1 >= mix.size()) return NAN;
        EXPECT_FLOAT_EQ(mix[frame * 2 + 1], -mix[frame * 2]) << "at " << seconds;
        return mix[frame * 2];
    }

    // Declared first and so destroyed last: the tracks and their clips are released before the
    // directory and its files are deleted.
    QTemporaryDir dir;
    std::string levels;
    MRTracksArray tracks;
    mirelo::LogCapture log;
};

}  // namespace

TEST_F(SoundMixdown, ClipsAreHeardAtTheirPlaceVolumeRateAndInAndOutPoints) {
    const std::string levels44 = dir.filePath("levels44.wav").toStdString();
    ASSERT_TRUE(writeLevels(levels44, 44100, 6));
    struct Probe {
        double seconds;
        float level;  // 0 for silence
    };
    struct Case {
        const char* name;
        std::string path;
        double start, in, out, rate;
        int32_t volume;
        float gain;
        std::vector<Probe> probes;
        float tolerance;
    };
    // A volume becomes a whole number of 256ths, the floor of volume x 2.55: 100 gives 255, and 50
    // gives 127 from 127.5. Full volume is therefore slightly below unity gain.
    const float full = 255.0f / 256, half = 127.0f / 256;
    // A probe at time t hears media second in + (t - start) x rate. For seconds 2 to 5 at rate 2
    // from 1.0, the probe at 1.25 hears 2 + 0.25 x 2 = 2.5, level 0.3; the three media seconds
    // last 1.5 s, so 2.6 is silent. In and out points of -1 play the whole movie. Probes stay
    // clear of the moments where the level changes, and resampled sound gets a wider tolerance.
    const Case cases[] = {
        {"whole movie at volume 100",
         levels,
         0.5,
         -1,
         -1,
         1,
         100,
         full,
         {{0.25, 0},
          {1.0, levelOfSecond(0)},
          {3.0, levelOfSecond(2)},
          {6.25, levelOfSecond(5)},
          {6.75, 0}},
         1e-4f},
        {"volume 50",
         levels,
         0,
         -1,
         -1,
         1,
         50,
         half,
         {{1.5, levelOfSecond(1)}, {5.5, levelOfSecond(5)}},
         1e-4f},
        {"seconds 2 to 5 at rate 2",
         levels,
         1.0,
         2.0,
         5.0,
         2,
         100,
         full,
         {{0.9, 0},
          {1.25, levelOfSecond(2)},
          {1.75, levelOfSecond(3)},
          {2.25, levelOfSecond(4)},
          {2.6, 0}},
         1e-4f},
        {"second 1 to 2 at rate 0.5",
         levels,
         0,
         1.0,
         2.0,
         0.5,
         100,
         full,
         {{0.5, levelOfSecond(1)}, {1.9, levelOfSecond(1)}, {2.1, 0}},
         1e-4f},
        {"44.1 kHz sound resampled",
         levels44,
         0,
         -1,
         -1,
         1,
         100,
         full,
         {{0.5, levelOfSecond(0)}, {4.5, levelOfSecond(4)}, {6.5, 0}},
         1e-3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new track list for each case, since clips left from an earlier case would add to the
        // mix.
        MRTracksArray composition = {MRTrack::initWithType(MRTrackTypeAudio)};
        composition[0]->addClip(
            clipOn(c.path, MRClipTypeAudio, c.start, c.in, c.out, c.rate, c.volume));
        // Seven seconds outlast the latest clip end, 6.5, so the silence after each clip can be
        // probed too.
        MRSoundMixdown mixdown(composition, 7.0);
        EXPECT_EQ(mixdown.totalFrames(), size_t(7 * kRate));
        const std::vector<float> mix = mixdown.readAll();
        ASSERT_EQ(mix.size(), size_t(7 * kRate * 2));
        // Asked after readAll, because a file that cannot be read may only be found while mixing.
        EXPECT_TRUE(mixdown.ok()) << mixdown.error();
        for (const Probe& p : c.probes)
            EXPECT_NEAR(at(mix, p.seconds), p.level * c.gain, c.tolerance) << "at " << p.seconds;
    }
}

TEST_F(SoundMixdown, LengthIsTheCompositionsAndClipsAddUp) {
    tracks[1]->addClip(clipOn(levels, MRClipTypeAudio, 0, -1, -1, 1, 50));
    tracks[2]->addClip(clipOn(levels, MRClipTypeAudio, 2.0, 0.0, 1.0, 1, 100));
    // One length beyond both clips, one that cuts them off in the middle, and an empty
    // composition, which must give an empty mix.
    for (double seconds : {12.4, 2.5, 0.0}) {
        SCOPED_TRACE(seconds);
        MRSoundMixdown mixdown(tracks, seconds);
        const std::vector<float> mix = mixdown.readAll();
        EXPECT_EQ(mix.size(), size_t(std::llround(seconds * kRate)) * 2);
        // A mix of 2.5 s ends just before the frame at 2.5, so there is nothing to probe there.
        if (seconds <= 2.5) continue;
        // Second 2 of the first clip under second 0 of the second.
        EXPECT_NEAR(at(mix, 2.5), levelOfSecond(2) * 127 / 256 + levelOfSecond(0) * 255 / 256,
                    1e-4);
        if (seconds > 6.5) {
            // The first clip ends at 6.0; the rest of the 12.4 s must be exact silence.
            EXPECT_EQ(at(mix, 6.5), 0.0f);
        }
    }
}

TEST_F(SoundMixdown, VideoClipsBringNoSound) {
    tracks[0]->addClip(clipOn(levels, MRClipTypeVideo, 0));
    // A video clip on an audio track: the clip's type decides whether it is heard, not the
    // track's.
    tracks[1]->addClip(clipOn(levels, MRClipTypeVideo, 0));
    MRSoundMixdown mixdown(tracks, 3.0);
    EXPECT_TRUE(MRSoundMixdown::piecesOf(*tracks[1]->clipAtIndex(0)).empty());
    const std::vector<float> mix = mixdown.readAll();
    ASSERT_EQ(mix.size(), size_t(3 * kRate * 2));
    // ASSERT stops at the first sample that is not zero instead of reporting thousands.
    for (float s : mix) ASSERT_EQ(s, 0.0f);
    EXPECT_TRUE(mixdown.ok());
}

TEST_F(SoundMixdown, KeyframedVolumePlaysInPiecesAtTheVolumeOfTheirStart) {
    struct Case {
        const char* name;
        double length;                                 // seconds of the clip
        std::vector<std::pair<double, int32_t>> keys;  // offset from the start, volume
        std::vector<MRSoundPiece> pieces;              // offsets from the start
    };
    const double s = 1.0;  // the clip's start
    // Start and in point differ but the rate is 1, so one offset gives both the place in the
    // composition and the place in the media.
    const auto piece = [&](double from, double to, int units) {
        return MRSoundPiece{s + from, to - from, from, float(units) / 256};
    };
    // In the ramp from 100 to 0 the volume is 83 at 0.5 s, within 20 of the start, and 75 at 0.75
    // s, so a new piece begins there and drift is measured from 75 onward. Its gain is 75 x 2.55 =
    // 191.25, so 191 units. The last piece starts at volume 25: 63.75 gives 64, where the floor
    // used without motion would give 63.
    const Case cases[] = {
        {"within 20 of the start: one piece", 3.0, {{0, 100}, {3.0, 85}}, {piece(0, 3.0, 255)}},
        {"ramp down: a piece at each drift past 20",
         3.0,
         {{0, 100}, {3.0, 0}},
         {piece(0, 0.75, 255), piece(0.75, 1.5, 191), piece(1.5, 2.25, 127), piece(2.25, 3.0, 64)}},
        {"the last piece runs to the end",
         1.1,
         {{0, 60}, {1.1, 60}},
         {piece(0, 1.0, 153), piece(1.0, 1.1, 153)}},
        {"shorter than a step", 0.2, {{0, 40}, {0.2, 40}}, {piece(0, 0.2, 102)}},
        {"motion on, fewer than two keyframes: the clip's volume rounded",
         0.5,
         {{0, 1}},
         {piece(0, 0.5, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clip's own volume is 1, far from the keyframed ones, so a piece that wrongly took it
        // would show. Only the last case, with a single keyframe, expects it: 2.55 rounded to 3.
        auto clip = clipOn(levels, MRClipTypeAudio, s, 0.0, c.length, 1, 1);
        clip->enableMotion();
        for (auto [offset, volume] : c.keys) {
            clip->setKeyframeAtTime(s + offset);
            clip->keyframeAtTime(s + offset)->setVolume(volume);
        }
        EXPECT_EQ(MRSoundMixdown::piecesOf(*clip), c.pieces);
    }

    // Without motion: the whole clip at the movie volume of its own volume (floor of x 2.55).
    auto still = clipOn(levels, MRClipTypeAudio, 2.0, 1.0, 3.0, 2, 50);
    // Media seconds 1 to 3 at rate 2 last (3 - 1) / 2 = 1 s in the composition.
    EXPECT_EQ(MRSoundMixdown::piecesOf(*still),
              (std::vector<MRSoundPiece>{{2.0, 1.0, 1.0, 127.0f / 256}}));
    // At rate 2 a piece's media runs twice as fast: the second piece starts 1.5 s into it.
    still->enableMotion();
    still->setKeyframeAtTime(2.0);
    still->keyframeAtTime(2.0)->setVolume(100);
    still->setKeyframeAtTime(3.0);
    still->keyframeAtTime(3.0)->setVolume(0);
    // The volume falls from 100 to 0 between 2.0 and 3.0. It is 75 at 2.25, the first cut, where
    // the media has reached 1.0 + 0.25 x 2 = 1.5.
    const auto pieces = MRSoundMixdown::piecesOf(*still);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_DOUBLE_EQ(pieces[1].atSeconds, 2.25);
    EXPECT_DOUBLE_EQ(pieces[1].sourceSeconds, 1.5);
}

TEST_F(SoundMixdown, KeyframedPiecesAreHeardAtTheirGains) {
    // Over seconds 1 to 4 of the fixture, placed at 1.0: levels 0.2, 0.3, 0.4 in turn.
    auto clip = clipOn(levels, MRClipTypeAudio, 1.0, 1.0, 4.0, 1, 100);
    clip->enableMotion();
    clip->setKeyframeAtTime(1.0);
    clip->keyframeAtTime(1.0)->setVolume(100);
    clip->setKeyframeAtTime(4.0);
    clip->keyframeAtTime(4.0)->setVolume(0);
    tracks[1]->addClip(clip);
    MRSoundMixdown mixdown(tracks, 5.0);
    const std::vector<float> mix = mixdown.readAll();
    struct Probe {
        double seconds;
        float level;
        int units;
    };
    // Pieces begin at 1.0, 1.75, 2.5 and 3.25, while the level changes at 2.0 and 3.0. Between 2.9
    // and 3.1 only the level changes, and between 2.1 and 2.9 only the gain, so each is checked
    // apart from the other. The clip ends at 4.0.
    const Probe probes[] = {{1.5, levelOfSecond(1), 255}, {2.1, levelOfSecond(2), 191},
                            {2.9, levelOfSecond(2), 127}, {3.1, levelOfSecond(3), 127},
                            {3.5, levelOfSecond(3), 64},  {4.1, 0, 0}};
    for (const Probe& p : probes)
        EXPECT_NEAR(at(mix, p.seconds), p.level * float(p.units) / 256, 1e-4) << "at " << p.seconds;
}

TEST_F(SoundMixdown, ASoundThatCannotBeReadIsReportedAndNothingIsWritten) {
    // A sound clip whose movie is gone: none from the start.
    {
        mirelo::ScriptedInteraction ui;  // the file panel asking for a movie is cancelled
        mirelo::ScopedInteraction scope(&ui);
        auto orphan = MRClip::init();
        orphan->setType(MRClipTypeAudio);
        orphan->setStartPt(0);
        orphan->setInPt(0);
        orphan->setOutPt(1);
        tracks[1]->addClip(orphan);
    }
    // A readable clip beside the orphan: one bad clip must fail the whole mix, not just drop out
    // of it.
    tracks[2]->addClip(clipOn(levels, MRClipTypeAudio, 0));
    {
        MRSoundMixdown mixdown(tracks, 2.0);
        // Already false after construction, before any samples are read.
        EXPECT_FALSE(mixdown.ok());
        EXPECT_FALSE(mixdown.error().empty());
        const std::string path = dir.filePath("sound.mov").toStdString();
        std::string error;
        EXPECT_FALSE(mixdown.writeSoundMovie(path, &error));
        EXPECT_EQ(error, mixdown.error());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
        EXPECT_TRUE(log.contains("Err: CopyMovieSelection (export)"));
    }
    // The orphan has to go, or the next mix would fail from the start and never reach the vanished
    // file.
    tracks[1]->removeClipAtIndex(0);

    // A file that vanished after its clip was made: found when the mix reaches it.
    const std::string gone = dir.filePath("gone.wav").toStdString();
    ASSERT_TRUE(writeLevels(gone, kRate, 2));
    // The clip must be made while the file still exists. Starting at 1.0, it leaves a second of
    // good sound to mix before the failure.
    tracks[1]->addClip(clipOn(gone, MRClipTypeAudio, 1.0));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(gone)));
    {
        MRSoundMixdown mixdown(tracks, 3.0);
        const std::string path = dir.filePath("sound2.mov").toStdString();
        EXPECT_FALSE(mixdown.writeSoundMovie(path));
        EXPECT_FALSE(mixdown.ok());
        EXPECT_NE(mixdown.error().find("gone"), std::string::npos) << mixdown.error();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
        EXPECT_TRUE(dir.isValid());
        // Counts the directory's files rather than testing one name, so a partial file left under
        // another name would show.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // only the fixture
    }
    tracks[1]->removeClipAtIndex(0);

    // A path that cannot be written.
    MRSoundMixdown mixdown(tracks, 1.0);
    std::string error;
    // The remaining clip is readable, so the failure can only come from the output's directory,
    // which was never created.
    EXPECT_FALSE(mixdown.writeSoundMovie(dir.filePath("missing/sound.mov").toStdString(), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SoundMixdown, TheSoundMovieHoldsTheMix) {
    // The clips are heard from 0.5 to 2.5 and from 1.0 to 3.0, so the file has to carry silence at
    // both ends, each clip alone and both together.
    tracks[1]->addClip(clipOn(levels, MRClipTypeAudio, 0.5, 1.0, 3.0, 1, 50));
    tracks[2]->addClip(clipOn(levels, MRClipTypeAudio, 1.0, 4.0, 5.0, 0.5, 100));
    // Taken from a separate mixdown, so the one that writes the movie has not been read before.
    const std::vector<float> expected = MRSoundMixdown(tracks, 3.5).readAll();
    const std::string path = dir.filePath("sound.mov").toStdString();
    MRSoundMixdown mixdown(tracks, 3.5);
    std::string error;
    ASSERT_TRUE(mixdown.writeSoundMovie(path, &error)) << error;

    mirelo::media::Movie movie;
    ASSERT_EQ(mirelo::media::Movie::open(path, movie), mirelo::media::MediaError::None);
    EXPECT_TRUE(movie.hasSound());
    EXPECT_FALSE(movie.hasPicture());
    EXPECT_NEAR(movie.durationSeconds(), 3.5, 0.01);
    mirelo::media::AudioReader reader(movie, kRate, 2);
    // Room for 1024 extra frames, so a sound track that is too long shows in the count instead of
    // being cut to the expected size.
    std::vector<float> got(expected.size() + 2048);
    const int n = reader.read(got.data(), int(got.size() / 2));
    ASSERT_EQ(size_t(n) * 2, expected.size());
    // Counts each bad sample, but the post-increment in the condition lets only the first five be
    // printed.
    int wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::fabs(got[i] - expected[i]) > 1.0f / 16384 && wrong++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << got[i] << " for " << expected[i];
    EXPECT_EQ(wrong, 0);
}
