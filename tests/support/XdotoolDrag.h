#pragma once
// Real drags through the window system for GUI tests: xdotool presses, moves in steps and lets
// go. A drag from another program is made by running the test program again for a helper test
// that shows a window starting a drag when pressed.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include "tests/support/Waits.h"

namespace xdotool_drag {

// Presses at `from`, moves in steps to `to` and lets go there (global coordinates); returns
// once xdotool has ended, the events having been handled meanwhile.
inline void drag(const QPoint& from, const QPoint& to) {
    const auto at = [](const QPoint& p) {
        return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y()), "sleep",
                           "0.2"};
    };
    QStringList script = at(from);
    script << "mousedown"
           << "1"
           << "sleep"
           << "0.2";
    script << at(from + QPoint(12, 12)) << at((from + to) / 2) << at(to - QPoint(8, 0)) << at(to);
    script << "sleep"
           << "0.2"
           << "mouseup"
           << "1";
    QProcess xdotool;
    xdotool.start("xdotool", script);
    ASSERT_TRUE(xdotool.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xdotool.exitCode(), 0);
}

// In the helper process: shows `source` away from the tests' windows, prints "READY x y" (where
// to press) and runs until the source closes. A source must stay a moment after its drag has
// ended: the drop asks it for the data only then.
inline void serve(QWidget& source) {
    source.setGeometry(700, 500, 100, 100);
    source.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, mirelo::test::kWaitMs));
    const QPoint centre = source.mapToGlobal(QPoint(50, 50));
    std::printf("READY %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !source.isVisible(); }, 15000));
}

// In the test: this program run again for the helper test `filter`, with `variable` set to
// `value`, and the lines it prints.
class OtherProgram {
  public:
    OtherProgram(const QString& filter, const QString& variable, const QString& value) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(variable, value);
        mProcess.setProcessEnvironment(env);
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    }
    ~OtherProgram() {
        if (!mProcess.waitForFinished(mirelo::test::kWaitMs)) mProcess.kill();
    }
    // The first printed line starting with `prefix`, waiting up to `ms`; empty on time-out.
    QString line(const QString& prefix, int ms = mirelo::test::kWaitMs) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                mProcess.waitForReadyRead(50);
                while (mProcess.canReadLine())
                    mLines << QString::fromUtf8(mProcess.readLine()).trimmed();
                for (const QString& l : mLines)
                    if (l.startsWith(prefix)) found = l;
                return !found.isEmpty();
            },
            ms);
        return found;
    }
    // Drags from the helper's window to `to`.
    void dragTo(const QPoint& to) {
        const QStringList ready = line("READY").split(' ');
        ASSERT_EQ(ready.size(), 3) << "the other program did not show its window";
        drag(QPoint(ready[1].toInt(), ready[2].toInt()), to);
    }

  private:
    QProcess mProcess;
    QStringList mLines;
};

}  // namespace xdotool_drag
