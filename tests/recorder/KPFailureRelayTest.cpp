/*
 * Sends two failures from a worker thread and follows them to the main thread: the connected
 * lambda runs only once processEvents is called, and only the first report gets through until
 * reset is called.
 */
#include "recorder/KPFailureRelay.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

#include <thread>
#include <vector>

using mirelo::recorder::KPFailureRelay;

TEST(KPFailureRelay, BringsTheFirstWorkerFailureToTheMainThreadOnce) {
    KPFailureRelay relay;
    std::vector<QString> seen;
    QThread* deliveredOn = nullptr;
    QObject::connect(&relay, &KPFailureRelay::recordingFailed, [&](const QString& m) {
        seen.push_back(m);
        deliveredOn = QThread::currentThread();
    });
    std::thread worker([&] {
        relay.report("The image could not be written: No space left on device");
        relay.report("a second failure");
    });
    // Both reports are in before the list is looked at, so an empty list shows that delivery waits
    // for the event loop.
    worker.join();
    EXPECT_TRUE(seen.empty());  // nothing runs on the worker
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "The image could not be written: No space left on device");
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(relay.hasFailed());

    relay.reset();  // the next recording reports again
    relay.report("again");
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2u);
}
