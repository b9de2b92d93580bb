// The filter chain on one 1920x1080 picture. First the point-wise filters (colour controls,
// hue, keying, posterize), which run within the draw of the clip's picture: what each adds to
// the canvas's draw of a full-frame clip of the picture, from pairs of draws with and without
// it taken side by side, against what ffmpeg's eq, hue, colorkey and a posterizing lutrgb add
// to its run over the same picture, from pairs of runs (the table's footnote says exactly how).
// Then colour controls, hue and posterize on a full-HD H.264 movie played through the canvas as
// the monitor plays it (each tick's next frame read ahead while it draws), in pairs of plays
// with and without them, beside ffmpeg decoding the same movie with and without eq, hue and a
// posterizing lutrgb (its runs with and without it converting to RGBA, as ours has pixels).
// Then the unsharp mask, blur radius 5 and the halftone. Three figures for ours: each filter run
// through the chain into a filter slot of a canvas as a pass of its own (upload excluded, the GPU's
// work waited for); what the filter adds to the canvas's draw of a full-frame clip of the picture,
// the median draw with the filter less the median draw without it, each waited for, with
// point-wise filters run within the clip's draw ("in draw") and with every filter through its
// slot as before ("unfolded"). Beside them the ffmpeg tool running unsharp and gblur on the
// same picture, in the same run: its run with the filter less its run without
// (reading the picture and the format conversion), per frame. The ratio is "in draw" over
// ffmpeg's. Then how strong the blurs are: the spread of a step edge blurred by ours (in memory
// and through the passes) and by gblur. Then keyframed sharpness (a new blur radius every
// picture) beside keyframed hue,
// 25 pictures each on a fresh chain, with its programs built in the time and built before it.
// Last the same animations played through the canvas, as the monitor shows them: a clip of a
// generated H.264 movie, and a still (320x240 in a 320x240 project, and full HD), whose keyframes
// take sharpness or hue from one end of the animation to the other within a second, scrubbed and
// drawn a picture at a time (decoding, filters and compositing, each picture waited for), on a
// fresh canvas that has shown the clip's first picture (a first play), and once more on it
// (programs built); the blur once blurred in memory before the upload, as the canvas does,
// and once through the renderer's passes. The machine's load is printed beside each part.
// Run under a display (Xvfb), e.g.
//   LP_NUM_THREADS=8 scripts/test-env build/test build/release/bin/bench_filter_chain
// (`pointwise`, `movie`, `table` (the unsharp mask, blur and halftone with the blur's strength),
// `strength`, `keyframed` or `canvas` as argument: only that part).
// Prints figures; never fails on a time.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "model/MRClip.h"
#include "model/MRDecodeBatch.h"
#include "model/MRKeyframe.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/gl/Framebuffer.h"
#include "platform/gl/TextureUpload.h"
#include "platform/imaging/CpuBlur.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Renderer.h"
#include "platform/media/SlicePool.h"
#include "render/MRCanvas.h"
#include "render/MRClock.h"
#include "render/MRDrawState.h"
#include "render/MRFilterChain.h"
#include "tests/support/HandClock.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRuns = 20, kFfmpegFrames = 50;
constexpr int kSmallWidth = 320, kSmallHeight = 240;
// ffmpeg has no posterize; a table of the same six levels a channel does the same work.
constexpr const char* kPosterizeTable =
    "lutrgb=r='min(floor(val*6/255),5)*51':g='min(floor(val*6/255),5)*51':"
    "b='min(floor(val*6/255),5)*51'";

struct Prefs : MRPlainPrefs {
    Prefs() {
        mWidth = kWidth;
        mHeight = kHeight;
        mFps = 25;
    }
    void setSize(int w, int h) {
        mWidth = w;
        mHeight = h;
    }
};

// Gradients with a green block to key out, as A, R, G, B bytes.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(size_t(y) * kWidth + size_t(x)) * 4];
            const bool key = x > 600 && x < 1300 && y > 300 && y < 800;
            p[0] = 255;
            p[1] = key ? 0 : uint8_t(x * 255 / kWidth);
            p[2] = key ? 255 : uint8_t(y * 255 / kHeight);
            p[3] = key ? 0 : uint8_t((x + y) * 255 / (kWidth + kHeight));
        }
    return px;
}

struct Case {
    const char* name;
    _MRFilters filters;
    bool keying;
    uint32_t effect;
    const char* ffmpegFilter;  // nullptr: no peer
    const char* ffmpegFormat;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median [min-max]" of ratios, with two decimals.
std::string describeRatio(const bench::Spread& s) {
    if (s.median < 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", s.median, s.min, s.max);
    return text;
}

// Milliseconds per picture through the chain, median of kRuns.
double chainMs(MRCanvas& canvas, MRImagingFilterChain& chain, GLuint texture, const Case& c) {
    auto clip = MRClip::init();
    clip->setType(MRClipTypeVideo);
    clip->setFilters(c.filters);
    if (c.keying) {
        clip->enableKeying();
        clip->setKeyingRGBA({0, 1, 0, 1});
        clip->setKeyingTolerance(20);
    }
    clip->setSpecialEffect(c.effect);
    std::vector<double> times;
    for (int i = 0; i <= kRuns; ++i) {
        MRDrawState state;
        state.movieWidth = kWidth;
        state.movieHeight = kHeight;
        state.clip = clip.get();
        state.filtersAtT = c.filters;
        state.picture.mainTexture = texture;
        state.picture.hasMain = true;
        state.picture.mainWidth = kWidth;
        state.picture.mainHeight = kHeight;
        QElapsedTimer timer;
        timer.start();
        chain.runFilterChain(state, canvas.resources());
        glFinish();
        if (i > 0) times.push_back(timer.nsecsElapsed() / 1e6);  // the first compiles
    }
    return median(times);
}

// The clip's filters as the case sets them.
void applyCase(MRClip& clip, const Case& c) {
    clip.setFilters(c.filters);
    if (c.keying) {
        clip.enableKeying();
        clip.setKeyingRGBA({0, 1, 0, 1});
        clip.setKeyingTolerance(20);
    } else {
        clip.disableKeying();
    }
    clip.setSpecialEffect(c.effect);
}

// Milliseconds per draw of the canvas showing `clip` over the whole frame, median of kRuns,
// each waited for (the first, which may build programs, not counted).
double drawMs(MRCanvas& canvas, MRTrack& track, MRClip& clip) {
    std::vector<double> times;
    for (int i = 0; i <= kRuns; ++i) {
        track.setInScrubMode(true);
        track.preparePlayback();
        clip.clipTask(0.5);
        canvas.setInScrubMode(true);
        canvas.setTime(0.5);
        QElapsedTimer timer;
        timer.start();
        canvas.drawFrame();
        if (canvas.makeContextCurrent()) glFinish();
        if (i > 0) times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// Per-picture times of a filter beside the same work without it: medians in milliseconds of
// the pictures without and with the filter, and the median of the pairs' differences; the
// same for the processor time of all threads (what the machine's other work slows least).
struct Paired {
    double without = -1, with = -1, added = -1, cpuAdded = -1;
    // Every pair's differences, by the clock and by processor time.
    std::vector<double> addedPairs, cpuAddedPairs;
};

// A wall-clock and a processor time, in milliseconds.
struct Times {
    double wall = 0, cpu = 0;
};

Paired pairedMedians(const std::vector<Times>& without, const std::vector<Times>& with) {
    std::vector<double> plainWall, withWall, added, cpuAdded;
    for (size_t i = 0; i < with.size(); ++i) {
        plainWall.push_back(without[i].wall);
        withWall.push_back(with[i].wall);
        added.push_back(with[i].wall - without[i].wall);
        cpuAdded.push_back(with[i].cpu - without[i].cpu);
    }
    if (added.empty()) return {};
    return {median(plainWall), median(withWall), median(added), median(cpuAdded), added, cpuAdded};
}

// Under a row of a paired table: the spread of its pairs' differences, ours and the peer's,
// as median [min, max], by the clock and by processor time.
void printPairSpreads(const Paired& ours, const Paired& peer) {
    // Differences may be below 0 (a pair where the filtered run was the quicker).
    const auto d = [](std::vector<double> v) -> std::string {
        if (v.empty()) return "-";
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "%.2f [%.2f, %.2f]", median(v), v.front(), v.back());
        return text;
    };
    std::printf("%-16s pairs: ours added %s cpu %s | peer added %s cpu %s\n", "",
                d(ours.addedPairs).c_str(), d(ours.cpuAddedPairs).c_str(),
                d(peer.addedPairs).c_str(), d(peer.cpuAddedPairs).c_str());
}

// Processor time so far, in milliseconds: of this process's threads (llvmpipe's included), or
// of its children that have ended.
double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// One draw of the canvas showing `clip` over the whole frame, waited for.
Times drawOnce(MRCanvas& canvas, MRTrack& track, MRClip& clip) {
    track.setInScrubMode(true);
    track.preparePlayback();
    clip.clipTask(0.5);
    canvas.setInScrubMode(true);
    canvas.setTime(0.5);
    const double cpu = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    canvas.drawFrame();
    if (canvas.makeContextCurrent()) glFinish();
    return {timer.nsecsElapsed() / 1e6, cpuMs(RUSAGE_SELF) - cpu};
}

// `pairs` pairs of draws of the clip, plain and with the case's filters, side by side: the
// order alternates from pair to pair, so a change in the machine's load weighs on both alike,
// and what the filter adds is the median of the pairs' differences. Two draws of each go
// first, untimed (programs are built, the picture is loaded).
Paired pairedDrawMs(MRCanvas& canvas, MRTrack& track, MRClip& clip, const Case& plain,
                    const Case& c, int pairs) {
    std::vector<Times> without, with;
    for (int i = -2; i < pairs; ++i) {
        Times ms[2];
        for (int k = 0; k < 2; ++k) {
            const bool filtered = (k == 0) == (i % 2 != 0);
            applyCase(clip, filtered ? c : plain);
            ms[filtered] = drawOnce(canvas, track, clip);
        }
        if (i < 0) continue;
        without.push_back(ms[0]);
        with.push_back(ms[1]);
    }
    return pairedMedians(without, with);
}

// ffmpeg's arguments for `frames` pictures of the full-size raw A,R,G,B picture at `raw`
// through `graph`, written nowhere.
QStringList ffmpegArgs(const QString& raw, int frames, const QString& graph) {
    return QStringList{"-v",
                       "error",
                       "-nostdin",
                       "-f",
                       "rawvideo",
                       "-pix_fmt",
                       "argb",
                       "-s",
                       QString("%1x%2").arg(kWidth).arg(kHeight),
                       "-stream_loop",
                       QString::number(frames - 1),
                       "-i",
                       raw,
                       "-vf",
                       graph,
                       "-f",
                       "null",
                       "-"};
}

// ffmpeg over `frames` pictures of the raw picture with `graph`: `rounds` pairs of runs,
// with the filter and without it (the reading and the format conversion), alternated;
// milliseconds per picture.
Paired pairedFfmpegMs(const QString& ffmpeg, const QString& raw, const QString& format,
                      const QString& filter, int frames, int rounds) {
    const auto args = [&](const QString& graph) { return ffmpegArgs(raw, frames, graph); };
    std::vector<Times> without, with;
    for (int r = 0; r < rounds; ++r) {
        Times ms[2];
        for (int k = 0; k < 2; ++k) {
            const bool filtered = (k == 0) == (r % 2 != 0);
            QByteArray errors;
            const QString graph = filtered ? format + "," + filter : format;
            const double cpu = cpuMs(RUSAGE_CHILDREN);
            const double s = bench::runSeconds(ffmpeg, args(graph), &errors);
            if (s < 0) {
                std::fprintf(stderr, "ffmpeg %s: %s\n", qPrintable(graph), errors.constData());
                return {};
            }
            ms[filtered] = {s * 1000 / frames, (cpuMs(RUSAGE_CHILDREN) - cpu) / frames};
        }
        without.push_back(ms[0]);
        with.push_back(ms[1]);
    }
    return pairedMedians(without, with);
}

// Milliseconds for `frames` pictures of a fresh chain whose filters change every picture, as
// keyframes animate them: the programs a new value needs are built within the time. With
// `warm`, the chain first draws those values untimed (its programs are built, as in a session
// that has shown the filter before), and the time is that of the animation alone. Every
// filter goes through its pass (hue, folded, would otherwise draw nothing here).
double animatedMs(MRCanvas& canvas, GLuint texture, int width, int height, int frames,
                  const std::function<_MRFilters(int frame)>& filtersAt,
                  const std::vector<_MRFilters>& warm = {}) {
    MRImagingFilterChain chain;
    chain.setFoldingEnabled(false);
    auto clip = MRClip::init();
    clip->setType(MRClipTypeVideo);
    QElapsedTimer timer;
    const int first = -int(warm.size());
    for (int i = first; i < frames; ++i) {
        if (i == 0) {
            glFinish();
            timer.start();
        }
        const _MRFilters f = i < 0 ? warm[size_t(i - first)] : filtersAt(i);
        clip->setFilters(f);
        MRDrawState state;
        state.movieWidth = width;
        state.movieHeight = height;
        state.clip = clip.get();
        state.filtersAtT = f;
        state.picture.mainTexture = texture;
        state.picture.hasMain = true;
        state.picture.mainWidth = width;
        state.picture.mainHeight = height;
        chain.runFilterChain(state, canvas.resources());
        // Each picture is waited for, as playback shows each: a picture nobody reads could
        // be left undone by the rasteriser.
        glFinish();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    chain.releaseGPUResources();
    return ms;
}

// Milliseconds for `frames` pictures of the movie at `path` (w x h, the project's size) played
// through a canvas, the clip's filters keyframed from `from` at 0 s to `to` at 1 s: each
// picture scrubbed to (decoded), drawn and waited for. Two figures: the first play of a fresh
// canvas that has drawn the clip at 0 s (the monitor showing it before play), then the same
// play again. `inMemory` off: a blur through the renderer's passes, as before movie pictures
// were blurred in memory on their way to the texture.
std::pair<double, double> canvasMs(const std::string& path, int w, int h, int frames,
                                   _MRFilters from, _MRFilters to, bool inMemory = true,
                                   bool still = false) {
    auto clip = MRClip::initWithMovie(MRMovie::initWithPath(path));
    if (!clip) return {-1, -1};
    clip->setType(still ? MRClipTypeStill : MRClipTypeVideo);
    clip->setStartPt(0);
    if (still) {
        clip->setStillImageDurationF(2);
    } else {
        clip->setInPt(0.0);
        clip->setOutPt(2.0);
    }
    clip->setPosition({0, 0, 0});
    clip->setSize({w, h});
    // The keyframes hold the clip's place and size (a keyframe's own are 0: the clip would
    // not be drawn at all); only the filters change.
    for (const auto& [t, filters] : {std::pair{0.0, from}, std::pair{1.0, to}}) {
        clip->setKeyframeAtTime(t);
        MRKeyframe* k = clip->keyframeAtTime(t);
        if (!k) return {-1, -1};
        k->setPosition(clip->position(t));
        k->setSize(clip->size(t));
        k->setFilters(filters);
    }
    clip->enableMotion();
    auto tracks = std::make_shared<MRTracksArray>();
    tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
    (*tracks)[0]->addClip(clip, still);
    MRCanvas canvas;
    canvas.resize(w, h);
    canvas.p_setTracksArray(tracks);
    if (auto* chain = dynamic_cast<MRImagingFilterChain*>(canvas.filterChain()))
        chain->setBlurBeforeUploadEnabled(inMemory);
    const auto drawAt = [&](double t) {
        for (const auto& track : *tracks) {
            track->setInScrubMode(true);
            track->preparePlayback();
            for (int32_t i = 0; i < track->clipCount(); ++i) track->clipAtIndex(i)->clipTask(t);
        }
        canvas.setInScrubMode(true);
        canvas.setTime(t);
        const bool drawn = canvas.drawFrame();
        glFinish();
        return drawn;
    };
    if (!canvas.drawFrame() || !drawAt(0)) return {-1, -1};
    std::pair<double, double> ms;
    for (double* figure : {&ms.first, &ms.second}) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames; ++i)
            if (!drawAt(double(i) / frames)) return {-1, -1};
        *figure = timer.nsecsElapsed() / 1e6;
    }
    canvas.releaseGPUResources();
    return ms;
}

// A canvas playing on a hand clock as the monitor plays (each tick naming the next, whose frames
// are read ahead, and coloured, while this one is drawn), and the pictures its plays drew
// coloured by the read-ahead.
struct Player {
    HandClock clock;
    HandTicker ticker;
    MRCanvas canvas{nullptr, &clock, &ticker};
    int colouredAhead = 0, coloured = 0;
};

// One play of `frames` pictures of the canvas's movie clips from picture 0 (25 a second) as the
// monitor plays them: a tick at each point of the clock's grid, back to back (the clock moved
// to it, no wait), each picture drawn and waited for, the last read-ahead waited for too. Per
// picture, in milliseconds.
Times playOnce(Player& player, int frames) {
    MRCanvas& canvas = player.canvas;
    canvas.setInScrubMode(true);
    canvas.setTime(0);
    player.clock.t = 0;
    canvas.start();  // draws picture 0 before the clock starts: not timed
    const double interval = double(1.0f / 25);  // the transport's own grid
    const double cpu = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    for (int k = 1; k <= frames; ++k) {
        player.clock.t = double(k) * interval;
        player.ticker.fire();
        if (canvas.makeContextCurrent()) glFinish();
        player.colouredAhead += canvas.lastDrawShortcuts().colouredAhead;
        player.coloured += canvas.lastDrawShortcuts().colouredPictures;
    }
    MRDecodeBatch::waitForReadAheads();
    const Times times{timer.nsecsElapsed() / 1e6 / frames, (cpuMs(RUSAGE_SELF) - cpu) / frames};
    canvas.stop();
    return times;
}

// `rounds` pairs of plays of the movie clip, plain and with the case's filters, the order
// alternated from pair to pair (one untimed pair first); per picture.
Paired pairedPlayMs(Player& player, MRClip& clip, const Case& plain, const Case& c, int frames,
                    int rounds) {
    std::vector<Times> without, with;
    for (int r = -1; r < rounds; ++r) {
        Times ms[2];
        for (int k = 0; k < 2; ++k) {
            const bool filtered = (k == 0) == (r % 2 != 0);
            applyCase(clip, filtered ? c : plain);
            ms[filtered] = playOnce(player, frames);
        }
        if (r < 0) continue;
        without.push_back(ms[0]);
        with.push_back(ms[1]);
    }
    return pairedMedians(without, with);
}

// ffmpeg decoding the movie at `movie` (`frames` pictures), with `filter` and without it, in
// `rounds` pairs of runs alternated; per picture. `format`: both runs convert the pictures to
// it first (a filter of RGB pictures is measured on them, as ours has them).
Paired pairedFfmpegDecodeMs(const QString& ffmpeg, const QString& movie, const QString& filter,
                            const QString& format, int frames, int rounds) {
    std::vector<Times> without, with;
    for (int r = 0; r < rounds; ++r) {
        Times ms[2];
        for (int k = 0; k < 2; ++k) {
            const bool filtered = (k == 0) == (r % 2 != 0);
            QStringList args{"-v", "error", "-nostdin", "-i", movie};
            const QString base = format.isEmpty() ? QString() : "format=" + format;
            if (filtered)
                args << "-vf" << (base.isEmpty() ? filter : base + "," + filter);
            else if (!base.isEmpty())
                args << "-vf" << base;
            args << "-f"
                 << "null"
                 << "-";
            QByteArray errors;
            const double cpu = cpuMs(RUSAGE_CHILDREN);
            const double s = bench::runSeconds(ffmpeg, args, &errors);
            if (s < 0) {
                std::fprintf(stderr, "ffmpeg %s: %s\n", qPrintable(filter), errors.constData());
                return {};
            }
            ms[filtered] = {s * 1000 / frames, (cpuMs(RUSAGE_CHILDREN) - cpu) / frames};
        }
        without.push_back(ms[0]);
        with.push_back(ms[1]);
    }
    return pairedMedians(without, with);
}

// Milliseconds to blur the full A,R,G,B picture in memory by `sigma`, as a clip's picture is
// on its way to the texture (rows in bands on the decoders' shared threads), median of kRuns.
double blurInMemoryMs(const std::vector<uint8_t>& px, float sigma) {
    mirelo::imaging::CpuBlur blur;
    std::vector<uint8_t> out(px.size());
    std::vector<double> times;
    for (int i = 0; i <= kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!blur.blur(px.data(), size_t(kWidth) * 4, out.data(), size_t(kWidth) * 4, kWidth,
                       kHeight, sigma, [](int parts, const std::function<void(int)>& part) {
                           mirelo::media::SlicePool::shared().run(parts, part);
                       }))
            return -1;
        if (i > 0) times.push_back(timer.nsecsElapsed() / 1e6);  // the first sizes its stores
    }
    return median(times);
}

double ffmpegMs(const QString& ffmpeg, const QString& raw, const QString& graph) {
    const QStringList args = ffmpegArgs(raw, kFfmpegFrames, graph);
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        QByteArray errors;
        const double s = bench::runSeconds(ffmpeg, args, &errors);
        if (s < 0) {
            std::fprintf(stderr, "ffmpeg %s: %s\n", qPrintable(graph), errors.constData());
            return -1;
        }
        runs.push_back(s * 1000 / kFfmpegFrames);
    }
    return median(runs);
}

// The spread of a blurred step edge, from a row of levels rising from dark to light: the
// standard deviation of its slope (a Gaussian blur's own sigma) and the distance from 10 % to
// 90 % of the rise (2.56 sigma for a Gaussian), in pixels.
struct EdgeSpread {
    double sigma = -1, rise = -1;
};
EdgeSpread edgeSpread(const std::vector<double>& v) {
    if (v.size() < 3) return {};
    double total = 0, mean = 0;
    for (size_t x = 0; x + 1 < v.size(); ++x) {
        total += v[x + 1] - v[x];
        mean += (v[x + 1] - v[x]) * (double(x) + 0.5);
    }
    if (!(total > 0)) return {};
    mean /= total;
    double variance = 0;
    for (size_t x = 0; x + 1 < v.size(); ++x)
        variance += (v[x + 1] - v[x]) * (double(x) + 0.5 - mean) * (double(x) + 0.5 - mean);
    const auto crossing = [&](double share) {
        const double level = v.front() + share * (v.back() - v.front());
        for (size_t x = 0; x + 1 < v.size(); ++x)
            if (v[x] < level && v[x + 1] >= level)
                return double(x) + (level - v[x]) / (v[x + 1] - v[x]);
        return -1.0;
    };
    return {std::sqrt(variance / total), crossing(0.9) - crossing(0.1)};
}

// Levels of pixels [x0, x1) of row y of a w-pixel-wide picture, channel `at` of `stride` bytes
// a pixel.
std::vector<double> rowLevels(const uint8_t* pixels, int w, int y, int x0, int x1, int stride,
                              int at) {
    std::vector<double> v;
    for (int x = x0; x < x1; ++x)
        v.push_back(pixels[(size_t(y) * size_t(w) + size_t(x)) * stride + at]);
    return v;
}

// A radius-5 blur of a full-HD picture with a black-to-white step down its middle, ours (in
// memory, as movie, still and title pictures take it, and through the renderer's passes) beside
// ffmpeg's gblur=sigma=5: the spread of the blurred edge along the middle row, so the figures
// above compare blurs of the same strength.
void printEdgeSpreads(const QString& ffmpeg, const QString& folder) {
    constexpr int W = kWidth, H = kHeight, kEdge = W / 2, kReach = 60;
    std::vector<uint8_t> step(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &step[(size_t(y) * W + size_t(x)) * 4];
            p[0] = 255;
            p[1] = p[2] = p[3] = x < kEdge ? 0 : 255;
        }
    const float sigma = 5;  // sharpness -100
    std::printf("\nblur strength: a black-to-white step, blurred, along the middle row\n");
    std::printf("%-34s %10s %14s\n", "blur", "sigma px", "10-90 % px");
    const auto print = [](const char* name, const EdgeSpread& e) {
        std::printf("%-34s %10.2f %14.2f\n", name, e.sigma, e.rise);
    };
    std::vector<uint8_t> out(step.size());
    mirelo::imaging::CpuBlur blur;
    if (blur.blur(step.data(), size_t(W) * 4, out.data(), size_t(W) * 4, W, H, sigma))
        print("ours, in memory (radius 5)",
              edgeSpread(rowLevels(out.data(), W, H / 2, kEdge - kReach, kEdge + kReach, 4, 1)));
    {
        mirelo::gl::Texture texture;
        mirelo::gl::Framebuffer target;
        mirelo::imaging::Renderer renderer;
        std::unique_ptr<mirelo::imaging::Filter> filter =
            mirelo::imaging::Filter::withName("CIGaussianBlur");
        if (filter && texture.upload(mirelo::gl::PixelLayout::ARGB32, step.data(), W, H, W * 4) &&
            target.create("bench: blur strength", W, H)) {
            filter->setDefaults();
            filter->setImage("inputImage", mirelo::imaging::Image::fromTexture(texture.name(),
                                                                               float(W), float(H)));
            filter->setValue("inputRadius", sigma);
            const mirelo::imaging::Rect whole{0, 0, float(W), float(H)};
            if (renderer.draw(filter->outputImage(), target, whole, whole)) {
                const QImage read = mirelo::gl::readPixels(target);
                if (!read.isNull()) {
                    const QImage rgba = read.convertToFormat(QImage::Format_RGBA8888);
                    std::vector<double> v;
                    for (int x = kEdge - kReach; x < kEdge + kReach; ++x)
                        v.push_back(qRed(rgba.pixel(x, H / 2)));
                    print("ours, the renderer's passes", edgeSpread(v));
                }
            }
        }
        renderer.release();
        target.destroy();
        texture.destroy();
    }
    if (ffmpeg.isEmpty()) return;
    const QString in = folder + "/step.argb", blurred = folder + "/step-gblur.argb";
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(reinterpret_cast<const char*>(step.data()), qint64(step.size()));
    }
    QByteArray errors;
    const QStringList args{"-v",       "error",
                           "-nostdin", "-y",
                           "-f",       "rawvideo",
                           "-pix_fmt", "argb",
                           "-s",       QString("%1x%2").arg(W).arg(H),
                           "-i",       in,
                           "-vf",      "format=gbrap,gblur=sigma=5,format=argb",
                           "-f",       "rawvideo",
                           blurred};
    if (bench::runSeconds(ffmpeg, args, &errors) < 0) {
        std::fprintf(stderr, "ffmpeg gblur: %s\n", errors.constData());
        return;
    }
    QFile f(blurred);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    if (size_t(bytes.size()) < step.size()) return;
    print("ffmpeg gblur=sigma=5",
          edgeSpread(rowLevels(reinterpret_cast<const uint8_t*>(bytes.data()), W, H / 2,
                               kEdge - kReach, kEdge + kReach, 4, 1)));
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Prefs prefs;
    MRServices::setPrefs(&prefs);
    QTemporaryDir dir;
    const std::vector<uint8_t> px = picture();
    const QString raw = dir.filePath("picture.argb");
    {
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(reinterpret_cast<const char*>(px.data()), qint64(px.size()));
    }

    MRCanvas canvas;
    canvas.resize(320, 180);
    canvas.drawFrame();  // context, slots
    if (!canvas.makeContextCurrent()) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    MRImagingFilterChain chain;
    mirelo::gl::Texture texture;
    texture.upload(mirelo::gl::PixelLayout::ARGB32, px.data(), kWidth, kHeight, kWidth * 4);
    // scripts/test-env runs llvmpipe on one thread; give it the machine's (LP_NUM_THREADS=8).
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("renderer: %s, LP_NUM_THREADS=%s\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), threads ? threads : "-");

    // Point-wise filters (their own table below) and those with passes of their own.
    const Case pointWise[] = {
        {"colour controls",
         {0, 150, 10, 120, 0},
         false,
         0,
         "eq=saturation=1.5:brightness=0.1:contrast=1.2",
         "yuv444p"},
        {"hue 100", {100, 100, 0, 100, 0}, false, 0, "hue=H=1", "yuv444p"},
        {"keying", {0, 100, 0, 100, 0}, true, 0, "colorkey=0x00FF00:0.2", "rgba"},
        {"posterize", {0, 100, 0, 100, 0}, false, 2, kPosterizeTable, "rgba"},
    };
    const Case cases[] = {
        {"unsharp 30", {0, 100, 0, 100, 30}, false, 0, "unsharp=7:7:0.3:7:7:0.3", "yuv444p"},
        {"blur radius 5", {0, 100, 0, 100, -100}, false, 0, "gblur=sigma=5", "gbrap"},
        {"halftone", {0, 100, 0, 100, 0}, false, 1, nullptr, nullptr},
    };
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    // The picture as a full-frame still clip of a full-HD canvas of its own, drawn texel for
    // pixel.
    const QString still = dir.filePath("picture.png");
    {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = &px[(size_t(y) * kWidth + size_t(x)) * 4];
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        if (!image.save(still, "PNG")) return 1;
    }
    MRCanvas view;
    view.resize(kWidth, kHeight);
    auto tracks = std::make_shared<MRTracksArray>();
    tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
    auto drawn = MRClip::initWithMovie(MRMovie::initWithPath(still.toStdString()));
    if (!drawn) return 1;
    drawn->setType(MRClipTypeStill);
    drawn->setStartPt(0);
    drawn->setStillImageDurationF(1);
    drawn->setPosition({0, 0, 0});
    drawn->setSize({kWidth, kHeight});
    tracks->front()->addClip(drawn, true);
    view.p_setTracksArray(tracks);
    MRImagingFilterChain viewChain;  // folding on and off
    view.setFilterChain(&viewChain);
    view.drawFrame();
    // Each context's resources freed in it, before the contexts go.
    const auto tearDown = [&]() -> int {
        view.releaseGPUResources();
        if (view.makeContextCurrent()) viewChain.releaseGPUResources();
        view.setFilterChain(nullptr);
        if (!canvas.makeContextCurrent()) return 1;
        chain.releaseGPUResources();
        texture.destroy();
        canvas.releaseGPUResources();
        MRServices::setPrefs(nullptr);
        return 0;
    };
    const Case plain{"plain", {0, 100, 0, 100, 0}, false, 0, nullptr, nullptr};

    // `bench_filter_chain keyframed` runs only the keyframed parts, `bench_filter_chain canvas`
    // only their play through the canvas, `bench_filter_chain pointwise` only the point-wise
    // filters.
    const std::string only = argc > 1 ? argv[1] : "";
    const bool table = only.empty() || only == "table";

    // Point-wise filters, run within the clip's draw: what each adds to the canvas's draw of
    // the full-frame picture, texel for pixel, against what ffmpeg's filter adds to its run.
    constexpr int kPairs = 60, kUnfoldedPairs = 15, kPeerRounds = 7, kPeerFrames = 100;
    if (only.empty() || only == "pointwise") {
        std::printf("\npoint-wise filters, load average %.1f\n", bench::oneMinuteLoad());
        std::printf("%-16s %8s %8s %8s %8s %8s | %-8s %8s %8s %8s %8s | %6s %6s\n", "step",
                    "plain ms", "with ms", "added", "cpu", "unfolded", "ffmpeg", "plain ms",
                    "with ms", "added", "cpu", "ratio", "cpu");
        for (const Case& c : pointWise) {
            viewChain.setFoldingEnabled(false);
            const Paired unfolded =
                pairedDrawMs(view, *tracks->front(), *drawn, plain, c, kUnfoldedPairs);
            viewChain.setFoldingEnabled(true);
            const Paired ours = pairedDrawMs(view, *tracks->front(), *drawn, plain, c, kPairs);
            Paired peer;
            if (!ffmpeg.isEmpty())
                peer = pairedFfmpegMs(ffmpeg, raw, QString("format=%1").arg(c.ffmpegFormat),
                                      c.ffmpegFilter, kPeerFrames, kPeerRounds);
            const QString peerName = QString(c.ffmpegFilter).section('=', 0, 0);
            const double ratio = peer.added > 0 ? std::max(0.0, ours.added) / peer.added : -1;
            const double cpuRatio =
                peer.cpuAdded > 0 ? std::max(0.0, ours.cpuAdded) / peer.cpuAdded : -1;
            std::printf(
                "%-16s %8.2f %8.2f %8.2f %8.2f %8.2f | %-8s %8.2f %8.2f %8.2f %8.2f | %6.2f "
                "%6.2f\n",
                c.name, ours.without, ours.with, ours.added, ours.cpuAdded, unfolded.added,
                qPrintable(peerName), peer.without, peer.with, peer.added, peer.cpuAdded, ratio,
                cpuRatio);
            printPairSpreads(ours, peer);
        }
        std::printf(
            "load average %.1f\n"
            "ours: a full-HD canvas drawing the %dx%d picture (with alpha) as a full-frame still,\n"
            "texel for pixel; %d pairs of draws, plain and with the filter, the order alternated\n"
            "from pair to pair, each draw drawFrame() then glFinish(); plain and with: median\n"
            "per picture; added: median of the pairs' differences; cpu: the same for the\n"
            "processor time of all the process's threads (llvmpipe's); unfolded: added, with the\n"
            "filter through a pass of its own (%d pairs). ffmpeg: %d pairs of runs over %d\n"
            "pictures (rawvideo argb looped, format=<fmt>[,<filter>], -f null), alternated;\n"
            "per picture, the whole run's time (and the child's processor time) over its\n"
            "pictures; added: median of the pairs' differences. ratio = ours added / ffmpeg\n"
            "added, by the clock and by processor time (posterize's peer: lutrgb); pairs: each\n"
            "pair's difference, median [min, max]. Hue, colour controls and posterize are worked\n"
            "out once in memory for the still and kept while it is unchanged, so they add about\n"
            "nothing here: their work on every picture is in the movie table\n",
            bench::oneMinuteLoad(), kWidth, kHeight, kPairs, kUnfoldedPairs, kPeerRounds,
            kPeerFrames);
        if (only == "pointwise") return tearDown();
    }

    // Colour controls and hue on a movie as the monitor plays it: decoded full-HD pictures of
    // an H.264 movie drawn as a full-frame clip, with and without the filters, beside ffmpeg
    // decoding the same movie with and without eq and hue.
    if (only.empty() || only == "movie") {
        constexpr int kMovieFrames = 100, kPlayed = 25, kPlayRounds = 5, kDecodeRounds = 5;
        const QString movie = dir.filePath("movie1080.mp4");
        bench::MovieShape shape;
        shape.frames = kMovieFrames;
        if (!bench::writeMovie(movie.toStdString(), shape)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(movie));
            return tearDown() + 1;
        }
        const Case movieCases[] = {
            {"colour controls",
             {0, 150, 10, 120, 0},
             false,
             0,
             "eq=saturation=1.5:brightness=0.1:contrast=1.2",
             nullptr},
            {"hue 100", {100, 100, 0, 100, 0}, false, 0, "hue=H=1", nullptr},
            {"hue and controls",
             {100, 150, 10, 120, 0},
             false,
             0,
             "hue=H=1,eq=saturation=1.5:brightness=0.1:contrast=1.2",
             nullptr},
            // Ours has the decoded pictures as 32-bit pixels with or without it; the peer's
            // runs both convert them to RGBA, so its figure is the table's work alone.
            {"posterize", {0, 100, 0, 100, 0}, false, 2, kPosterizeTable, "rgba"},
        };
        Player player;
        MRCanvas& canvas = player.canvas;
        canvas.resize(kWidth, kHeight);
        auto movieTracks = std::make_shared<MRTracksArray>();
        movieTracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(movie.toStdString()));
        if (!clip) return tearDown() + 1;
        clip->setType(MRClipTypeVideo);
        clip->setStartPt(0);
        clip->setInPt(0.0);
        clip->setOutPt(double(kMovieFrames) / 25);
        clip->setPosition({0, 0, 0});
        clip->setSize({kWidth, kHeight});
        movieTracks->front()->addClip(clip);
        canvas.p_setTracksArray(movieTracks);
        MRFilterChain* playerChain = canvas.filterChain();
        if (!playerChain || !canvas.drawFrame()) return tearDown() + 1;
        // The colour in the tick, as before the read-ahead coloured: the read-ahead does no
        // work on the picture.
        const auto colourAhead = [&](bool on) {
            canvas.transport().setAheadWork(
                on ? MRDecodeBatch::AheadWork([playerChain](const MRClip& c, double t) {
                    return playerChain->colourAhead(c, t);
                })
                   : nullptr);
        };
        std::printf("\nmovie, load average %.1f\n", bench::oneMinuteLoad());
        std::printf("%-16s %8s %8s %8s %8s %6s | %8s %8s | %8s %8s %8s %8s | %6s %6s | %6s %6s\n",
                    "step", "plain ms", "with ms", "added", "cpu", "ahead", "in tick", "cpu",
                    "ffmpeg", "with ms", "added", "cpu", "ratio", "cpu", "tick", "cpu");
        for (const Case& c : movieCases) {
            colourAhead(false);
            const Paired inTick = pairedPlayMs(player, *clip, plain, c, kPlayed, kPlayRounds);
            colourAhead(true);
            player.colouredAhead = player.coloured = 0;
            const Paired ours = pairedPlayMs(player, *clip, plain, c, kPlayed, kPlayRounds);
            const double aheadShare =
                player.coloured > 0 ? double(player.colouredAhead) / player.coloured : 0;
            Paired peer;
            if (!ffmpeg.isEmpty())
                peer = pairedFfmpegDecodeMs(ffmpeg, movie, c.ffmpegFilter,
                                            c.ffmpegFormat ? c.ffmpegFormat : "", kMovieFrames,
                                            kDecodeRounds);
            const auto ratio = [](double a, double b) { return b > 0 ? std::max(0.0, a) / b : -1; };
            std::printf(
                "%-16s %8.2f %8.2f %8.2f %8.2f %6.2f | %8.2f %8.2f | %8.2f %8.2f %8.2f %8.2f | "
                "%6.2f %6.2f | %6.2f %6.2f\n",
                c.name, ours.without, ours.with, ours.added, ours.cpuAdded, aheadShare,
                inTick.added, inTick.cpuAdded, peer.without, peer.with, peer.added, peer.cpuAdded,
                ratio(ours.added, peer.added), ratio(ours.cpuAdded, peer.cpuAdded),
                ratio(inTick.added, peer.added), ratio(inTick.cpuAdded, peer.cpuAdded));
            printPairSpreads(ours, peer);
        }
        canvas.releaseGPUResources();
        std::printf(
            "load average %.1f\n"
            "ours: a full-HD canvas playing a %d-picture full-HD H.264 movie (moving gradients) "
            "as\n"
            "a full-frame clip as the monitor plays it: %d ticks from the first picture, each at "
            "its\n"
            "point of the clock's grid, back to back, its picture drawn and waited for, while the\n"
            "next tick's frame is read ahead (and coloured) on other threads; %d pairs of plays,\n"
            "plain and with the filters, alternated; plain and with: median per picture; added:\n"
            "median of the pairs' differences (cpu: the same for the processor time of all the\n"
            "process's threads); ahead: the share of coloured pictures the read-ahead coloured;\n"
            "in tick: added with the colour worked in the tick instead (the read-ahead does no\n"
            "work on the picture). ffmpeg: %d pairs of runs decoding the whole movie with and\n"
            "without the filter (-vf <filter> -f null; posterize's peer lutrgb, both runs\n"
            "converting to rgba first), per picture. ratio = ours added / ffmpeg added, by the\n"
            "clock and by processor time; tick: the same for in tick; pairs: each pair's\n"
            "difference (ours with the read-ahead's colour), median [min, max]\n",
            bench::oneMinuteLoad(), kMovieFrames, kPlayed, kPlayRounds, kDecodeRounds);
        if (only == "movie") return tearDown();
    }

    if (table) {
        std::printf("\nfilters with passes of their own, load average %.1f\n",
                    bench::oneMinuteLoad());
        std::printf("%-16s %8s %11s %10s %10s %10s %-42s %10s %8s %8s\n", "step", "pass ms",
                    "unfolded ms", "passes ms", "in draw ms", "memory ms", "ffmpeg filter",
                    "ffmpeg ms", "ratio", "memory");
    }
    for (const Case& c : cases) {
        if (!table) break;
        if (!canvas.makeContextCurrent()) return 1;
        chain.setFoldingEnabled(false);
        const double pass = chainMs(canvas, chain, texture.name(), c);
        chain.setFoldingEnabled(true);
        // Alternated, so all see the same load: the draw without the filter, with it through
        // its pass (as before folding), and with it folded where it can be.
        // And with a leading blur through the renderer's passes instead of in memory.
        std::vector<double> with, withPasses, without, blurPasses;
        for (int r = 0; r < 3; ++r) {
            applyCase(*drawn, plain);
            without.push_back(drawMs(view, *tracks->front(), *drawn));
            applyCase(*drawn, c);
            viewChain.setFoldingEnabled(false);
            withPasses.push_back(drawMs(view, *tracks->front(), *drawn));
            viewChain.setFoldingEnabled(true);
            viewChain.setBlurBeforeUploadEnabled(false);
            blurPasses.push_back(drawMs(view, *tracks->front(), *drawn));
            viewChain.setBlurBeforeUploadEnabled(true);
            with.push_back(drawMs(view, *tracks->front(), *drawn));
        }
        const double ours = std::max(0.01, median(with) - median(without));
        const double unfolded = std::max(0.01, median(withPasses) - median(without));
        const double passes = std::max(0.01, median(blurPasses) - median(without));
        // A blur worked out in memory on a new picture (a movie's every frame, a still's or
        // title's first draw or new radius; an unchanged picture keeps its blur): the full
        // picture blurred on the decoders' shared threads.
        double memory = -1;
        if (c.filters.sharpness < 0) memory = blurInMemoryMs(px, float(c.filters.sharpness) / -20);
        if (!canvas.makeContextCurrent()) return 1;
        double peer = -1;
        if (c.ffmpegFilter && !ffmpeg.isEmpty()) {
            const QString format = QString("format=%1").arg(c.ffmpegFormat);
            const double with = ffmpegMs(ffmpeg, raw, format + "," + c.ffmpegFilter);
            const double without = ffmpegMs(ffmpeg, raw, format);
            if (with > 0 && without > 0) peer = std::max(0.01, with - without);
        }
        const auto figure = [](double v) {
            return v > 0 ? QString::number(v, 'f', 2) : QString("-");
        };
        std::printf("%-16s %8.2f %11.2f %10.2f %10.2f %10s %-42s %10s %8s %8s\n", c.name, pass,
                    unfolded, passes, ours, qPrintable(figure(memory)),
                    c.ffmpegFilter ? c.ffmpegFilter : "(no peer)", qPrintable(figure(peer)),
                    qPrintable(figure(peer > 0 ? ours / peer : -1)),
                    qPrintable(figure(peer > 0 && memory > 0 ? memory / peer : -1)));
    }
    if (table || only == "strength") printEdgeSpreads(ffmpeg, dir.path());
    if (only == "strength" || only == "table") return tearDown();
    // A second of keyframed sharpness (a new blur radius every picture, -100 to -4) beside a
    // second of keyframed hue (a new angle every picture), each on a fresh chain, on a
    // 320x240 clip and on the full picture, alternated.
    constexpr int kAnimated = 25;
    std::vector<uint8_t> small(size_t(kSmallWidth) * kSmallHeight * 4);
    for (int y = 0; y < kSmallHeight; ++y)
        std::copy_n(&px[size_t(y) * kWidth * 4], kSmallWidth * 4,
                    &small[size_t(y) * kSmallWidth * 4]);
    mirelo::gl::Texture smallTexture;
    smallTexture.upload(mirelo::gl::PixelLayout::ARGB32, small.data(), kSmallWidth, kSmallHeight,
                        kSmallWidth * 4);
    std::printf("\n%-22s %-9s %14s %14s %8s\n", "keyframed, 25 pictures", "programs",
                "sharpness ms", "hue ms", "ratio");
    const auto sharpnessAt = [](int i) { return _MRFilters{0, 100, 0, 100, -100 + 4 * i}; };
    const auto hueAt = [](int i) { return _MRFilters{10 + 12 * i, 100, 0, 100, 0}; };
    // Values outside the animations, a wide and a narrow blur: the programs both need.
    const std::vector<_MRFilters> warmSharpness{{0, 100, 0, 100, -90}, {0, 100, 0, 100, -10}};
    const std::vector<_MRFilters> warmHue{{5, 100, 0, 100, 0}};
    for (const auto& [w, h, tex] : {std::tuple{kSmallWidth, kSmallHeight, smallTexture.name()},
                                    std::tuple{kWidth, kHeight, texture.name()}}) {
        if (only == "canvas") break;
        for (const bool built : {false, true}) {
            std::vector<double> blurRuns, hueRuns;
            for (int r = 0; r < 3; ++r) {
                blurRuns.push_back(animatedMs(canvas, tex, w, h, kAnimated, sharpnessAt,
                                              built ? warmSharpness : std::vector<_MRFilters>{}));
                hueRuns.push_back(animatedMs(canvas, tex, w, h, kAnimated, hueAt,
                                             built ? warmHue : std::vector<_MRFilters>{}));
            }
            const double blurTotal = median(blurRuns), hueTotal = median(hueRuns);
            std::printf("%4dx%-17d %-9s %14.1f %14.1f %8.2f\n", w, h, built ? "built" : "in time",
                        blurTotal, hueTotal, blurTotal / hueTotal);
        }
    }
    std::printf(
        "(sharpness -100 to -4: a new blur radius every picture; hue 10 to 298; fresh chains,\n"
        "their programs built in the time, or built before it by drawing other values; each\n"
        "picture waited for; median of 3)\n");
    smallTexture.destroy();

    std::printf("\ncanvas, load average %.1f\n", bench::oneMinuteLoad());
    std::printf("%-16s %-6s %-6s %-18s %-18s %-18s %-18s %-18s\n", "25 pictures", "clip", "play",
                "passes ms", "sharpness ms", "hue ms", "before", "ratio");
    for (const auto& [w, h] : {std::pair{kSmallWidth, kSmallHeight}, std::pair{kWidth, kHeight}}) {
        const std::string movie = dir.filePath(QString("movie%1.mp4").arg(w)).toStdString();
        bench::MovieShape shape;
        shape.width = w;
        shape.height = h;
        shape.frames = 50;
        if (!bench::writeMovie(movie, shape)) {
            std::fprintf(stderr, "could not write %s\n", movie.c_str());
            return 1;
        }
        // The picture's top-left w x h as a still of its own.
        const std::string picturePath = dir.filePath(QString("still%1.png").arg(w)).toStdString();
        if (!QImage(still).copy(0, 0, w, h).save(QString::fromStdString(picturePath), "PNG"))
            return 1;
        prefs.setSize(w, h);
        for (const bool isStill : {false, true}) {
            const std::string& path = isStill ? picturePath : movie;
            std::vector<double> passesFirst, passesAgain, blurFirst, blurAgain, hueFirst, hueAgain;
            for (int r = 0; r < 3; ++r) {
                const auto passes = canvasMs(path, w, h, kAnimated, {0, 100, 0, 100, -100},
                                             {0, 100, 0, 100, -4}, false, isStill);
                const auto blur = canvasMs(path, w, h, kAnimated, {0, 100, 0, 100, -100},
                                           {0, 100, 0, 100, -4}, true, isStill);
                const auto hue = canvasMs(path, w, h, kAnimated, {10, 100, 0, 100, 0},
                                          {310, 100, 0, 100, 0}, true, isStill);
                passesFirst.push_back(passes.first);
                passesAgain.push_back(passes.second);
                blurFirst.push_back(blur.first);
                blurAgain.push_back(blur.second);
                hueFirst.push_back(hue.first);
                hueAgain.push_back(hue.second);
            }
            for (const auto& [name, p, b, hh] :
                 {std::tuple{"first", &passesFirst, &blurFirst, &hueFirst},
                  std::tuple{"again", &passesAgain, &blurAgain, &hueAgain}}) {
                // The ratios round by round (the rounds' plays side by side), median and range.
                std::vector<double> before, ratio;
                for (size_t i = 0; i < p->size(); ++i) {
                    before.push_back((*p)[i] / (*hh)[i]);
                    ratio.push_back((*b)[i] / (*hh)[i]);
                }
                std::printf("%4dx%-11d %-6s %-6s %-18s %-18s %-18s %-18s %-18s\n", w, h,
                            isStill ? "still" : "movie", name,
                            bench::describe(bench::spread(*p)).c_str(),
                            bench::describe(bench::spread(*b)).c_str(),
                            bench::describe(bench::spread(*hh)).c_str(),
                            describeRatio(bench::spread(before)).c_str(),
                            describeRatio(bench::spread(ratio)).c_str());
            }
        }
    }
    prefs.setSize(kWidth, kHeight);
    canvas.makeContextCurrent();
    std::printf(
        "load average %.1f\n"
        "(a clip of an H.264 movie, or a still of a PNG picture, keyframed from sharpness -100 to\n"
        "-4, or hue 10 to 310, in a second; 25 pictures scrubbed, drawn and waited for on a\n"
        "canvas of the project's size; first play of a fresh canvas that has shown the first\n"
        "picture, then again; median [range] of 3 rounds; passes: the blur through the\n"
        "renderer's passes, as before pictures were blurred in memory; before and ratio: passes\n"
        "and sharpness over hue, round by round)\n",
        bench::oneMinuteLoad());
    std::printf(
        "\n%dx%d; pass: the filter alone through its own pass into a filter slot, median of %d\n"
        "runs, waited for with glFinish; in draw: the canvas's draw of the clip with the filter\n"
        "less without it (median of 3 alternated medians of %d draws, each waited for);\n"
        "unfolded: the same with every filter through its own pass, as before folding;\n"
        "passes: the same with a leading blur through the renderer's passes, as stills and\n"
        "titles were blurred before they were blurred in memory;\n"
        "memory: a blur worked out in memory on a new picture (median of %d), as a movie's\n"
        "every picture and a still's or title's first (an unchanged one keeps its blur);\n"
        "ffmpeg: median of 3 runs of %d frames, less the same run without the filter.\n"
        "ratio = in draw / ffmpeg, memory = memory / ffmpeg (below 1: ours adds less)\n",
        kWidth, kHeight, kRuns, kRuns, kRuns, kFfmpegFrames);
    return tearDown();
}
