// The canvas on a screen scaled by two (QT_SCALE_FACTOR=2): the target doubles with the
// retina setting on, and follows the logical size with it off.

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "render/MRCanvas.h"

namespace {

TEST(CanvasHiDpi, TargetIsTheRealPixelSize) {
    MRPlainPrefs prefs;
    MRServices::setPrefs(&prefs);
    {
        MRCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();  // on the scaled screen
        QApplication::processEvents();
        ASSERT_DOUBLE_EQ(canvas.devicePixelRatioF(), 2.0);
        for (auto [retina, pixels] :
             {std::pair{true, QSize(800, 600)}, std::pair{false, QSize(400, 300)}}) {
            prefs.mRetina = retina;
            canvas.retinaPrefsChanged();
            ASSERT_TRUE(canvas.drawFrame());
            const auto& t = canvas.resources().target();
            EXPECT_EQ(QSize(t.width(), t.height()), pixels) << retina;
            QImage img = canvas.readTarget();
            EXPECT_EQ(img.size(), pixels);
            EXPECT_EQ(img.deviceIndependentSize(), QSizeF(400, 300));
        }
    }
    MRServices::setPrefs(nullptr);
}

}  // namespace
