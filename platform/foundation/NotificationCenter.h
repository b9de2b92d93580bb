#pragma once
// The process-wide notification centre: named notifications with the sender as object,
// delivered synchronously on the posting thread, in the order observers were added.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender; compared by identity only
};

class NotificationCenter;

// Keeps one observation alive. Destroying (or reset()ing) it removes the observer, so an
// object that holds its observations as members can never be called after it is gone.
class Observation {
public:
    Observation() = default;
    ~Observation() { reset(); }
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    void reset();
    bool active() const;

private:
    friend class NotificationCenter;
    struct Entry;
    Observation(NotificationCenter* center, std::shared_ptr<Entry> entry)
        : mCenter(center), mEntry(std::move(entry)) {}
    NotificationCenter* mCenter = nullptr;
    std::shared_ptr<Entry> mEntry;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes notifications called `name` (empty: every name) from `sender` (null: any sender).
    [[nodiscard]] Observation observe(std::string_view name, const void* sender, Handler handler);

    // Delivers synchronously, on this thread, to every matching observer registered when the
    // post began and still registered when its turn comes.
    void post(std::string_view name, const void* object = nullptr);

    // For workers: queues the post to the main thread's event loop. Needs a QCoreApplication.
    void postOnMainThread(std::string_view name, const void* object = nullptr);

    size_t observerCount() const;

private:
    friend class Observation;
    void remove(const std::shared_ptr<Observation::Entry>& entry);

    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<Observation::Entry>> mEntries;
};

struct Observation::Entry {
    std::string name;
    const void* sender;
    NotificationCenter::Handler handler;
    std::atomic<bool> alive{true};
};

}  // namespace mirelo
