// Animation presets: fitting a preset to a clip (timing stretched, segments kept, offset, frame
// size, smart size, title effect, superseding), the description record, refused names and
// failed writes, unusable presets (the clip unchanged, an alert), a preset written by hand from
// the archive records, deleting, listing, the launch-time renewal of the user's folder and the
// built-in presets.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <climits>
#include <filesystem>

#include "InspectorFixtures.h"
#include "editing/MRAnimationPreset.h"
#include "model/MRArchiveRecords.h"
#include "model/MRKeyframe.h"
#include "model/MRProjectArchive.h"
#include "platform/archive/Archiver.h"
#include "platform/foundation/StandardPaths.h"

using namespace fixtures;
namespace fs = std::filesystem;
namespace P = MRAnimationPresets;

namespace {

// A keyframe in brief. A key such as {1} gives only the time and leaves position and size at zero,
// which is enough where a test looks at timing alone.
struct Key {
    double time;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The z of 3 is a marker: no fitting step should touch it, so the expected positions in the frame
// tests carry it through unchanged.
std::shared_ptr<MRKeyframe> keyframe(const Key& k) {
    auto kf = std::make_shared<MRKeyframe>();
    kf->setTime(k.time);
    kf->setPosition({k.x, k.y, 3});
    kf->setSize({k.width, k.height});
    return kf;
}

// A preset of the keys saved from a clip spanning start to end in a project of w by h.
MRClip::KeyframeList preset(std::initializer_list<Key> keys, double start, double end,
                            int32_t w = 640, int32_t h = 480, int32_t titleEffect = -1) {
    // The description record goes last, after the keys. With no keys the list still holds that
    // record, which is how the "no keyframes" case is made. A title effect below 0 means the
    // preset has none.
    MRClip::KeyframeList list;
    for (const Key& k : keys) list.push_back(keyframe(k));
    P::SourceInfo info;
    info.start = start;
    info.end = end;
    info.width = w;
    info.height = h;
    info.titleEffect = titleEffect;
    list.push_back(P::infoRecord(info));
    return list;
}

// The times come in the order the clip stores its keyframes, which need not be ascending; a test
// that needs them sorted sorts them itself.
std::vector<double> times(const MRClip& clip) {
    return keyframeTimes(clip);
}

// Runs presets both directly through P::apply and through the inspector panel, on files in the
// user's preset folder. The panel, the alerts, the preferences and the folder come from the base
// fixture.
class Presets : public PresetTest {
  protected:
    // A failed ASSERT here returns from this helper alone; the calling test goes on and fails
    // later on what is missing.
    void write(const std::string& name, const MRClip::KeyframeList& list) {
        ASSERT_TRUE(mirelo::paths::ensureDirectory(folder()));
        ASSERT_TRUE(MRProjectArchive::writeKeyframesFile(list, folder() + "/" + name));
    }
    // Puts raw bytes in place without the archive writer, so a test can lay down files the program
    // would not write itself.
    void writeBytes(const std::string& name, const QByteArray& bytes) {
        ASSERT_TRUE(mirelo::paths::ensureDirectory(folder()));
        QFile f(QString::fromStdString(folder() + "/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Chooses the preset in the panel (filled as the menu command fills it) and applies it.
    void applyInPanel(const std::string& name) {
        // The list is emptied first because it may still hold names from an earlier call, and the
        // files in the folder may have changed since.
        p.mAP_preset->clear();
        for (const std::string& n : P::list(folder())) p.mAP_preset->addItem(n.c_str());
        p.mAP_preset->setCurrentText(QString::fromStdString(name));
        inspector.AP_apply();
    }
    // Asks for the status of the entry itself and not of a link's target, so a dangling link still
    // counts as there.
    bool exists(const std::string& name) const {
        return fs::exists(fs::symlink_status(folder() + "/" + name));
    }
};

}  // namespace

// The source spans 10 to 16 s and the clip 20 to 32 s, so stretching doubles distances from the
// start: 11 becomes 20 + 1 * 2 = 22. A kept segment retains its length in seconds: with both kept,
// 11 becomes 21 and 15 becomes 32 - 1 = 31.
TEST_F(Presets, TimingIsStretchedKeptAndOffset) {
    // With three keyframes and both boxes on, the middle one would have to satisfy two segments at
    // once, so it is just stretched: 13 gives 26. A single keyframe has no segment to keep and is
    // stretched too.
    struct Case {
        const char* what;
        std::vector<double> keys;
        bool smartScale, first, last, offset;
        std::vector<double> expected;
    } cases[] = {
        {"stretched", {10, 11, 15, 16}, true, false, false, false, {20, 22, 30, 32}},
        {"both segments kept", {10, 11, 15, 16}, true, true, true, false, {20, 21, 31, 32}},
        {"not stretched", {10, 11, 15, 16}, false, false, false, false, {20, 21, 25, 26}},
        {"offset by the playhead", {10, 11, 15, 16}, true, false, false, true, {25, 27, 35, 37}},
        {"both boxes, three keyframes", {10, 13, 16}, true, true, true, false, {20, 26, 32}},
        {"first segment", {10, 13, 16}, true, true, false, false, {20, 23, 32}},
        {"last segment", {10, 11, 16}, true, false, true, false, {20, 27, 32}},
        {"one keyframe, first box", {13}, true, true, false, false, {26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = spanClip(20, 32);
        MRClip::KeyframeList list;
        // The size, the source frame and the project frame are all 640 by 480, so fitting the
        // frame changes nothing and only the times are under test.
        for (double t : c.keys) list.push_back(keyframe({t, 0, 0, 640, 480}));
        P::SourceInfo info{10, 16, 640, 480};
        list.push_back(P::infoRecord(info));
        P::Options o;
        o.smartScale = c.smartScale;
        o.preserveFirst = c.first;
        o.preserveLast = c.last;
        o.offset = c.offset;
        std::string error;
        // The playhead at 25 s counts only with the offset on. It then moves the keys by 25 - 20 =
        // 5 s, and they may run past the clip's end: the last lands at 37 in a clip that ends at
        // 32.
        ASSERT_TRUE(P::apply(*clip, list, o, {640, 480, 25.0}, &error)) << error;
        EXPECT_EQ(times(*clip), c.expected);
        // Applying a preset also switches the clip's motion on; a refused preset must not, which
        // the tests of unusable presets check.
        EXPECT_TRUE(clip->isMotionEnabled());
    }
}

// Positions and sizes scale by project over source on each axis, and fractions are dropped: from
// 480 to 720 lines, y 101 gives 151.5 and so 151, and height 75 gives 112.5 and so 112.
TEST_F(Presets, FrameAndSizesAreFitted) {
    struct Case {
        const char* what;
        MRClip::KeyframeList preset;
        P::Options options;
        int32_t projectW, projectH;
        std::vector<_MRPosition> positions;
        std::vector<_MRSize> sizes;
    };
    // The default options fit both axes, stretch the timing, replace the clip's keyframes and take
    // the largest width as the reference, so each variant here changes only what its cases need.
    P::Options align, none, largest, smallest;
    none.autoAlignV = none.autoAlignH = false;
    largest.smartSize = smallest.smartSize = true;
    // Smart size makes the reference keyframe as wide as the clip, here 320. From the widest, 640,
    // the factor is one half and the centres stay put: x 100 becomes 100 + (640 - 320) / 2 = 260.
    // From the narrowest, already 320, nothing moves.
    smallest.largestWidth = false;
    const Case cases[] = {
        {"640 by 480 to 1280 by 720", preset({{0, 101, 101, 100, 75}}, 0, 4), align, 1280, 720,
         {{202, 151, 3}}, {{200, 112}}},
        {"not fitted", preset({{0, 101, 101, 100, 75}}, 0, 4), none, 1280, 720,
         {{101, 101, 3}}, {{100, 75}}},
        {"smart size from the widest",
         preset({{0, 100, 50, 640, 480}, {1, 10, 20, 320, 240}}, 0, 4), largest, 640, 480,
         {{260, 170, 3}, {90, 80, 3}}, {{320, 240}, {160, 120}}},
        {"smart size from the narrowest",
         preset({{0, 100, 50, 640, 480}, {1, 10, 20, 320, 240}}, 0, 4), smallest, 640, 480,
         {{100, 50, 3}, {10, 20, 3}}, {{640, 480}, {320, 240}}},
        // Saturated while fitted, then held to the inspector's ranges.
        {"saturated", preset({{0, INT32_MAX, INT32_MIN, INT32_MAX, 7}}, 0, 4), align, 5000, 4000,
         {{100000, -100000, 3}}, {{100000, 58}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = spanClip(0, 4);
        // This is the size smart size fits to; the expected values of the two smart size cases
        // depend on it.
        clip->setSize({320, 240});
        std::string error;
        ASSERT_TRUE(P::apply(*clip, c.preset, c.options, {c.projectW, c.projectH, 0}, &error))
            << error;
        // Fatal, because the loop below indexes the expected lists by the clip's own count and
        // would read past their end if the clip had more keyframes.
        ASSERT_EQ(clip->keyframeCount(), c.positions.size());
        for (uint32_t i = 0; i < clip->keyframeCount(); ++i) {
            EXPECT_EQ(clip->keyframeAtIndex(i)->position(), c.positions[i]) << i;
            EXPECT_EQ(clip->keyframeAtIndex(i)->size(), c.sizes[i]) << i;
        }
    }
}

TEST_F(Presets, DescriptionRecordAndTitleEffect) {
    // A clip at 0 s is described by -32000 and applied as starting at 0.
    auto source = spanClip(0, 4);
    // The keyframe at 1 s is the one element the saved preset holds besides its description.
    source->setKeyframeAtTime(1.0);
    source->enableKeying();
    source->setTitleEffect(4);
    const MRClip::KeyframeList saved = P::presetOfClip(*source, 800, 600);
    ASSERT_EQ(saved.size(), 2u);
    const MRKeyframe& record = *saved.back();
    EXPECT_EQ(record.time(), -32000.0);
    EXPECT_EQ(record.rotation(), (_MRRotation{4.0f, 0, 0}));
    EXPECT_EQ(record.size(), (_MRSize{800, 600}));
    EXPECT_EQ(record.position(), (_MRPosition{1, 0, 4}));
    EXPECT_EQ(P::presetOfClip(*spanClip(2.5, 4), 800, 600).back()->time(), -2.5);

    P::Options fixed;
    // Without the stretch a key keeps its distance from the start: 1 s after 0 becomes 5 + 1 = 6.
    // Had -32000 been taken as a real start of 32000 s, the key would land far before the clip.
    fixed.smartScale = false;
    auto plain = spanClip(5, 9);
    ASSERT_TRUE(P::apply(*plain, saved, fixed, {800, 600, 0}, nullptr));
    EXPECT_EQ(times(*plain), std::vector<double>{6.0});
    EXPECT_EQ(plain->titleEffect(), 0u);  // only titles take the effect

    auto title = spanClip(5, 9, MRClipTypeBigStill);
    // The clip type alone is not relied on here: the title editor is switched on as well before
    // the effect is expected to arrive.
    title->useTitleEditor();
    ASSERT_TRUE(P::apply(*title, saved, fixed, {800, 600, 0}, nullptr));
    EXPECT_EQ(title->titleEffect(), 4u);
    title->setTitleEffect(2);  // a preset without an effect (below 0) leaves it
    ASSERT_TRUE(P::apply(*title, preset({{1}}, 0, 4), fixed, {800, 600, 0}, nullptr));
    EXPECT_EQ(title->titleEffect(), 2u);

    // Two elements of negative time: the first describes the source (a clip of 10 to 16 s),
    // the later one is applied as a keyframe like the others.
    P::Options stretched;
    // Stretching from 10 to 16 s onto 20 to 32 s puts the two real keys at 20 and 32. If the later
    // record of 2 to 3 s replaced the first, the key at 10 would go to 20 + 8 * 12 = 116.
    MRClip::KeyframeList twice = preset({{10}, {16}}, 10, 16);
    P::SourceInfo other{2, 3, 320, 240};
    twice.push_back(P::infoRecord(other));
    auto clip = spanClip(20, 32);
    ASSERT_TRUE(P::apply(*clip, twice, stretched, {640, 480, 0}, nullptr));
    std::vector<double> keys = times(*clip);
    // Sorted because the extra element is stored last though its time of -2 s lies before the
    // source's start; it comes first after sorting and its exact time is not checked.
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1], 20.0);
    EXPECT_EQ(keys[2], 32.0);
}

// Without superseding, the preset's keys are appended after the clip's own; with the default
// options they replace them. Source and clip both span 0 to 4 s, so the times come through
// unchanged.
TEST_F(Presets, SupersedeOrAppend) {
    auto clip = spanClip(0, 4);
    clip->setKeyframeAtTime(3.0);
    P::Options keep;
    keep.supersede = false;
    keep.smartScale = false;
    ASSERT_TRUE(P::apply(*clip, preset({{1}, {2}}, 0, 4), keep, {640, 480, 0}, nullptr));
    EXPECT_EQ(times(*clip), (std::vector<double>{3, 1, 2}));  // the clip's own first, unsorted
    ASSERT_TRUE(P::apply(*clip, preset({{0.5}}, 0, 4), {}, {640, 480, 0}, nullptr));
    EXPECT_EQ(times(*clip), std::vector<double>{0.5});
}

TEST_F(Presets, UnusablePresetsLeaveTheClipAsItWas) {
    // No element has a negative time, so nothing says which span or frame the keyframe came from.
    write("no record", {keyframe({1, 0, 0, 10, 10})});
    write("no keyframes", preset({}, 0, 4));
    // Start equals end, so there is no source duration to divide by when stretching.
    write("no duration", preset({{1, 0, 0, 10, 10}}, 4, 4));
    write("no frame", preset({{1, 0, 0, 10, 10}}, 0, 4, 0, 480));
    // Neither width is above zero, so smart size finds no keyframe to measure the clip against.
    write("no width", preset({{1, 0, 0, 0, 10}, {2, 0, 0, -5, 10}}, 0, 4));
    write("too wide", preset({{1, 0, 0, 320000, 10}}, 0, 4));
    write("zero height", preset({{1, 0, 0, 10, 0}}, 0, 4));
    // Stretching 1e-30 s to 4 s multiplies by 4e30, which takes 1e308 beyond the range of a
    // double; the times must be refused and not stored as infinite.
    write("huge times", preset({{1e308, 0, 0, 10, 10}}, 0, 1e-30));
    writeBytes("garbage", "not an archive at all");
    writeBytes("empty", "");
    // A readable archive of the wrong kind: it holds a whole clip and not a list of keyframes, so
    // it must fail like the garbage does.
    writeBytes("a clip", [] {
        const auto bytes = MRProjectArchive::archiveClip(*spanClip(0, 1));
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder() + "/a folder")));
    // The two flags set the smart size controls in the panel. Cases that fail for other reasons
    // leave smart size off, so that its own check cannot answer first.
    struct Case {
        const char* name;
        bool smartSize, largest;
        const char* alert;
    } cases[] = {
        {"no record", false, true, "The preset does not describe its source clip"},
        {"no keyframes", false, true, "The preset holds no keyframes"},
        {"no duration", false, true,
         "The preset's source clip has no duration: turn off the timing stretch"},
        {"no frame", false, true,
         "The preset's frame size is unusable: turn off fitting to the project"},
        {"no width", true, true, "No keyframe of the preset has a size to fit to the clip"},
        {"too wide", true, false, "No keyframe of the preset has a size to fit to the clip"},
        {"zero height", true, true, "No keyframe of the preset has a size to fit to the clip"},
        {"huge times", false, true, "The preset's times do not fit the clip"},
        {"garbage", false, true, "The preset cannot be read"},
        {"empty", false, true, "The preset cannot be read"},
        {"a clip", false, true, "The preset cannot be read"},
    };
    auto clip = spanClip(0, 4);
    clip->setKeyframeAtTime(2.0);
    // Kept to compare the keyframe object itself later: a refused preset must leave the same
    // keyframe in place, not an equal copy.
    const auto before = clip->keyframeAtIndex(0);
    show(clip);
    // Ties the files to the table: a file written above needs a case below, or this count fails.
    EXPECT_EQ(P::list(folder()).size(), std::size(cases));  // the folder is not listed
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.alerts.clear();
        p.mAP_smartSize->setChecked(c.smartSize);
        // Index 0 of the menu takes the largest width as the reference, index 1 the smallest.
        p.mAP_smartSizeMaxMin->setCurrentIndex(c.largest ? 0 : 1);
        applyInPanel(c.name);
        ASSERT_EQ(ui.alerts.size(), 1u);
        EXPECT_EQ(ui.alerts[0].title, c.alert);
        EXPECT_EQ(ui.alerts[0].message,
                  "\"" + std::string(c.name) + "\" was not applied; the clip is unchanged.");
        ASSERT_EQ(clip->keyframeCount(), 1u);
        EXPECT_EQ(clip->keyframeAtIndex(0), before);
        EXPECT_FALSE(clip->isMotionEnabled());
    }
    // Nothing chosen: nothing applied.
    ui.alerts.clear();
    // An empty list leaves no preset name, which must bring its own alert and not a failed read of
    // the folder.
    p.mAP_preset->clear();
    inspector.AP_apply();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "Choose a preset");
    EXPECT_EQ(clip->keyframeCount(), 1u);
}

TEST_F(Presets, PresetWrittenByHandFromTheRecords) {
    // Two keyframes and the description, as the archive records stand, not through our writer.
    auto record = [](double time, int32_t x, int32_t w, float phi) {
        // The record stores time and angle as raw bits of a double and a float, so they are cast
        // bit by bit; a plain conversion would store the rounded number instead.
        auto r = std::make_shared<MRKeyframeRecord>();
        r->time = std::bit_cast<uint64_t>(time);
        r->posX = x;
        r->width = w;
        r->height = 30;
        r->phi = std::bit_cast<uint32_t>(phi);
        return r;
    };
    MRClipRecord::KeyframeList records = {record(2.0, 40, 60, 0), record(3.0, 80, 60, 90.0f)};
    // Time -2 gives the start and phi 3 the end, while width is the source project's. The helper's
    // height of 30 is replaced by the project's 240, and a z of -1 says there is no title effect.
    auto info = record(-2.0, 0, 320, 3.0f);  // a clip of 2 to 3 s in a 320 by 240 project
    info->height = 240;
    info->posZ = -1;
    records.push_back(info);
    const std::vector<uint8_t> bytes = MREncodeKeyframeRecords(records);
    writeBytes("by hand",
               QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));

    prefs.mVersion = 2.0;  // an old project open: the preset is still read whole
    // One second of source stretches to four of the clip, so 2 s goes to 10 and 3 s to 14.
    auto clip = spanClip(10, 14);
    show(clip);
    // Smart size would rescale the keyframes to the clip's own size and hide the plain doubling
    // from 320 by 240 to 640 by 480 that is checked below.
    p.mAP_smartSize->setChecked(false);
    applyInPanel("by hand");
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(times(*clip), (std::vector<double>{10, 14}));
    ASSERT_EQ(clip->keyframeCount(), 2u);
    EXPECT_EQ(clip->keyframeAtIndex(0)->position().x, 80);  // 640 / 320
    EXPECT_EQ(clip->keyframeAtIndex(1)->size(), (_MRSize{120, 60}));
    EXPECT_EQ(clip->keyframeAtIndex(1)->rotation().phi, 90.0f);
    EXPECT_TRUE(clip->isMotionEnabled());
    EXPECT_GE(services.redraws, 1);
}

// A refused name must leave the save dialog open and write nothing; an accepted one closes it and
// leaves a file that reads back.
TEST_F(Presets, NamesAreCheckedAndWritesReported) {
    auto clip = spanClip(3, 7);
    clip->setKeyframeAtTime(4.0);
    show(clip);
    write("Taken", preset({{1}}, 0, 4));
    // The name "../up" breaks two rules, the slash and the leading dot, and expects the slash
    // alert, so the order of the checks matters. The name of 300 characters passes the name checks
    // but exceeds the usual file name limit of 255 bytes, so the write itself fails.
    struct Case {
        std::string name;
        std::string alert;  // empty: written
    } cases[] = {
        {"", "Enter a name for the preset"},
        {"   ", "Enter a name for the preset"},
        {"a/b", "A preset name cannot contain \"/\""},
        {"../up", "A preset name cannot contain \"/\""},
        {".hidden", "A preset name cannot begin with \".\""},
        {"_Mine", "Names beginning with \"_\" belong to the built-in presets"},
        {"tab\there", "A preset name cannot contain control characters"},
        {"Taken", "Preset named Taken already exists"},
        {std::string(300, 'x'), "The preset could not be saved"},
        {"Bounce", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.alerts.clear();
        // QDialog's own results are 0 and 1, so -1 shows whether saving closed the dialog at all.
        p.mSA_window->setResult(-1);
        p.mSA_name->setText(QString::fromStdString(c.name));
        inspector.SA_save();
        if (c.alert.empty()) {
            EXPECT_TRUE(ui.alerts.empty());
            EXPECT_EQ(p.mSA_window->result(), QDialog::Accepted);
        } else {
            ASSERT_EQ(ui.alerts.size(), 1u);
            EXPECT_EQ(ui.alerts[0].title, c.alert);
            EXPECT_EQ(p.mSA_window->result(), -1);  // still running
        }
    }
    // The full list shows that the refused names left no visible preset in the folder.
    EXPECT_EQ(P::list(folder()), (std::vector<std::string>{"Bounce", "Taken"}));
    EXPECT_FALSE(fs::exists(P::builtInFolder() + "/_Mine"));
    const auto back = MRProjectArchive::readKeyframesFile(folder() + "/Bounce");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0]->time(), 4.0);
    // The description follows the keyframe: the clip of 3 to 7 s is stored as time -3 and, in phi,
    // end 7.
    EXPECT_EQ((*back)[1]->time(), -3.0);
    EXPECT_EQ((*back)[1]->rotation().phi, 7.0f);
}

TEST_F(Presets, DeleteRemovesOnlyTheChosenPreset) {
    write("A", preset({{1}}, 0, 4));
    write("B", preset({{1}}, 0, 4));
    show(spanClip(0, 4));
    p.mAP_preset->clear();
    inspector.AP_delete();  // nothing chosen: nothing asked, nothing removed
    EXPECT_TRUE(ui.alerts.empty());
    // An empty name joined to the folder's path would name the folder itself, so its survival is
    // checked as well as the silence.
    EXPECT_TRUE(fs::exists(folder()));

    applyInPanel("B");  // fills the list; B is applied, which is no matter here
    p.mAP_preset->setCurrentText("A");
    ui.alerts.clear();
    // Answers are indexes into the alert's buttons, so 1 is "No" here and 0 is "Yes".
    ui.alertAnswers = {1};  // "No"
    inspector.AP_delete();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title,
              "Are you sure that you want to delete the selected animation preset?");
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(exists("A"));
    ui.alertAnswers = {0};  // "Yes"
    inspector.AP_delete();
    EXPECT_FALSE(exists("A"));
    EXPECT_TRUE(exists("B"));
    // The panel's list must drop the deleted name too, or the user could choose a preset that is
    // gone.
    ASSERT_EQ(p.mAP_preset->count(), 1);
    EXPECT_EQ(p.mAP_preset->itemText(0), "B");
}

TEST_F(Presets, ListIsSortedWithoutHiddenEntriesOrFolders) {
    for (const char* name : {"beta", "Alpha", "_Built", ".hidden", "alpha 2", "Zed"})
        write(name, preset({{1}}, 0, 4));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder() + "/folder")));
    // The order ignores case: by plain byte values "Zed" and "_Built" would both come before
    // "alpha 2".
    EXPECT_EQ(P::list(folder()),
              (std::vector<std::string>{"_Built", "Alpha", "alpha 2", "beta", "Zed"}));
    EXPECT_TRUE(P::list(folder() + "/missing").empty());
}

// A name beginning with "_" belongs to the program: it is overwritten, or removed once the program
// no longer has it. Other names belong to the user: the program's file is copied only where the
// user has none.
TEST_F(Presets, BuiltInsAreRenewedAtLaunchWhileUserPresetsStay) {
    QTemporaryDir resources;
    const std::string builtIn = resources.filePath("Animation Presets").toStdString();
    ASSERT_TRUE(mirelo::paths::ensureDirectory(builtIn));
    auto put = [](const std::string& path, const char* text) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // Gives "-" for a file that cannot be opened, so a removed preset differs from an empty one.
    auto read = [](const std::string& path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("-");
    };
    put(builtIn + "/_Swing", "new swing");
    put(builtIn + "/Shared", "program's shared");
    put(builtIn + "/Fresh", "program's fresh");
    // A folder with a built-in's prefix: the renewal deals in files and must not remove it along
    // with the withdrawn presets.
    ASSERT_TRUE(mirelo::paths::ensureDirectory(folder() + "/_Kept folder"));
    put(folder() + "/_Swing", "old swing");
    put(folder() + "/_Gone", "withdrawn");
    put(folder() + "/Shared", "user's own");
    put(folder() + "/Mine", "mine");

    {
        // The variable points the program at the temporary resources for this block only, so the
        // inspector must be created inside it.
        ScopedEnv where("MIRELO_RESOURCE_DIR", resources.path());
        MRInspector::sharedInspector();  // the launch
        MRInspector::releaseSharedInspector();
    }
    EXPECT_EQ(read(folder() + "/_Swing"), "new swing");
    EXPECT_EQ(read(folder() + "/_Gone"), "-");
    EXPECT_EQ(read(folder() + "/Shared"), "user's own");
    EXPECT_EQ(read(folder() + "/Fresh"), "program's fresh");
    EXPECT_EQ(read(folder() + "/Mine"), "mine");
    EXPECT_TRUE(fs::is_directory(folder() + "/_Kept folder"));

    // A deleted built-in comes back at the next launch; a missing user folder is made.
    fs::remove_all(folder());
    // Called directly this time, with both folders given, so the environment variable is no longer
    // needed.
    P::renewUserFolder(folder(), builtIn);
    EXPECT_EQ(P::list(folder()), (std::vector<std::string>{"_Swing", "Fresh", "Shared"}));
}

TEST_F(Presets, TheProgramsOwnPresetsApply) {
    EXPECT_EQ(P::list(P::builtInFolder()),
              (std::vector<std::string>{"_Fade In", "_Slide In Left", "_Spin", "_Zoom In"}));
    // The panel lists the user's folder, so the built-in presets have to be copied there before
    // they can be chosen.
    P::renewUserFolder(folder(), P::builtInFolder());
    prefs.mWidth = 1280;
    prefs.mHeight = 720;
    auto clip = spanClip(10, 18);
    show(clip);
    // Puts the panel's options back to their defaults, on which the expected times and sizes rest.
    inspector.AP_default();
    applyInPanel("_Slide In Left");
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(times(*clip), (std::vector<double>{10, 12, 18}));
    // The slide starts one full project width, 1280, to the left of its resting place.
    EXPECT_EQ(clip->keyframeAtIndex(0)->position(), (_MRPosition{-1280, 0, 0}));
    EXPECT_EQ(clip->keyframeAtIndex(1)->position(), (_MRPosition{0, 0, 0}));
    EXPECT_EQ(clip->keyframeAtIndex(1)->size(), (_MRSize{1280, 720}));
    for (const char* name : {"_Fade In", "_Spin", "_Zoom In"}) {
        applyInPanel(name);
        EXPECT_TRUE(ui.alerts.empty()) << name;
    }
    // Each preset replaces the keyframes of the one before, so the first keyframe is now that of
    // "_Zoom In", the last applied: 32 * 2 = 64 and 24 * 1.5 = 36.
    EXPECT_EQ(clip->keyframeAtIndex(0)->size(), (_MRSize{64, 36}));  // zoomed from 32 by 24
}

TEST_F(Presets, DamagedPresetsAreRefusedOrFitWithoutFault) {
    // Every byte of a preset set to a few telling values: what still reads either applies with
    // finite times or is refused with the clip as it was (the sanitizers watch the arithmetic).
    const std::vector<uint8_t> good = MRProjectArchive::archiveKeyframes(
        preset({{1, 10, 20, 640, 480}, {2, -5, 7, 320, 240}, {3, 0, 0, 1, 1}}, 0.5, 4, 640, 480, 2));
    P::Options all;
    // With every fitting step on, a damaged number passes through as much of the arithmetic as
    // possible; the second set takes the smallest width and appends, to reach the other branches.
    all.smartSize = all.preserveFirst = all.preserveLast = all.offset = true;
    P::Options narrow = all;
    narrow.largestWidth = false;
    narrow.supersede = false;
    int read = 0, applied = 0;
    for (size_t i = 0; i < good.size(); ++i)
        for (uint8_t v : {0x00, 0x7f, 0xff}) {
            std::vector<uint8_t> bytes = good;
            bytes[i] = v;
            const auto list = MRProjectArchive::unarchiveKeyframes(bytes);
            if (!list) continue;
            ++read;
            for (const P::Options& o : {all, narrow}) {
                // A fresh title clip for each try, since an applied preset changes it; being a
                // title, it also takes the preset's effect, so a refusal can be checked to leave
                // the effect at 0.
                auto clip = spanClip(2, 9, MRClipTypeBigStill);
                clip->useTitleEditor();
                clip->setSize({320, 240});
                clip->setKeyframeAtTime(2.5);
                std::string error;
                if (P::apply(*clip, *list, o, {1280, 720, 3.0}, &error)) {
                    ++applied;
                    for (double t : keyframeTimes(*clip)) ASSERT_TRUE(std::isfinite(t)) << i;
                } else {
                    ASSERT_FALSE(error.empty());
                    // The clip's own key at 2.5 s must be all there is: a refusal halfway through
                    // must not leave some of the preset's keys behind.
                    ASSERT_EQ(keyframeTimes(*clip), std::vector<double>{2.5}) << i;
                    ASSERT_FALSE(clip->isMotionEnabled());
                    ASSERT_EQ(clip->titleEffect(), 0u);
                }
            }
        }
    // Guards against an empty pass: if nearly every damaged file failed to read, the checks above
    // would hardly run. One readable file can count twice as applied, once for each set of
    // options.
    EXPECT_GT(read, 100);
    EXPECT_GT(applied, 100);
}
