// Motion-path files read into position keyframes: the example path, line endings, a last line
// without a line feed, refused intervals and points (the clip stays as it was), huge
// coordinates, a comma-decimal locale, and keyframes added after the clip's own.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>
#include <clocale>
#include <string>

#include "InspectorFixtures.h"
#include "editing/MRMotionPath.h"
#include "model/MRKeyframe.h"

using namespace fixtures;

namespace {

// Writes short motion-path texts to a temporary file, lets the inspector turn them into keyframes
// of the shown clip, and compares times and positions with values worked out by hand. The
// fixture's clip starts at 5 s and stands at 200, 300, 7, so the results show that the file's
// points count from its first point and its times from the clip's start. The locale and
// line-cutting tests call MRParseMotionPath directly, since they need no clip.
class MotionPath : public InspectorTest {
  protected:
    QTemporaryDir dir;
    std::shared_ptr<MRClip> clip;

    MotionPath() {
        clip = spanClip(5, 10);
        clip->setPosition({200, 300, 7});
        clip->setSize({64, 48});
        show(clip);
    }
    // Each call truncates and rewrites the same p.mtr, so a path returned earlier leads to the
    // newest text. The QFile closes when the function returns, which flushes the text before the
    // inspector opens it.
    std::string file(const std::string& text) {
        const QString path = dir.filePath("p.mtr");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), qint64(text.size()));
        return path.toStdString();
    }
    struct Key {
        double time;
        _MRPosition position;
    };
    std::vector<Key> keys() const {
        std::vector<Key> out;
        for (uint32_t i = 0; i < clip->keyframeCount(); ++i)
            out.push_back({clip->keyframeAtIndex(i)->time(), clip->keyframeAtIndex(i)->position()});
        return out;
    }
    // The first point lands on the clip's own position and the later ones add their distance from
    // it: {110, 105} is 10, 5 away from {100, 100}, which gives 210, 305. The third value, 7, and
    // the size come from the clip.
    void expectExample() {
        const auto k = keys();
        // A failed ASSERT leaves this helper but not the test that called it; it is here so that
        // k[2] is not read from a shorter list.
        ASSERT_EQ(k.size(), 3u);
        EXPECT_DOUBLE_EQ(k[0].time, 5.0);
        EXPECT_DOUBLE_EQ(k[1].time, 5.0 + 0.04);
        EXPECT_DOUBLE_EQ(k[2].time, 5.0 + 2 * 0.04);
        EXPECT_EQ(k[0].position, (_MRPosition{200, 300, 7}));
        EXPECT_EQ(k[1].position, (_MRPosition{210, 305, 7}));
        EXPECT_EQ(k[2].position, (_MRPosition{220, 310, 7}));
        for (uint32_t i = 0; i < clip->keyframeCount(); ++i)
            EXPECT_EQ(clip->keyframeAtIndex(i)->size(), (_MRSize{64, 48}));
        EXPECT_TRUE(clip->isMotionEnabled());
    }
};

const char kHeader[] = "\nMotion path\nframes\nunit px\nscale 1\n";

}  // namespace

TEST_F(MotionPath, TheExamplePath) {
    ui.openAnswers = {{file(std::string(kHeader) + "0.04\n{100, 100}\n{110, 105}\n{120, 110}\n")}};
    inspector.animateUsingFile();
    expectExample();
    EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(MotionPath, CarriageReturnsAndALastLineWithoutFeed) {
    ASSERT_TRUE(
        inspector.animateUsingFile(file("\r\nMotion path\r\nframes\r\nunit px\r\nscale "
                                        "1\r\n0.04\r\n{100, 100}\r\n{110, 105}\r\n{120, "
                                        "110}")));
    expectExample();
}

TEST_F(MotionPath, RefusedFilesLeaveTheClipAlone) {
    struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"0\n{1, 1}\n", "Line 5"},           {"-1\n{1, 1}\n", "Line 5"},
        {"abc\n{1, 1}\n", "Line 5"},         {"inf\n{1, 1}\n", "Line 5"},
        {"nan\n{1, 1}\n", "Line 5"},         {"0.1\n{1, 1}\n{2, 2}\n{3 3}\n", "Line 8"},
        {"0.1\n{1, 1}\n{2, x}\n", "Line 7"}, {"0.1\n", "line 6"},
        {"0.1\n1, 1\n", "Line 6"},           {"0.1\n{1, 1}\n{inf, 2}\n", "Line 7"},
    };
    for (const auto& c : cases) {
        ui.alerts.clear();
        EXPECT_FALSE(inspector.animateUsingFile(file(std::string(kHeader) + c.body))) << c.body;
        EXPECT_EQ(clip->keyframeCount(), 0u) << c.body;
        EXPECT_FALSE(clip->isMotionEnabled()) << c.body;
        ASSERT_EQ(ui.alerts.size(), 1u) << c.body;
        EXPECT_NE(ui.alerts[0].message.find(c.message), std::string::npos)
            << c.body << ": " << ui.alerts[0].message;
    }
    // A file that cannot be opened.
    ui.alerts.clear();
    EXPECT_FALSE(inspector.animateUsingFile(dir.filePath("missing.mtr").toStdString()));
    EXPECT_EQ(ui.alerts.size(), 1u);
    // Cancelling the panel does nothing.
    ui.alerts.clear();
    // No answer is queued in ui.openAnswers, so the panel counts as cancelled; unlike a missing
    // file, that raises no alert.
    inspector.animateUsingFile();
    EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(MotionPath, HugeCoordinatesSaturate) {
    ASSERT_TRUE(inspector.animateUsingFile(
        file(std::string(kHeader) + "0.5\n{0, 0}\n{1e30, -1e30}\n{3e9, 5}\n")));
    const auto k = keys();
    ASSERT_EQ(k.size(), 3u);
    // The offset is cut to the 32-bit range before the clip's position is added, and the sum is
    // cut again: y becomes INT32_MIN + 300, while x would be INT32_MAX + 200 and stays at
    // INT32_MAX.
    EXPECT_EQ(k[1].position, (_MRPosition{INT32_MAX, INT32_MIN + 300, 7}));
    EXPECT_EQ(k[2].position, (_MRPosition{INT32_MAX, 305, 7}));
}

TEST_F(MotionPath, NumbersReadTheSameInACommaDecimalLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string that this one returned.
    const std::string saved = previous ? previous : "C";
    // Without such a locale installed, one of our own is built (only its numbers).
    QTemporaryDir locales;
    QFile source(locales.filePath("comma.src"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                 "END LC_NUMERIC\n");
    source.close();
    QProcess::execute("localedef", {"-c", "-i", source.fileName(), "-f", "ANSI_X3.4-1968",
                                    locales.filePath("mirelo_comma")});
    ScopedEnv where("LOCPATH", locales.path());
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                       std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr ||
                       std::setlocale(LC_NUMERIC, "mirelo_comma") != nullptr;
    const bool commaPoint = comma && std::string(std::localeconv()->decimal_point) == ",";
    std::string error;
    const auto path = MRParseMotionPath("\na\nb\nc\nd\n0.25\n{1.5, 2.5}\n{3.75, -1.25}\n", &error);
    // The locale belongs to the whole process, so it is put back before the first check that can
    // skip or leave the test.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_SKIP() << "no comma-decimal locale could be had; read in the C locale";
    EXPECT_TRUE(commaPoint);
    ASSERT_TRUE(path) << error;
    EXPECT_DOUBLE_EQ(path->secondsPerSample, 0.25);
    EXPECT_FLOAT_EQ(path->origin.x, 1.5f);
    // Two points in the text give one entry, as the first is kept apart as the origin. The entry
    // holds the second as written, y -1.25, not its distance from the origin.
    ASSERT_EQ(path->points.size(), 1u);
    EXPECT_FLOAT_EQ(path->points[0].y, -1.25f);
}

TEST_F(MotionPath, KeyframesGoAfterTheClipsOwn) {
    clip->setKeyframeAtTime(9);
    clip->keyframeAtIndex(0)->setPosition({1, 2, 3});
    ASSERT_TRUE(inspector.animateUsingFile(file(std::string(kHeader) + "1\n{0, 0}\n{4, 4}\n")));
    const auto k = keys();
    ASSERT_EQ(k.size(), 3u);
    // The new keyframes go behind the existing one by index although their times, 5 and 6, lie
    // before its 9. They build on the clip's position, not on that keyframe's: 200 + 4 and 300 +
    // 4.
    EXPECT_EQ(k[0].position, (_MRPosition{1, 2, 3}));
    EXPECT_DOUBLE_EQ(k[1].time, 5.0);
    EXPECT_DOUBLE_EQ(k[2].time, 6.0);
    EXPECT_EQ(k[2].position, (_MRPosition{204, 304, 7}));
}

TEST(MotionPathReader, LinesAsTheFormatCutsThem) {
    std::string error;
    // An empty line joins the next one; text after the first character counts from line 1.
    auto path = MRParseMotionPath("\na\n\nb\nc\nd\n0.5\n{1, 1}\n", &error);
    ASSERT_TRUE(path) << error;
    // The single point became the origin, so a path with no further samples is still valid.
    EXPECT_TRUE(path->points.empty());
    EXPECT_FALSE(MRParseMotionPath("", &error));
    EXPECT_FALSE(MRParseMotionPath("x", &error));
    std::string many = "\na\nb\nc\nd\n0.01\n{0,0}\n";
    // One sample more than the limit, not counting the origin line.
    for (size_t i = 0; i < kMRMaxMotionPathSamples + 1; ++i) many += "{1,1}\n";
    EXPECT_FALSE(MRParseMotionPath(many, &error));
    EXPECT_NE(error.find("100,000"), std::string::npos);
}
