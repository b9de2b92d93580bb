#include <gtest/gtest.h>
#include <QApplication>

// Widgets without a display: the offscreen platform, whatever the environment chose.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
