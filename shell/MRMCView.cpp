#include "shell/MRMCView.h"

#include <QPainter>

#include <cmath>

#include "model/MRClip.h"
#include "platform/foundation/Modifiers.h"
#include "platform/foundation/UserInteraction.h"
#include "shell/MRMovieView.h"

MRMCView::MRMCView(MRMovieView* viewer, MRCanvas* canvas, QWidget* parent)
    : QWidget(parent), mViewer(viewer), mCanvas(canvas) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    mRefreshObservation = mirelo::NotificationCenter::defaultCenter().observe(
        "RefreshMCViewNotif", nullptr, [this](const auto&) { update(); });
    for (auto signal : {&MRMovieView::timeChanged, &MRMovieView::rateChanged,
                        &MRMovieView::selectionChanged, &MRMovieView::edited,
                        &MRMovieView::movieChanged})
        connect(mViewer, signal, this, [this] {
            if (!mPreviewMode) update();
        });
}

MRMCView::~MRMCView() = default;

void MRMCView::movieChanged() { update(); }

void MRMCView::markInPt() { mark(Mark::In); }
void MRMCView::markOutPt() { mark(Mark::Out); }

void MRMCView::mark(Mark which) {
    if (!mViewer->hasMovie()) return;
    const double scale = mViewer->timeScale();
    double& markValue = which == Mark::In ? mInPt : mOutPt;
    if (mirelo::modifierHeld(mirelo::ModShift)) {
        if (markValue >= 0) mViewer->setCurrentTimeValue(int64_t(markValue * scale));
        update();
        return;
    }
    const double t = double(mViewer->currentTimeValue()) / scale;
    // Each mark keeps to its side of the other one, so no clip gets a negative length.
    const bool accepted = which == Mark::In ? (mInPt == -1 || mOutPt > t) && !(mOutPt >= 0 && t >= mOutPt)
                                            : (mOutPt == -1 || t > mInPt) && !(mInPt >= 0 && t <= mInPt);
    if (!accepted) {
        mirelo::UserInteraction::current().playSystemSound("Sosumi");
        return;
    }
    markValue = t;
    if (const auto& clip = mViewer->p_refClip()) {
        auto& center = mirelo::NotificationCenter::defaultCenter();
        center.post("TakeSnapshotNotif", this);
        if (which == Mark::In)
            clip->setInPt(t);
        else
            clip->setOutPt(t);
        clip->loadThumbnails();
        center.post("CheckSnapshotNotif", this);
        center.post("NeedRefreshedTimeline", this);
        center.post("NeedSizeToFitTimeline", this);
    }
    update();
}

void MRMCView::clearInOut() {
    mInPt = mOutPt = -1;
    if (const auto& clip = mViewer->p_refClip()) {
        clip->setInPt(-1);
        clip->setOutPt(-1);
        clip->loadThumbnails();
        auto& center = mirelo::NotificationCenter::defaultCenter();
        center.post("NeedRefreshedTimeline", this);
        center.post("NeedSizeToFitTimeline", this);
    }
    update();
}

void MRMCView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.94f, 0.97f, 0.87f));
}
