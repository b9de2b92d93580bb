/*
 * Tests the way of a notification from a post to its observers: the order of delivery, the
 * filters, removal and the hop to the main thread. A plain post runs the handlers before it
 * returns, so the counts can be checked on the next line, while postOnMainThread leaves delivery
 * to the event loop. The Observation returned by observe holds the registration and ends it when
 * reset or destroyed, so the tests keep it in a variable for as long as they expect calls.
 */
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using mirelo::Notification;
using mirelo::NotificationCenter;
using mirelo::Observation;

namespace {
// Just the addresses matter, as identities of two senders; the values are not read.
int senderA, senderB;
}

TEST(NotificationCenter, DeliversToObserversInOrderOfRegistration) {
    NotificationCenter center;
    std::vector<std::string> calls;
    Observation o1 = center.observe("Ping", nullptr, [&](const Notification&) { calls.push_back("first"); });
    Observation o2 = center.observe("Ping", nullptr, [&](const Notification&) { calls.push_back("second"); });
    Observation o3 = center.observe("Pong", nullptr, [&](const Notification&) { calls.push_back("pong"); });
    center.post("Ping", &senderA);
    center.post("Pong", &senderA);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "pong"}));
}

TEST(NotificationCenter, FiltersByNameAndSender) {
    struct Case {
        const char* observedName;
        const void* observedSender;
        const char* postedName;
        const void* postedSender;
        bool delivered;
    };
    // A null sender or an empty name on the observing side matches anything. A null sender on the
    // posting side is no such wildcard: an observer of senderA does not get it.
    const Case cases[] = {
        {"N", nullptr, "N", &senderA, true},   // any sender
        {"N", &senderA, "N", &senderA, true},  // matching sender
        {"N", &senderA, "N", &senderB, false}, // other sender
        {"N", &senderA, "N", nullptr, false},  // no sender posted
        {"N", nullptr, "M", &senderA, false},  // other name
        {"", &senderB, "M", &senderB, true},   // every name from B
        {"", &senderB, "M", &senderA, false},
    };
    for (const Case& c : cases) {
        NotificationCenter center;
        int count = 0;
        const void* seenObject = nullptr;
        Observation o = center.observe(c.observedName, c.observedSender, [&](const Notification& n) {
            ++count;
            seenObject = n.object;
        });
        center.post(c.postedName, c.postedSender);
        EXPECT_EQ(count, c.delivered ? 1 : 0) << c.observedName << " / " << c.postedName;
        if (c.delivered) {
            // The handler sees the sender that was posted, even when it observes with a null
            // sender.
            EXPECT_EQ(seenObject, c.postedSender);
        }
    }
}

TEST(NotificationCenter, RemovalStopsDeliveryIncludingDuringAPost) {
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared ahead of the first handler, which captures it by reference, but registered after
    // it, so its turn in the post is still to come when it is removed.
    Observation o2;
    Observation o1 = center.observe("N", nullptr, [&](const Notification&) {
        ++first;
        o2.reset();  // the second observer is removed while this post is being delivered
    });
    o2 = center.observe("N", nullptr, [&](const Notification&) { ++second; });
    center.post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    o1.reset();
    center.post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ObserverIsRemovedWhenItsOwnerIsDestroyed) {
    NotificationCenter center;
    struct Owner {
        int hits = 0;
        Observation obs;
    };
    auto owner = std::make_unique<Owner>();
    // The handler holds a raw pointer to the owner, which works because the owner holds the
    // observation. Members are destroyed in reverse order, so obs ends the registration while hits
    // still exists.
    owner->obs = center.observe("N", nullptr, [o = owner.get()](const Notification&) { ++o->hits; });
    center.post("N");
    EXPECT_EQ(owner->hits, 1);
    owner.reset();
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("N");  // would touch freed memory if the observer had outlived its owner
}

TEST(NotificationCenter, MovedObservationKeepsObserving) {
    NotificationCenter center;
    int hits = 0;
    Observation a = center.observe("N", nullptr, [&](const Notification&) { ++hits; });
    // The registration goes over to b, and a is left inactive, so there is still one observer and
    // one hit for the post.
    Observation b = std::move(a);
    EXPECT_FALSE(a.active());
    EXPECT_TRUE(b.active());
    center.post("N");
    EXPECT_EQ(hits, 1);
}

TEST(NotificationCenter, PostOnMainThreadDeliversOnTheMainThreadLater) {
    NotificationCenter center;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id deliveredOn;
    int hits = 0;
    Observation o = center.observe("Done", &senderA, [&](const Notification&) {
        ++hits;
        deliveredOn = std::this_thread::get_id();
    });
    std::thread worker([&] { center.postOnMainThread("Done", &senderA); });
    // Once the worker has ended, hits can be read without a race, and the queued delivery no
    // longer depends on that thread being alive.
    worker.join();
    EXPECT_EQ(hits, 0);  // queued, not delivered on the worker
    QEventLoop loop;
    // The zero timer ends the loop after the notification queued before it has been delivered, so
    // the test needs no waiting time.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(deliveredOn, mainThread);
}
