/*
 * Paints the timeline back to front: background and ruler band, then for each track a separator
 * line and its clips with body, pictures, name, lock and selection outline, and the playhead line
 * last so that it lies over the clips. Times become pixels through timeline::pixelsForTime, and
 * row edges come from timeline::rows. Clip positions stay 64 bits wide until they are cut to, or
 * known to touch, a band around the exposed rectangle, and are narrowed to int only then.
 */
#include "editing/MRTimelinePainter.h"

#include <QFontDatabase>
#include <algorithm>

#include "editing/MRTimelineController.h"
#include "editing/MRTimelineGeometry.h"
#include "editing/MRTimelinePictures.h"
#include "model/MRClip.h"
#include "model/MRTrack.h"

namespace {

QColor gray(double white) {
    return QColor::fromRgbF(float(white), float(white), float(white));
}

QColor rgb256(int r, int g, int b) {
    return QColor::fromRgbF(r / 256.0f, g / 256.0f, b / 256.0f);
}

// The colour blended 30 % toward black.
QColor shade(const QColor& c) {
    return QColor::fromRgbF(c.redF() * 0.7f, c.greenF() * 0.7f, c.blueF() * 0.7f);
}

QFont nameFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(11);
    return font;
}

}  // namespace

MRTimelineColors MRTimelineColors::forScheme(int scheme) {
    MRTimelineColors c;
    switch (scheme) {
        case 0:
            c.video = QColor::fromRgbF(0.0f, 0.68f, 0.97f);
            c.audio = QColor::fromRgbF(0.97f, 0.031f, 0.52f);
            break;
        case 1:
            c.video = rgb256(135, 180, 235);
            c.audio = rgb256(151, 190, 170);
            break;
        default:
            c.video = rgb256(78, 96, 118);
            c.audio = rgb256(95, 121, 92);
            break;
    }
    // Scheme 2 alone is dark, with a background of 0.2 and a white playhead line; the others get
    // two-thirds grey and a black line.
    c.background = scheme == 2 ? gray(0.2) : gray(2.0 / 3.0);
    c.playheadLine = scheme == 2 ? Qt::white : Qt::black;
    return c;
}

void MRPaintTimeline(QPainter& p, const MRTimelineController& timeline, const QRect& exposed,
                     int viewWidth, int colorScheme) {
    const auto& tracksPtr = timeline.tracks();
    if (!tracksPtr) return;
    const MRTracksArray& tracks = *tracksPtr;
    const MRTimelineColors colors = MRTimelineColors::forScheme(colorScheme);
    const int W = viewWidth;
    const int H = timeline::contentHeight(tracks);
    const double scale = timeline.scaleFactor();
    const int playhead = timeline.playheadPosition();
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;

    p.fillRect(QRect(0, 0, W, H).intersected(exposed), colors.background);
    p.fillRect(QRect(0, 0, W, 10).intersected(exposed), gray(1.0 / 3.0));
    // The arrow is 15 wide, so starting 7 to the left puts its middle column on the playhead; from
    // y 2 its 8 pixels end at y 9, just above the black line.
    p.drawPixmap(QPoint(playhead - 7, 2), MRTimelinePicture("DownArrow15x8", ratio));
    p.fillRect(QRect(0, 10, W, 1).intersected(exposed), Qt::black);

    // Clips far outside the exposed area are skipped; the rest are held to a band around it
    // so that saturated coordinates never overflow the painter's integers.
    const QRect band = exposed.adjusted(-300, 0, 300, 0);
    const QFont font = nameFont();
    p.setFont(font);
    const QPixmap audioThn = MRTimelinePicture("AudioThn", ratio);
    const QPixmap key = MRTimelinePicture("Key", ratio);
    const QColor stillColor = QColor::fromRgbF(0.4f, 0.4f, 1.0f);
    const bool containerTarget = timeline.containerTarget();

    // Read by track index below, so it needs an entry for a null track too.
    const auto rows = timeline::rows(tracks);
    for (size_t r = 0; r < tracks.size(); ++r) {
        const auto& track = tracks[r];
        const int top = rows[r].top, bottom = rows[r].bottom, h = bottom - top;
        if (!track) continue;
        p.fillRect(QRect(0, bottom, W, 1).intersected(exposed), Qt::black);
        if (bottom < exposed.top() || top > exposed.bottom()) continue;
        const bool video = track->type() != MRTrackTypeAudio;
        for (int32_t i = 0; i < track->clipCount(); ++i) {
            const std::shared_ptr<MRClip> clip = track->clipAtIndex(i);
            const double s = clip->startPt(), e = s + clip->duration();
            // pixelsForTime saturates at 32 bits, so the sum x + w needs 64. Start and length are
            // rounded separately: a start of 0.25 s and a length of 0.25 s at scale 10 give x 3
            // and w 3, an end at 6, where 0.5 s by itself rounds to 5.
            const int64_t x = timeline::pixelsForTime(s, scale);
            const int64_t w = timeline::pixelsForTime(e - s, scale);
            if (x + w < band.left() || x > band.right()) continue;

            // frame is the darkened colour that fills the body of a selected clip. For a big still
            // it is dark red while containerTarget is set.
            QColor fill, frame;
            if (video && clip->type() == MRClipTypeTransition) {
                fill = Qt::yellow;
                frame = shade(fill);
            } else if (video && clip->type() == MRClipTypeBigStill) {
                fill = stillColor;
                frame = containerTarget ? shade(Qt::red) : shade(fill);
            } else {
                fill = video ? colors.video : colors.audio;
                frame = shade(fill);
            }
            const bool selected = clip->isSelected();
            // With an exposed x range of 0 to 799 the band is -300 to 1099; a clip at -5000 that
            // is 20000 wide is cut to a body starting at -300 and 1399 wide.
            const int64_t left = std::max<int64_t>(x, band.left());
            const int64_t right = std::min<int64_t>(x + w, band.right());
            const QRect body(int(left), top + 1, int(right - left), h - 1);
            p.fillRect(body, selected ? frame : fill);
            p.setPen(Qt::black);
            // drawRect with a one pixel pen covers one pixel more than the rectangle's size, hence
            // the -1. No brush is set here, so the painter must arrive without one, or the outline
            // would fill the body.
            p.drawRect(body.adjusted(0, 0, -1, -1));

            if (w >= 60) {
                // The pictures at the clip's start and end, each drawn only when it reaches the
                // band, at its own place: coordinates within the band fit the painter's ints.
                const int64_t end = x + w;
                auto reaches = [&band](int64_t from, int64_t width) {
                    return from + width >= band.left() && from <= band.right();
                };
                if (video && clip->type() != MRClipTypeTransition) {
                    // Only a clip whose pictures are drawn asks for them: made before those
                    // out of view, and never for a clip too narrow to show one.
                    const bool firstShown = reaches(x + 1, 60);
                    // The end picture needs more than 250 pixels, which keeps it well clear of the
                    // start picture; it covers end - 61 to end - 2.
                    const bool secondShown = w > 250 && reaches(end - 61, 60);
                    if (firstShown || secondShown) clip->thumbnailsWanted();
                    const QImage first = clip->thumbnail1();
                    if (!first.isNull() && firstShown)
                        p.drawImage(QRect(int(x) + 1, top + 2, 60, 45), first, QRect(0, 0, 60, 45));
                    const QImage second = clip->thumbnail2();
                    if (!second.isNull() && secondShown)
                        p.drawImage(QRect(int(end) - 61, top + 2, 60, 45), second,
                                    QRect(0, 0, 60, 45));
                    if (selected && clip->keyframeCount() > 0) {
                        for (uint32_t k = 0; k < clip->keyframeCount(); ++k) {
                            // The marker sits at the keyframe's time multiplied by the scale, with
                            // no clip start added: 2.5 s at 40 pixels per second is x 100.
                            const double kx = clip->keyframeAtIndex(k)->time() * scale;
                            if (kx < band.left() || kx > band.right()) continue;
                            p.fillRect(QRectF(kx, top + 2, 1, 10), Qt::magenta);
                        }
                    }
                    // Drawn after the end picture, so the grey strip lies over that picture's
                    // right edge.
                    const int16_t kind = clip->type();
                    if ((kind == MRClipTypeVideo || kind == MRClipTypeStill ||
                         kind == MRClipTypeScreenMovie) &&
                        clip->transition().type != 0 && reaches(end - 6, 5))
                        p.fillRect(QRect(int(end) - 6, top + 2, 5, 45), gray(0.5));
                } else if (!video) {
                    // The wave is nominally 50 pixels wide and is stretched here to the 60 of a
                    // video picture.
                    if (reaches(x + 1, 60))
                        p.drawPixmap(QRect(int(x) + 1, top + 8, 60, 15), audioThn);
                    if (w > 250 && reaches(end - 61, 60))
                        p.drawPixmap(QRect(int(end) - 61, top + 8, 60, 15), audioThn);
                }
                const int mid = (top + bottom) / 2;
                // The text may reach 2000 pixels to the right, so a clip that starts far left of
                // the band still has to draw it. A width above 300 gets the full name, 201 to 300
                // the short one.
                if (w > 200 && reaches(x + 80, 2000)) {
                    const std::string name =
                        w > 300 ? clip->displayName() : clip->shortDisplayName();
                    p.setPen(Qt::black);
                    p.drawText(QRect(int(x) + 80, mid - 4, 2000, 20), Qt::AlignLeft | Qt::AlignTop,
                               QString::fromStdString(name));
                }
                if (clip->locked() && reaches(x + 20, 20))
                    p.drawPixmap(QRect(int(x) + 20, mid - 4, 20, 15), key);
            }
            if (selected) {
                p.setPen(gray(0.5));
                p.drawRect(
                    QRect(body.x() + 1, top + 2, body.width() - 2, h - 3).adjusted(0, 0, -1, -1));
                p.drawRect(
                    QRect(body.x() + 2, top + 3, body.width() - 4, h - 5).adjusted(0, 0, -1, -1));
            }
        }
    }
    p.fillRect(QRect(playhead, 10, 1, H - 10).intersected(exposed), colors.playheadLine);
}
