// In/out pairs and key images set in the player and read back by the editor's reader, and
// the bundle's files written back whole: an interrupted save leaves the last index.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/UserInteraction.h"
#include "player/MyController.h"
#include "player/kapView.h"
#include "tests/support/KapFixture.h"
#include "tests/support/RunProgram.h"

namespace kap = mirelo::kap;
using namespace kapfixture;

namespace {

std::string readAll(const std::string& path) {
    const auto bytes = kap::KapBundle::readFile(path, 64u << 20);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class PlayerMarksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        controller.applicationWillFinishLaunching();
        rec = busyRecording(100, {40});  // 4 s at 25 slots a second
        path = writeBundle(dir.path().toStdString(), "marks", rec, true);
        ASSERT_TRUE(controller.application_openFile(path));
    }
    void TearDown() override {
        mirelo::setModifierOverride(std::nullopt);
        controller.window()->hide();
    }

    kapView& view() { return *controller.view(); }
    kap::KapBundle bundle() const { return kap::KapBundle(path); }
    QComboBox& popUp() { return *controller.window()->findChild<QComboBox*>(); }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (QLabel* l : controller.window()->findChildren<QLabel*>())
            out.push_back(l->text().toStdString());
        return out;
    }
    bool showsLabel(const std::string& text) {
        const auto all = labels();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    void at(double seconds) {
        view().setPlayhead(seconds);
        QCoreApplication::processEvents();
        view().grabFramebuffer();
    }

    QTemporaryDir dir;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    MyController controller;
    Recording rec;
    std::string path;
};

TEST_F(PlayerMarksTest, AnInPointIsWrittenWithItsSlotsAndKeyImage) {
    at(2.0);
    view().setInPt();
    EXPECT_TRUE(ui.sounds.empty());
    const int32_t k = view().time2k(2.0);
    EXPECT_EQ(k, 51);
    EXPECT_EQ(readAll(path + "/io1"), "{2, -1}");
    EXPECT_EQ(readAll(path + "/io1_k"), "{51, -1}");
    EXPECT_TRUE(showsLabel("00:00:02;00 In"));
    EXPECT_TRUE(showsLabel("- Out"));

    // The key image is the whole picture of the slot, and drawing the slot now starts there.
    ASSERT_TRUE(bundle().hasKeyImage(uint32_t(k)));
    const auto bytes = kap::KapBundle::readFile(bundle().keyImagePath(uint32_t(k)), 1u << 20);
    ASSERT_TRUE(bytes);
    kap::KapFrameBuffer key(rec.width, rec.height);
    ASSERT_TRUE(
        key.drawImage(bytes->data(), bytes->size(), {0, 0, float(rec.width), float(rec.height)}));
    EXPECT_EQ(differences(key, pictureOf(rec, k, true)), 0);
    EXPECT_EQ(bundle().wholeFrameSlot(*bundle().readIndex(), 60), k);

    // Reopening shows the in point at the start of its slot, and no out point.
    ASSERT_TRUE(view().setPath(path));
    EXPECT_DOUBLE_EQ(view().inPoint(), view().k2time(k));
    EXPECT_EQ(view().outPoint(), -1);
}

TEST_F(PlayerMarksTest, PointsOnTheWrongSideOfEachOtherAreRefused) {
    at(3.0);
    view().setOutPt();
    at(3.2);
    view().setInPt();  // after the out point
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    EXPECT_EQ(view().inPoint(), -1);
    at(1.0);
    view().setInPt();
    EXPECT_DOUBLE_EQ(view().inPoint(), 1.0);
    at(0.5);
    view().setOutPt();  // before the in point
    EXPECT_EQ(ui.sounds.size(), 2u);
    EXPECT_DOUBLE_EQ(view().outPoint(), 3.0);
    EXPECT_EQ(*bundle().readPair(1), (kap::KapPair{1.0, 3.0}));

    // Shift goes to a point instead of setting it; to an unset one it beeps.
    mirelo::setModifierOverride(mirelo::ModShift);
    view().setOutPt();
    EXPECT_DOUBLE_EQ(view().playhead(), 3.0);
    view().setInPt();
    EXPECT_DOUBLE_EQ(view().playhead(), 1.0);
    EXPECT_EQ(view().frame().shownSlot(), view().time2k(1.0));
    view().add();
    view().setInPt();
    EXPECT_EQ(ui.sounds.size(), 3u);
}

TEST_F(PlayerMarksTest, AKeyImageIsWrittenOnlyFromAWholePicture) {
    // Slot 30 needs an image that is gone: its picture cannot be made, so no key image.
    ASSERT_NE(rec.bySlot[29].size(), 0u);
    std::filesystem::remove(bundle().imagePath(bundle().readIndex()->key(30)));
    at(view().k2time(30));
    EXPECT_FALSE(view().makeKey());
    EXPECT_FALSE(bundle().hasKeyImage(30));
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    // A slot after the whole frame of slot 40 can.
    at(view().k2time(45));
    EXPECT_TRUE(view().makeKey());
    EXPECT_TRUE(bundle().hasKeyImage(45));
}

TEST_F(PlayerMarksTest, PairsAreAddedAndRemovedFromTheEnd) {
    view().remove();  // a single pair stays
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    at(1.0);
    view().setInPt();
    view().add();
    EXPECT_EQ(popUp().count(), 2);
    EXPECT_EQ(view().selectedPair(), 2);
    EXPECT_EQ(view().inPoint(), -1);
    EXPECT_FALSE(std::filesystem::exists(path + "/io2"));  // nothing until a point is set
    at(2.0);
    view().setOutPt();
    EXPECT_EQ(*bundle().readPair(2), (kap::KapPair{-1, 2.0}));

    popUp().setCurrentIndex(0);
    view().popup(0);
    EXPECT_DOUBLE_EQ(view().inPoint(), view().k2time(view().time2k(1.0)));
    view().remove();
    EXPECT_FALSE(std::filesystem::exists(path + "/io2"));
    EXPECT_TRUE(std::filesystem::exists(path + "/io2_k"));  // its slot companion stays
    EXPECT_EQ(popUp().count(), 1);
    EXPECT_EQ(view().selectedPair(), 1);
    EXPECT_DOUBLE_EQ(view().inPoint(), view().k2time(view().time2k(1.0)));
}

TEST_F(PlayerMarksTest, TheEditorReadsThePairsTheActivePairAndReloadsOnTheEditedFlag) {
    // An editor clip made before the player edits the bundle.
    auto clip = MRClip::initWithkapPath(path);
    clip->kapRecord()->setFrameBuffers(
        MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, int(rec.width), int(rec.height)),
        MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, int(rec.width), int(rec.height)));
    EXPECT_EQ(clip->inPt(), -1);

    at(0.8);
    view().setInPt();
    at(3.2);
    view().setOutPt();
    controller.window()->close();  // writes "CC", "sg" and "ef"
    EXPECT_TRUE(bundle().isEdited());
    EXPECT_EQ(bundle().selectedPair(), 1);

    // The clip sees "ef" at its next draw: it reloads its pair and takes the flag away.
    clip->loadkapForK(0, *clip->kapRecord(), false);
    EXPECT_NEAR(clip->inPt(), 0.8, 1e-6);
    EXPECT_NEAR(clip->outPt(), 3.2, 1e-6);
    EXPECT_FALSE(bundle().isEdited());
    EXPECT_EQ(clip->kapRecord()->slotCount(), 100u);

    // A second pair made active in the player is the one a new clip takes.
    ASSERT_TRUE(view().setPath(path));
    view().add();
    at(1.2);
    view().setInPt();
    at(2.4);
    view().setOutPt();
    controller.window()->close();
    auto second = MRClip::initWithkapPath(path);
    EXPECT_EQ(second->kapRecord()->segment, 2u);
    EXPECT_NEAR(second->inPt(), 1.2, 1e-6);
    EXPECT_NEAR(second->outPt(), 2.4, 1e-6);
}

TEST_F(PlayerMarksTest, SavingTwiceKeepsTheIndexAndALongIndexWhole) {
    // The longest recording the tables of the original programs held: 89,999 slots.
    kap::KapIndex index;
    index.appendImage({0, 0, float(rec.width), float(rec.height)});
    for (int k = 1; k <= 89999; ++k) index.appendSlot(0);
    index.setElapsedSeconds(3600);
    const std::string longPath = dir.path().toStdString() + "/long.kap";
    std::filesystem::create_directories(longPath);
    const kap::KapBundle longBundle(longPath);
    ASSERT_TRUE(longBundle.writeIndex(index));
    kap::KapFrameBuffer frame(rec.width, rec.height);
    std::vector<uint8_t> data;
    ASSERT_TRUE(frame.encodeWholeFrame(data));
    ASSERT_TRUE(longBundle.writeImage(0, data));
    const std::string before = readAll(longPath + "/CC");

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(view().setPath(longPath));
        EXPECT_EQ(view().index().slotCount(), 89999u);
        controller.window()->close();
        EXPECT_EQ(readAll(longPath + "/CC"), before);
    }
}

TEST_F(PlayerMarksTest, AnInterruptedSaveLeavesTheLastIndex) {
    kap::KapIndex index;
    index.appendImage({0, 0, float(rec.width), float(rec.height)});
    for (int k = 1; k <= 89999; ++k) index.appendSlot(0);
    index.setElapsedSeconds(2);
    const std::string bigPath = dir.path().toStdString() + "/big.kap";
    std::filesystem::create_directories(bigPath);
    ASSERT_TRUE(kap::KapBundle(bigPath).writeIndex(index));
    const std::string one = [&] {
        kap::KapIndex i = index;
        i.setElapsedSeconds(1);
        return i.serialize();
    }();
    const std::string two = index.serialize();

    // The writer is frozen at random moments; when it is frozen with a file of the bundle open
    // for writing, it is killed there, in the middle of a save. The index is whole after it.
    auto writingInto = [&](qint64 pid) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (!ec && target.rfind(bigPath + "/", 0) == 0) return true;
        }
        return false;
    };
    auto stopped = [](qint64 pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    };
    // Catching the writer with a file open is a matter of timing: on a loaded machine it can take
    // many attempts, so keep trying (within a bound) until at least one save was interrupted.
    int interrupted = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int attempt = 0;
         interrupted < 3 &&
         (attempt < 5 || (interrupted == 0 && std::chrono::steady_clock::now() < giveUp));
         ++attempt) {
        mirelo::test::SpawnedProgram writer(MIRELO_INDEX_REWRITER,
                                            {QString::fromStdString(bigPath)});
        ASSERT_TRUE(writer.waitForOutput(10000));
        const pid_t pid = writer.pid();
        for (int i = 0; i < 200; ++i) {
            ::kill(pid_t(pid), SIGSTOP);
            while (!stopped(pid)) std::this_thread::yield();
            if (writingInto(pid)) {
                ++interrupted;
                break;
            }
            ::kill(pid_t(pid), SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * i % 1000));
        }
        writer.kill();
        const std::string cc = readAll(bigPath + "/CC");
        EXPECT_TRUE(cc == one || cc == two) << "an index of " << cc.size() << " bytes";
    }
    EXPECT_GT(interrupted, 0);
    ASSERT_TRUE(view().setPath(bigPath));
    EXPECT_EQ(view().index().slotCount(), 89999u);
}

}  // namespace
