/*
 * Keeps a mutex-guarded list of observers and calls the matching handlers when something is
 * posted. An entry is shared between the centre's list and the Observation handed to the caller,
 * and its alive flag is what both sides consult. Posting copies the matching entries under the
 * lock, then runs their handlers after releasing it, so handlers can call back into the centre. An
 * Observation keeps a plain pointer to its centre, so the centre has to outlive it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace mirelo {

Observation::Observation(Observation&& other) noexcept
    : mCenter(other.mCenter), mEntry(std::move(other.mEntry)) {
    other.mCenter = nullptr;
}

Observation& Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // Ends the observation held so far before taking over the other one. The self-check above
        // matters here: without it, self-assignment would unregister the observer.
        reset();
        mCenter = other.mCenter;
        mEntry = std::move(other.mEntry);
        other.mCenter = nullptr;
    }
    return *this;
}

void Observation::reset() {
    if (mCenter && mEntry) mCenter->remove(mEntry);
    // remove() has released the lock by now and this reference was still held, so a handler whose
    // captures own other Observations can be destroyed here without locking the mutex twice.
    mEntry.reset();
    mCenter = nullptr;
}

bool Observation::active() const { return mEntry && mEntry->alive; }

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

Observation NotificationCenter::observe(std::string_view name, const void* sender,
                                        Handler handler) {
    auto entry = std::make_shared<Observation::Entry>();
    entry->name = std::string(name);
    entry->sender = sender;
    entry->handler = std::move(handler);
    std::lock_guard lock(mMutex);
    mEntries.push_back(entry);
    return Observation(this, std::move(entry));
}

void NotificationCenter::remove(const std::shared_ptr<Observation::Entry>& entry) {
    // Cleared before the lock so that a delivery in progress on another thread skips it.
    entry->alive = false;
    std::lock_guard lock(mMutex);
    mEntries.erase(std::remove(mEntries.begin(), mEntries.end(), entry), mEntries.end());
}

void NotificationCenter::post(std::string_view name, const void* object) {
    std::vector<std::shared_ptr<Observation::Entry>> targets;
    {
        std::lock_guard lock(mMutex);
        // An entry bound to a sender does not match a post whose object is null.
        for (const auto& e : mEntries)
            if ((e->name.empty() || e->name == name) && (!e->sender || e->sender == object))
                targets.push_back(e);
    }
    const Notification note{std::string(name), object};
    // Handlers run without the lock: they may observe, remove or post themselves.
    for (const auto& e : targets)
        if (e->alive) e->handler(note);
}

// The name is copied because the view may be gone when the event loop runs the call. The object
// travels as a bare pointer. Without an application the post is dropped.
void NotificationCenter::postOnMainThread(std::string_view name, const void* object) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [this, n = std::string(name), object] { post(n, object); }, Qt::QueuedConnection);
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mMutex);
    return mEntries.size();
}

}  // namespace mirelo
