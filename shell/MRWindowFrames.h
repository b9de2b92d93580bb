#pragma once
// The windows' frames kept between runs ("WindowFrames.conf" beside the settings). A frame read
// back comes from a file anyone can edit or damage: it is used only once it fits the screen.

#include <QRect>
#include <QVariant>

namespace MRWindowFrames {

// The stored frame put onto `screen`: no larger than the screen, moved inside it when it lies
// partly or wholly off it. An invalid rectangle when nothing usable is stored (no rectangle,
// an empty one, or no screen), so the caller falls back on its standard layout.
QRect keptOnScreen(const QVariant& stored, const QRect& screen);

}  // namespace MRWindowFrames
