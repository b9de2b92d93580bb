#include "render/MRSoundMixdown.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/audio/MovieAudioSource.h"
#include "platform/audio/OfflineMix.h"
#include "platform/foundation/Log.h"
#include "platform/media/MovieFileWriter.h"

namespace {

// The volume is looked at this often along a keyframed clip.
constexpr double kVolumeStepSeconds = 0.25;
// A piece ends where the volume has moved further than this from the piece's own.
constexpr int32_t kVolumeDrift = 20;
// The mix is written in chunks of this many frames.
constexpr size_t kWriteChunkFrames = 8192;
// The sound movie's time scale.
constexpr int kSoundMovieTimeScale = 9000;

void noteUnreadable(std::vector<std::string>& list, const std::string& clipName) {
    mirelo::logf("Err: CopyMovieSelection (export): no sound from \"%s\"", clipName.c_str());
    if (std::find(list.begin(), list.end(), clipName) == list.end()) list.push_back(clipName);
}

// A piece's sound: the clip's movie opened for decoding only when the mix reaches the piece,
// so a long mix keeps open only the decoders of the clips it is playing.
class PieceSource : public mirelo::AudioSource {
  public:
    PieceSource(const mirelo::media::Movie& movie, std::string clipName,
                std::shared_ptr<std::vector<std::string>> failures)
        : mMovie(movie), mClipName(std::move(clipName)), mFailures(std::move(failures)) {}

    bool seek(double seconds) override { return open() && mSource->seek(seconds); }
    size_t read(float* out, size_t frames) override {
        return open() ? mSource->read(out, frames) : 0;
    }

  private:
    bool open() {
        if (!mSource && !mFailed) {
            mSource = mirelo::MovieAudioSource::make(mMovie);
            mFailed = !mSource;
            if (mFailed) noteUnreadable(*mFailures, mClipName);
        }
        return mSource != nullptr;
    }

    mirelo::media::Movie mMovie;  // a copy: later edits of the clip's movie do not reach it
    std::string mClipName;
    std::shared_ptr<std::vector<std::string>> mFailures;
    std::shared_ptr<mirelo::MovieAudioSource> mSource;
    bool mFailed = false;
};

// Whether the clip's sound can be read: a movie with sound whose files are all still there
// (a file moved or deleted since the project was opened would only read as silence).
bool soundReadable(const MRClip& clip) {
    const std::shared_ptr<MRMovie>& movie = clip.movie();
    if (!movie || !movie->QTMovie().hasSound()) return false;
    for (const mirelo::media::Track& track : movie->QTMovie().tracks()) {
        if (track.kind != mirelo::media::TrackKind::Sound) continue;
        for (const mirelo::media::Segment& segment : track.segments)
            if (!segment.isGap() && access(segment.sourcePath.c_str(), R_OK) != 0) return false;
    }
    return true;
}

}  // namespace

std::vector<MRSoundPiece> MRSoundMixdown::piecesOf(MRClip& clip) {
    if (clip.type() != MRClipTypeAudio) return {};
    const double D = clip.duration();
    if (!std::isfinite(D) || D <= 0.0) return {};
    const double start = clip.startPt();
    const auto piece = [&](double from, double to, float gain) {
        return MRSoundPiece{start + from, to - from, clip.mediaTime(start + from), gain};
    };
    if (!clip.isMotionEnabled())
        return {piece(0.0, D, float(MRClip::movieVolumeFor(clip.volume())) / 256.0f)};

    // A piece's movie volume is its clip volume x 2.55, rounded half away from zero.
    const auto gainOf = [](int32_t volume) {
        return float(std::round(double(volume) * 2.55)) / 256.0f;
    };
    std::vector<MRSoundPiece> pieces;
    int32_t b = clip.volume(start);
    double a = 0.0;
    for (double t = 0.0; t <= D; t += kVolumeStepSeconds) {
        const int32_t v = clip.volume(start + t);
        if (v > b + kVolumeDrift || v < b - kVolumeDrift || t > D - kVolumeStepSeconds) {
            if (t > a) pieces.push_back(piece(a, t, gainOf(b)));
            a = t;
            b = v;
        }
    }
    // The last piece runs to the clip's end, however little is left after the last step.
    if (D > a) pieces.push_back(piece(a, D, gainOf(b)));
    return pieces;
}

MRSoundMixdown::MRSoundMixdown(const MRTracksArray& tracks, double durationSeconds)
    : mUnreadable(std::make_shared<std::vector<std::string>>()) {
    std::vector<mirelo::OfflineVoice> voices;
    for (const auto& track : tracks) {
        if (!track) continue;
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            const std::shared_ptr<MRClip> clip = track->clipAtIndex(c);
            if (!clip || clip->type() != MRClipTypeAudio) continue;
            const std::vector<MRSoundPiece> pieces = piecesOf(*clip);
            if (pieces.empty()) continue;
            if (!soundReadable(*clip)) {
                noteUnreadable(*mUnreadable, clip->displayName());
                continue;
            }
            const std::shared_ptr<MRMovie>& movie = clip->movie();
            const double rate = std::fabs(clip->rate());
            for (const MRSoundPiece& p : pieces)
                voices.push_back({std::make_shared<PieceSource>(movie->QTMovie(),
                                                                clip->displayName(), mUnreadable),
                                  p.sourceSeconds, rate, p.gain, p.atSeconds, p.lengthSeconds});
        }
    }
    mMixer = std::make_unique<mirelo::OfflineMixer>(std::move(voices), durationSeconds);
}

MRSoundMixdown::~MRSoundMixdown() = default;

size_t MRSoundMixdown::totalFrames() const {
    return mMixer->totalFrames();
}

size_t MRSoundMixdown::read(float* out, size_t frames) {
    return mMixer->read(out, frames);
}

std::vector<float> MRSoundMixdown::readAll() {
    std::vector<float> samples((mMixer->totalFrames() - mMixer->positionFrames()) * kChannels);
    mMixer->read(samples.data(), samples.size() / kChannels);
    return samples;
}

std::string MRSoundMixdown::error() const {
    if (mUnreadable->empty()) return {};
    std::string text = "The sound of ";
    for (size_t i = 0; i < mUnreadable->size(); ++i) {
        if (i > 0) text += i + 1 == mUnreadable->size() ? " and " : ", ";
        text += "\"" + (*mUnreadable)[i] + "\"";
    }
    text += " could not be read.";
    return text;
}

bool MRSoundMixdown::writeSoundMovie(const std::string& path, std::string* error) {
    using namespace mirelo::media;
    const auto fail = [&](const std::string& why) {
        mirelo::logf("MRSoundMixdown: %s", why.c_str());
        if (error) *error = why;
        return false;
    };
    if (!ok()) return fail(this->error());
    AudioSettings audio;
    audio.sampleRate = kSampleRate;
    audio.channels = kChannels;
    audio.codec = AudioCodec::PCM16;
    MediaError made = MediaError::None;
    auto writer = MovieFileWriter::create(path, nullptr, &audio, &made, kSoundMovieTimeScale);
    if (!writer) return fail("The sound could not be written to \"" + path + "\".");
    std::vector<float> chunk(kWriteChunkFrames * kChannels);
    for (size_t n; (n = read(chunk.data(), kWriteChunkFrames)) > 0;) {
        if (writer->writeAudio(chunk.data(), int(n)) != MediaError::None)
            return fail("The sound could not be written to \"" + path + "\".");
    }
    // A decoder that failed on the way leaves the mix incomplete: nothing is kept.
    if (!ok()) return fail(this->error());
    if (writer->finish() != MediaError::None)
        return fail("The sound could not be written to \"" + path + "\".");
    return true;
}
