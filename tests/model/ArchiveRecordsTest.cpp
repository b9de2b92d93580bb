// The three project records on streams built by hand from the format's rules: version gates,
// upper halves, crop forms, the kind's low half, failures; and the writer's exact items.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "HandStream.h"
#include "model/MRArchiveRecords.h"
#include "platform/archive/Archiver.h"
#include "platform/archive/Unarchiver.h"
#include "platform/foundation/Log.h"

namespace {

using TrackList = std::vector<std::shared_ptr<MRTrackRecord>>;

// Null when the bytes do not hold a readable project. The 3.24 handed in does not overrule a
// track's own stamp: a file stamped 3.09 still reports 3.09 as its governing version.
std::shared_ptr<TrackList> readProject(const std::vector<uint8_t>& bytes) {
    return MRDecodeTrackRecords(bytes, 3.24);
}

// The records keep their reals as raw bit patterns, which lets NaN payloads and signed zeros
// survive; this turns a pattern back into a number where a test compares ordinary values.
float f(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// One clip holding one keyframe, the rest at the hand-built defaults. Tests call front() on the
// clips and on the keyframes without checking, so neither list may be empty.
hand::Track trackWithOneClip() {
    hand::Track t;
    hand::Clip c;
    c.keyframes.push_back(hand::Keyframe{});
    t.clips.push_back(c);
    return t;
}

// The hand-built values differ from the defaults, so an item skipped at this version shows: the
// clip's 3D scale reads 100 here, while the same clip stamped 3.24 reads 80 in the next test.
TEST(ArchiveRecords, GatesOfAFileStamped309) {
    const auto tracks = readProject(hand::project({trackWithOneClip()}, 3.09f));
    ASSERT_TRUE(tracks);
    const MRTrackRecord& t = *tracks->front();
    EXPECT_EQ(t.refID, 0u);  // item 2 absent
    // The stamp is stored in single precision, so it is compared with 3.09f widened; the double
    // literal 3.09 is a slightly different number and would not match.
    EXPECT_EQ(t.governingVersion(), double(3.09f));
    const MRClipRecord& c = *t.clips.front();
    EXPECT_EQ(c.refID, 7u);
    EXPECT_EQ(c.trackRefID, 0u);
    EXPECT_EQ(c.scale3DModel, 100);
    EXPECT_FALSE(c.altCoordSys);
    EXPECT_FALSE(c.composition);
    EXPECT_FALSE(c.inUndoPool);
    EXPECT_EQ(c.modelPath, "/models/cube.obj");  // item 65 is there
    EXPECT_EQ(c.keyframes.front()->scale3DModel, 100);
    EXPECT_EQ(c.keyframes.front()->time, std::bit_cast<uint64_t>(4.5));
}

// The same track as above under a later stamp: values that fell back to 0, 100, false or null
// there must now be those of the stream, such as a track reference of 3 and a keyframe scale of
// 90.
TEST(ArchiveRecords, A310FileHasEveryItem) {
    const auto tracks = readProject(hand::project({trackWithOneClip()}, 3.24f));
    ASSERT_TRUE(tracks);
    const MRTrackRecord& t = *tracks->front();
    EXPECT_EQ(t.refID, 5u);
    const MRClipRecord& c = *t.clips.front();
    EXPECT_EQ(c.trackRefID, 3u);
    EXPECT_EQ(c.scale3DModel, 80);
    EXPECT_TRUE(c.altCoordSys);
    ASSERT_TRUE(c.composition);
    ASSERT_EQ(c.composition->size(), 1u);
    EXPECT_EQ(c.composition->front(), std::make_pair(std::string("V2"), true));
    EXPECT_TRUE(c.inUndoPool);
    EXPECT_TRUE(c.depthTestDisabled);
    EXPECT_EQ(c.keyframes.front()->scale3DModel, 90);
    EXPECT_EQ(c.keyingColor->components(), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(c.startPt, std::bit_cast<uint64_t>(3.0));  // a whole real stored as an integer
}

// The equal bytes also require that the writer not copy the stamp it read, since one list came in
// as 3.24 and the other as 3.25.
TEST(ArchiveRecords, A325FileReadsLikeA324File) {
    const auto a = readProject(hand::project({trackWithOneClip()}, 3.24f));
    const auto b = readProject(hand::project({trackWithOneClip()}, 3.25f));
    ASSERT_TRUE(a && b);
    // Same items: writing both back gives the same bytes.
    EXPECT_EQ(MREncodeTrackRecords(*a), MREncodeTrackRecords(*b));
}

TEST(ArchiveRecords, ClipCropFormFollowsTheVersion) {
    // The clip's crop form is chosen by the governing version: a file written in one form and
    // read under the other's version fails as a whole.
    struct Case {
        float written, read;
        bool readable;
    } cases[] = {
        {3.0f, 3.0f, true},    // 3.0 stores four integers
        {3.01f, 3.01f, true},  // 3.01 four reals
        {3.0f, 3.01f, false},
        {3.01f, 3.0f, false},
    };
    // A single clip is read under the version the caller passes, not under one found in the bytes,
    // which is what lets a case write 3.0 and read as 3.01.
    for (const Case& k : cases) {
        hand::Clip clip;
        clip.cropLeft = 1, clip.cropTopItem = 2, clip.cropRight = 3, clip.cropBottom = 4;
        clip.cropTopUpper = 2;
        hand::Stream s;
        clip.write(s, k.written);
        mirelo::LogCapture log;
        auto r = MRDecodeClipRecord(s.bytes, double(k.read));
        ASSERT_EQ(bool(r), k.readable) << k.written << " read as " << k.read;
        if (!r) {
            EXPECT_FALSE(log.lines().empty());
            continue;
        }
        EXPECT_EQ(f(r->cropLeft), 1.0f);
        EXPECT_EQ(f(r->cropTop), 2.0f);
        EXPECT_EQ(f(r->cropRight), 3.0f);
        EXPECT_EQ(f(r->cropBottom), 4.0f);
    }
}

// Unlike the clip's form, this one does not hang on a version: both streams are written and read
// as 3.24, and only the stored items tell integers from reals.
TEST(ArchiveRecords, KeyframeCropFormComesFromTheStream) {
    for (bool intCrop : {false, true}) {
        hand::Keyframe k;
        k.intCrop = intCrop;
        k.cropTopItem = 10;
        k.cropTopUpper = 20;
        hand::Stream s;
        s.beginArray(1);
        k.write(s, 3.24f);
        s.end();
        auto list = MRDecodeKeyframeRecords(s.bytes, 3.24);
        ASSERT_TRUE(list) << intCrop;
        const MRKeyframeRecord& r = *list->front();
        EXPECT_EQ(f(r.cropLeft), 1.0f);
        EXPECT_EQ(f(r.cropRight), 3.0f);
        EXPECT_EQ(f(r.cropBottom), 4.0f);
        // The real form takes the top crop from the bottom item's upper half.
        EXPECT_EQ(f(r.cropTop), intCrop ? 10.0f : 20.0f);
        EXPECT_EQ(r.time, std::bit_cast<uint64_t>(4.5));
    }
}

TEST(ArchiveRecords, Gates253) {
    for (float v : {2.53f, 2.54f}) {
        hand::Stream s;
        hand::Clip clip;
        clip.keyframes.push_back(hand::Keyframe{});
        clip.write(s, v);
        auto r = MRDecodeClipRecord(s.bytes, double(v));
        ASSERT_TRUE(r) << v;
        // The gate is strict: 2.53f > 2.53f is false, so a file stamped exactly 2.53 gets the
        // defaults. Both sides are floats; against the double 2.53 the rounding would decide the
        // result.
        const bool has = v > 2.53f;
        EXPECT_EQ(r->maskOffset, has ? 9u : 0u);
        EXPECT_EQ(r->titleEffect, has ? 3u : 0u);
        EXPECT_EQ(r->titleEffectState, has ? 60u : 50u);
        EXPECT_EQ(r->specialEffect, has ? 4u : 0u);
        EXPECT_EQ(r->kapBundlePath.has_value(), has);
        const MRKeyframeRecord& k = *r->keyframes.front();
        EXPECT_EQ(k.titleEffectState, has ? 70u : 50u);
        EXPECT_EQ(k.maskOffset, has ? 8u : 0u);
        EXPECT_EQ(f(k.cropLeft), has ? 1.0f : 0.0f);
        EXPECT_EQ(f(k.cropTop), has ? 20.0f : 0.0f);
        // Not behind this gate: the stream's 4 is read at 2.53 too, whereas a 2.0 file gives the
        // default 2.
        EXPECT_EQ(k.subRows, 4u);
    }
}

// At version 2.0 the fields below are not taken from the stream and must come out at fixed
// starting values. Those are not shared by the two records: subRows is 3 in a clip but 2 in a
// keyframe.
TEST(ArchiveRecords, OldFilesGetTheTableDefaults) {
    hand::Stream s;
    hand::Clip clip;
    clip.keyframes.push_back(hand::Keyframe{});
    clip.write(s, 2.0f);
    auto r = MRDecodeClipRecord(s.bytes, double(2.0f));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->corners[0], 0);
    EXPECT_FALSE(r->keying);
    EXPECT_EQ(r->keyingColor->components(), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(r->keyingTolerance, 5u);
    EXPECT_EQ(r->subEnabled, 0);
    EXPECT_EQ(r->subRows, 3u);
    EXPECT_EQ(r->subD, 50u);
    EXPECT_FALSE(r->titleEditor);
    EXPECT_FALSE(r->container);
    EXPECT_FALSE(r->modelPath);
    const MRKeyframeRecord& k = *r->keyframes.front();
    EXPECT_EQ(k.volume, 100);
    EXPECT_EQ(k.filters[1], 100);
    EXPECT_EQ(k.subRows, 2u);
    EXPECT_EQ(k.subCols, 3u);
}

// An eight-byte item carries two values: the rate as a float in the low half and the height in the
// upper half. The track's separate height item says 480 and loses to the 576.
TEST(ArchiveRecords, HeightComesFromTheUpperHalfOfTheFrameRate) {
    hand::Track t;
    t.heightItem = 480;
    t.heightUpper = 576;
    const auto tracks = readProject(hand::project({t}, 3.24f));
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->front()->height, 576);
    EXPECT_EQ(tracks->front()->width, 720);
    EXPECT_EQ(f(tracks->front()->fps), 25.0f);
    EXPECT_TRUE(tracks->front()->hasFormat);
}

// Item 26 has no say: 1 there with a clear upper half gives false, and 0 there with the upper half
// set gives true. The flag sits above the opacity's float, which must still read 0.75.
TEST(ArchiveRecords, MotionFlagComesFromTheOpacityItem) {
    struct Case {
        int32_t item26;
        uint32_t upper;
        bool motion;
    } cases[] = {{1, 0, false}, {0, 1, true}, {1, 1, true}, {0, 0, false}};
    for (const Case& k : cases) {
        hand::Stream s;
        hand::Clip clip;
        clip.motionItem = k.item26;
        clip.motionByte = k.upper;
        clip.write(s, 3.24f);
        auto r = MRDecodeClipRecord(s.bytes, 3.24);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->motion, k.motion) << k.item26 << " " << k.upper;
        EXPECT_EQ(f(r->opacity), 0.75f);
    }
}

// In the real form the top crop's own item is passed over: it holds 10, and the 20 in the upper
// half of the bottom crop's item is the value returned.
TEST(ArchiveRecords, CropTopComesFromTheBottomItem) {
    hand::Stream s;
    hand::Clip clip;
    clip.cropTopItem = 10;
    clip.cropTopUpper = 20;
    clip.write(s, 3.24f);
    auto r = MRDecodeClipRecord(s.bytes, 3.24);
    ASSERT_TRUE(r);
    EXPECT_EQ(f(r->cropTop), 20.0f);
}

// The upper 16 bits may hold anything and are cut off; the lower 16 are then taken as signed, so
// 0x7FFF0003 gives 3 and 0x0000FFFF gives -1, not 65535.
TEST(ArchiveRecords, KindIsTheLowHalfOfItsItem) {
    struct Case {
        uint32_t word;
        int16_t kind;
    } cases[] = {{0x7FFF0003u, 3}, {0xABCD0006u, 6}, {0x0000FFFFu, -1}, {2, 2}};
    for (const Case& k : cases) {
        hand::Stream s;
        hand::Clip clip;
        clip.kindWord = k.word;
        clip.write(s, 3.24f);
        auto r = MRDecodeClipRecord(s.bytes, 3.24);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, k.kind);
    }
}

TEST(ArchiveRecords, ThumbnailObjectsAreKept) {
    hand::Stream s;
    hand::Clip clip;
    // Eight bytes are too few for a picture, so this only passes while the reader stores the data
    // as it came and does not try to decode it.
    clip.thumbnail2Tiff = {'I', 'I', '*', 0, 8, 0, 0, 0};
    clip.write(s, 3.24f);
    auto r = MRDecodeClipRecord(s.bytes, 3.24);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->thumbnail1);
    auto image = std::dynamic_pointer_cast<mirelo::archive::Image>(r->thumbnail2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->tiffData(), clip.thumbnail2Tiff);
}

// Every field set, with NaN, subnormal and negative-zero patterns and arbitrary upper words.
std::shared_ptr<MRClipRecord> fullClip() {
    auto k = std::make_shared<MRKeyframeRecord>();
    k->posX = -5, k->posY = 70000, k->posZ = -200000;
    k->width = 33, k->height = 44;
    k->phi = 0x7FC00001u;    // a NaN with payload
    k->theta = 0x00000001u;  // the smallest subnormal
    k->psi = 0x80000000u;    // -0
    k->opacity = 0x3F000000u;
    k->volume = -7;
    for (int i = 0; i < 5; ++i) k->filters[i] = i * 11 - 20;
    k->subRows = 9, k->subCols = 8, k->subD = 7;
    k->titleEffectState = 12, k->maskOffset = 0xFFFFFFFFu;
    k->cropLeft = 0x7F800000u;  // +inf
    k->cropRight = 0x3DCCCCCDu, k->cropBottom = 0x007FFFFFu, k->cropTop = 0xFFC00000u;
    k->scale3DModel = 250;
    k->time = 0x7FF0000000000001ull;  // a signalling NaN double

    auto child = std::make_shared<MRClipRecord>();
    child->refID = 99;
    child->moviePath = "/p/src/child.mov";
    child->maskImagePath = "";
    child->keyingColor = mirelo::archive::Color::blueColor();

    auto c = std::make_shared<MRClipRecord>();
    // Needs more than 32 bits, so a reference cut to a 32-bit word on the way would differ.
    c->refID = 0x1234567890ull;
    c->trackRefID = 0xFFFFFFFFFFFFFFFFull;
    c->moviePath = "/p/src/été.mov";
    c->startPt = std::bit_cast<uint64_t>(-0.0);
    c->inPt = 0x0000000000000001ull;
    c->outPt = std::bit_cast<uint64_t>(12.125);
    c->transitionType = 7, c->transitionOption = 3;
    c->corners[0] = 1, c->corners[1] = -2, c->corners[2] = 300, c->corners[3] = -40000;
    c->auxMoviePath = "/p/src/aux.mov";
    c->auxInPt = std::bit_cast<uint64_t>(1.5), c->auxOutPt = std::bit_cast<uint64_t>(2.5);
    c->posX = 1, c->posY = 2, c->posZ = 3, c->width = 640, c->height = 480;
    c->phi = 0x7FA00000u, c->theta = 0x00400000u, c->psi = 0xC2C80000u;
    c->inTrackOfType = 2;
    c->motion = true;
    // k's time is not zero, so the second entry is a copy: two separate objects with equal
    // contents, not one object listed twice.
    c->keyframes = {k, k->time ? std::make_shared<MRKeyframeRecord>(*k) : k};
    c->maskImagePath = "/p/mk/mask.tiff";
    c->maskOffset = 17;
    c->opacity = 0x7FC12345u;
    c->locked = true;
    for (int i = 0; i < 5; ++i) c->filters[i] = 100 - i;
    c->kind = 3;
    c->volume = 255;
    c->rate = std::bit_cast<uint64_t>(-2.0);
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold; passed through single
    // precision it would come back as 16777216.
    c->stillImageDuration = std::bit_cast<uint64_t>(16777217.0);
    c->cropLeft = 0x00000002u, c->cropRight = 0x41200000u, c->cropBottom = 0x7FC00000u;
    c->cropTop = 0x80000001u;
    c->keying = true;
    c->keyingColor = mirelo::archive::Color::calibratedRGB(0.25f, 0.5f, 0.75f, 1.0f);
    c->keyingTolerance = 33;
    c->subEnabled = 1, c->subRows = 4, c->subCols = 6, c->subD = 12;
    c->titleEditor = true;
    c->titleWidth = 0x44000000u, c->titleHeight = 0x43800000u, c->firstLetterX = 0x41000000u;
    c->titleEffect = 5, c->titleEffectState = 66;
    c->depthTestDisabled = true;
    c->specialEffect = 2;
    c->kapBundlePath = "";
    c->container = true;
    c->children = {child};
    c->containerType = 2;
    c->modelPath = "/p/models/cube.obj";
    c->scale3DModel = 150;
    c->altCoordSys = true;
    c->composition = std::vector<std::pair<std::string, bool>>{{"V1", true}, {"V2", false}};
    c->inUndoPool = true;
    return c;
}

void expectSameClip(const MRClipRecord& a, const MRClipRecord& b) {
    // Compare through a second writing: every stored item, bit for bit.
    EXPECT_EQ(MREncodeClipRecord(a), MREncodeClipRecord(b));
    // The bytes alone would also agree if the writer left a field out of both, so chosen fields
    // are compared directly. The reals among them are bit patterns, so equal NaNs match; as floats
    // they would not.
    EXPECT_EQ(a.refID, b.refID);
    EXPECT_EQ(a.trackRefID, b.trackRefID);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.cropTop, b.cropTop);
    EXPECT_EQ(a.motion, b.motion);
    EXPECT_EQ(a.startPt, b.startPt);
    EXPECT_EQ(a.inPt, b.inPt);
    EXPECT_EQ(a.phi, b.phi);
    EXPECT_EQ(a.keyframes.size(), b.keyframes.size());
    EXPECT_EQ(a.keyframes[0]->phi, b.keyframes[0]->phi);
    EXPECT_EQ(a.keyframes[0]->theta, b.keyframes[0]->theta);
    EXPECT_EQ(a.keyframes[0]->psi, b.keyframes[0]->psi);
    EXPECT_EQ(a.keyframes[0]->cropTop, b.keyframes[0]->cropTop);
    EXPECT_EQ(a.keyframes[0]->time, b.keyframes[0]->time);
    EXPECT_EQ(a.keyingColor->components(), b.keyingColor->components());
    EXPECT_EQ(a.composition, b.composition);
    EXPECT_EQ(a.children.size(), b.children.size());
}

TEST(ArchiveRecords, FullProjectRoundTripIsBitExact) {
    auto track = std::make_shared<MRTrackRecord>();
    track->refID = 42;
    track->type = 1;
    track->clips = {fullClip()};
    track->width = 1280, track->height = 720, track->fps = 0x41BFD70Au;  // 23.98
    // The copy is shallow and shares the clip pointers; only its own list is then emptied, so the
    // first track keeps its clip.
    auto audio = std::make_shared<MRTrackRecord>(*track);
    audio->refID = 43, audio->type = 2, audio->clips = {};

    const auto bytes = MREncodeTrackRecords({track, audio});
    const auto back = readProject(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    const MRTrackRecord& t = *back->front();
    EXPECT_EQ(t.version, 0x404F5C29u);
    EXPECT_EQ(t.refID, 42u);
    EXPECT_EQ(t.width, 1280);
    EXPECT_EQ(t.height, 720);
    EXPECT_EQ(t.fps, 0x41BFD70Au);
    EXPECT_EQ((*back)[1]->type, 2);
    ASSERT_EQ(t.clips.size(), 1u);
    expectSameClip(*track->clips[0], *t.clips[0]);
    EXPECT_EQ(MREncodeTrackRecords(*back), bytes);
}

TEST(ArchiveRecords, WrittenProjectStartsWithTheStreamHeader) {
    const auto bytes = MREncodeTrackRecords({std::make_shared<MRTrackRecord>()});
    const uint8_t header[] = {0x04, 0x0B, 's', 't', 'r', 'e',  'a',  'm',
                              't',  'y',  'p', 'e', 'd', 0x81, 0xE8, 0x03};
    ASSERT_GE(bytes.size(), sizeof header);
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
    // The version item: "d", raw, 3.24 in single precision in the low half, zero above.
    const uint8_t version[] = {0x84, 0x01, 'd', 0x83, 0x29, 0x5C, 0x4F, 0x40, 0, 0, 0, 0};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(version), std::end(version)),
              bytes.end());
}

TEST(ArchiveRecords, WriterPutsFieldsInTheUpperHalves) {
    auto clip = fullClip();
    clip->children.clear();
    clip->keyframes.clear();
    const auto bytes = MREncodeClipRecord(*clip);
    // Generic decoding returns the raw value of each item, whole 64-bit words included, where the
    // record reader would already have split the halves.
    mirelo::archive::Unarchiver reader(bytes, mirelo::archive::Decoding::Generic);
    auto root = std::dynamic_pointer_cast<mirelo::archive::GenericObject>(reader.decodeObject());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->groups.size(), 69u);  // every item of the table, one group each
    // Items count from 1 and groups from 0, hence n - 1; so groups[36] and groups[37] below are
    // items 37 and 38, written as nil rather than left out.
    auto item = [&](int n) { return root->groups[size_t(n - 1)].values.at(0).bits; };
    EXPECT_EQ(uint32_t(item(30) >> 32), 1u);             // the motion flag
    EXPECT_EQ(uint32_t(item(46) >> 32), clip->cropTop);  // the top crop
    EXPECT_EQ(uint32_t(item(44) >> 32), 1u);             // the subdivision flag
    EXPECT_EQ(uint32_t(item(24) >> 32), 2u);             // the track type
    EXPECT_EQ(uint32_t(item(56) >> 32), 0x41000000u);    // the first letter's x
    EXPECT_EQ(root->groups[36].values.at(0).kind, mirelo::archive::Value::Kind::Nil);
    EXPECT_EQ(root->groups[37].values.at(0).kind, mirelo::archive::Value::Kind::Nil);
}

TEST(ArchiveRecords, BadStreamsGiveNothing) {
    const auto good = hand::project({trackWithOneClip()}, 3.24f);
    ASSERT_TRUE(readProject(good));

    // Cut anywhere: no object, never a crash.
    for (size_t n = 0; n < good.size(); n += 7) {
        // n starts at 0, the empty input, and stays below the full size, so each cut really lacks
        // bytes. Steps of 7 sample the possible cuts.
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        EXPECT_FALSE(readProject(cut)) << n;
    }
    // A track whose clips array holds a string.
    hand::Stream s;
    // Everything here but the content of the clips array follows a track's normal order: stamp,
    // reference, type, clips, width, height, rate. The refusal can then only come from the string.
    s.beginArray(1);
    s.record("MRTrack");
    s.dFloat(3.24f, 0u);
    s.Q(1);
    s.l(1);
    s.beginArray(1);
    s.string("not a clip");
    s.end();
    s.i(720), s.i(576), s.dFloat(25.0f, 576u);
    s.end();
    s.end();
    mirelo::LogCapture log;
    EXPECT_FALSE(readProject(s.bytes));
    // The message shows that the intended check refused the stream, not some other misreading
    // before it.
    EXPECT_TRUE(log.contains("not clips"));
    // A clip where the tracks array belongs, and a keyframe array for a clip archive.
    hand::Stream clipOnly;
    // A root of one clip fits one reader of the three; the others must refuse it although its
    // contents are valid.
    hand::Clip().write(clipOnly, 3.24f);
    EXPECT_FALSE(readProject(clipOnly.bytes));
    EXPECT_TRUE(MRDecodeClipRecord(clipOnly.bytes, 3.24));
    EXPECT_FALSE(MRDecodeKeyframeRecords(clipOnly.bytes, 3.24));
}

}  // namespace
