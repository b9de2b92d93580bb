/*
 * Tests the process-wide services: log capture, folder lookup, modifier keys, system queries,
 * scripted user prompts and stored settings. Much of this is state shared by the whole process,
 * such as environment variables, the modifier override and the kept answer of a system query, so
 * the tests that set it clear it again before they end. The settings tests write real files in a
 * temporary folder. One log test starts this same executable as a child, where an environment
 * variable lets a helper test do its work.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "platform/foundation/Log.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserInteraction.h"
#include "tests/support/RunProgram.h"

using namespace mirelo;

TEST(Log, HookReceivesEveryLineWhileCapturing) {
    LogCapture capture;
    logLine("first line");
    logf("value %d", 42);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first line", "value 42"}));
    EXPECT_TRUE(capture.contains("42"));
}

// Run as its own process by the test below: a line logged once the program's static objects
// are gone, as a thread still at work when the program exits logs it. (An exit handler
// registered before the first line runs after the destructors of what that line made.)
TEST(LogAtExit, Helper) {
    // Without the variable the helper skips, so an ordinary run of the whole suite does not
    // register the exit handler in its own process.
    if (qgetenv("MIRELO_LOG_AT_EXIT").isEmpty()) GTEST_SKIP() << "run by another test";
    std::atexit([] { logLine("a line at exit"); });
    logLine("a first line");
}

TEST(Log, ALineLoggedWhileTheProgramExitsIsSafe) {
    ::setenv("MIRELO_LOG_AT_EXIT", "1", 1);
    // The child inherits the variable set above, and the filter limits it to the helper, so no
    // other test has logged there before the exit handler is registered.
    const test::ProgramRun run = test::runProgram(QCoreApplication::applicationFilePath(),
                                                  {"--gtest_filter=LogAtExit.Helper"});
    ::unsetenv("MIRELO_LOG_AT_EXIT");
    EXPECT_TRUE(run.succeeded()) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("AddressSanitizer")) << run.err.toStdString();
}

TEST(StandardPaths, FollowTheXdgVariables) {
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-config", 1);
    EXPECT_EQ(paths::applicationSupport(), "/tmp/xdg-data/Mirelo");
    EXPECT_EQ(paths::settingsFile(), "/tmp/xdg-config/Mirelo/Mirelo.conf");
    // A relative value counts as unset, so the path falls back to the default below the home
    // folder.
    setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(paths::applicationSupport(), paths::home() + "/.local/share/Mirelo");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(StandardPaths, ResourcesLieBesideTheExecutablesFolder) {
    unsetenv("MIRELO_RESOURCE_DIR");
    const std::string dir = paths::resources();
    // Compares just the last 13 characters, because what comes before them depends on where the
    // executable lies.
    EXPECT_EQ(dir.substr(dir.size() - std::string("/share/mirelo").size()), "/share/mirelo");
    setenv("MIRELO_RESOURCE_DIR", "/opt/res", 1);
    EXPECT_EQ(paths::resource("NULL.mov"), "/opt/res/NULL.mov");
    unsetenv("MIRELO_RESOURCE_DIR");
}

TEST(Modifiers, OverrideIsAnsweredUntilCleared) {
    setModifierOverride(ModShift | ModCapsLock);
    EXPECT_TRUE(modifierHeld(ModShift));
    EXPECT_TRUE(modifierHeld(ModCapsLock));
    EXPECT_FALSE(modifierHeld(ModOption));
    EXPECT_EQ(currentModifiers(ModShift | ModOption), unsigned(ModShift));  // only what was asked
    setModifierOverride(std::nullopt);
    EXPECT_FALSE(modifierHeld(ModShift));  // nobody holds a key in a test run
}

TEST(System, IntelAnswerMatchesTheBuildMachine) {
#if defined(__x86_64__)
    EXPECT_TRUE(isIntelProcessor());
#else
    EXPECT_FALSE(isIntelProcessor());
#endif
}

TEST(System, FilterLayerQueryIsRetriedUntilItSucceedsThenKept) {
    // An answer kept from an earlier query would stop the probe from being called, and the counts
    // below would be wrong.
    resetSystemQueriesForTesting();
    int calls = 0;
    std::optional<bool> next;  // the query fails while empty
    setFilterLayerProbe([&] {
        ++calls;
        return next;
    });
    // Both calls reach the probe and get an empty result, which is answered as false but not kept,
    // so calls is 2. The third call gets true and makes it 3; the fourth is answered from the kept
    // value without asking, so it stays 3.
    EXPECT_FALSE(isSystem104OrLater());
    EXPECT_FALSE(isSystem104OrLater());
    EXPECT_EQ(calls, 2);
    next = true;
    EXPECT_TRUE(isSystem104OrLater());
    next = false;
    EXPECT_TRUE(isSystem104OrLater());  // the first successful answer holds
    EXPECT_EQ(calls, 3);
    // The probe refers to local variables of this test, so it has to be removed before they go out
    // of scope.
    setFilterLayerProbe(nullptr);
    resetSystemQueriesForTesting();
}

TEST(UserInteraction, ScriptedAnswersAndRecordsWhileInstalled) {
    ScriptedInteraction scripted;
    // One answer is scripted: the first alert takes the 1, and the second finds none left and gets
    // 0.
    scripted.alertAnswers = {1};
    {
        ScopedInteraction scope(&scripted);
        EXPECT_EQ(UserInteraction::current().runAlert({"Title", "Why", {"OK", "Cancel"}}), 1);
        EXPECT_EQ(UserInteraction::current().runAlert({"Again", "", {}}), 0);
        UserInteraction::current().beep();
        UserInteraction::current().playSystemSound("Glass");
    }
    ASSERT_EQ(scripted.alerts.size(), 2u);
    EXPECT_EQ(scripted.alerts[0].title, "Title");
    EXPECT_EQ(scripted.sounds, (std::vector<std::string>{"beep", "Glass"}));
    EXPECT_NE(&UserInteraction::current(), &scripted);
}

// Three results are told apart: no value when the file does not exist, true for a stored "true" or
// "1", and false for a file that exists but has no usable value, even an empty one.
TEST(Settings, StoredRetinaAsTheRecorderAndThePlayerReadIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("Mirelo/Mirelo.conf").toStdString();
    EXPECT_EQ(settings::storedRetina(file), std::nullopt);  // no file at all

    struct Case {
        const char* contents;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"[General]\nretina=true\n", true},
        {"[General]\nretina=false\n", false},
        {"[General]\nretina=1\n", true},
        {"[General]\nwidth=640\n", false},  // no key: off
        {"[General]\nretina=sometimes\n", false},
        {"\x01\x02 not a settings file", false},
        {"", false},
    };
    for (const Case& c : cases) {
        {
            // QFile does not create missing folders, so opening the settings once makes them. The
            // inner block ends that object before the file is overwritten by hand.
            auto s = settings::open(file);  // makes the folder
        }
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.contents);
        f.close();
        EXPECT_EQ(settings::storedRetina(file), c.expected) << c.contents;
    }
}

TEST(Settings, WrittenBooleanIsReadBack) {
    QTemporaryDir dir;
    // Neither "deeper" nor "still" exists yet, so opening the settings has to create both levels.
    const std::string file = dir.filePath("deeper/still/Mirelo.conf").toStdString();
    {
        auto s = settings::open(file);
        s->setValue(settings::kRetinaKey, true);
        // Writes the value to disk now, so that the status below reports on the actual write.
        s->sync();
        EXPECT_EQ(s->status(), QSettings::NoError);
    }
    EXPECT_EQ(settings::storedRetina(file), std::optional<bool>(true));
}
