/*
 * Creates pixel views, edits and locks their maps and disposes of them, to pin down who owns what.
 * A view hands out one shared map, can't be disposed of while locked, and stops being the current
 * destination once freed.
 */
#include "platform/qdlegacy/QDLegacy.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mirelo::qd;

TEST(QDLegacy, APixelMapBelongsToItsViewAndKeepsItsPixelsInPlace) {
    GWorldPtr world = QDLegacy::newGWorld({0, 0, 3, 5}, 32);
    ASSERT_TRUE(world);
    PixMapHandle map = QDLegacy::getGWorldPixMap(world);
    EXPECT_EQ(map, QDLegacy::getGWorldPixMap(world));  // the view's own map, not a copy
    // The rectangle runs top, left, bottom, right: 3 rows of 5 pixels, 4 bytes each, make 20 bytes
    // a row.
    EXPECT_EQ(map->rowBytes, 20);
    std::uint8_t* pixels = map->baseAddr;
    map->rowBytes = 12;  // a caller packing its rows more tightly
    QDLegacy::lockPixels(map);
    EXPECT_EQ(QDLegacy::getGWorldPixMap(world)->rowBytes, 12);
    EXPECT_EQ(QDLegacy::getGWorldPixMap(world)->baseAddr, pixels);
    EXPECT_FALSE(QDLegacy::disposeGWorld(world));  // locked: someone reads it
    QDLegacy::unlockPixels(map);
    EXPECT_TRUE(QDLegacy::disposeGWorld(world));
}

TEST(QDLegacy, TheCurrentDestinationIsPerThreadAndForgottenWhenFreed) {
    std::uint8_t own[64] = {};
    GWorldPtr over = QDLegacy::newGWorldFromPtr({0, 0, 4, 4}, 32, own, 16);
    ASSERT_TRUE(over);
    EXPECT_EQ(QDLegacy::getGWorldPixMap(over)->baseAddr, own);
    QDLegacy::setGWorld(over);
    EXPECT_EQ(QDLegacy::currentGWorld(), over);
    // A new thread sees no destination although this one has just set its own.
    std::thread([] { EXPECT_EQ(QDLegacy::currentGWorld(), nullptr); }).join();
    EXPECT_TRUE(QDLegacy::disposeGWorld(over));
    EXPECT_EQ(QDLegacy::currentGWorld(), nullptr);
}

TEST(QDLegacy, RefusesViewsThatCannotHoldPixels) {
    EXPECT_EQ(QDLegacy::newGWorld({0, 0, 0, 10}, 32), nullptr);
    EXPECT_EQ(QDLegacy::newGWorld({0, 0, 10, 10}, 24), nullptr);
    EXPECT_EQ(QDLegacy::newGWorld({0, 0, 100000, 10}, 32), nullptr);
    std::uint8_t own[16] = {};
    EXPECT_EQ(QDLegacy::newGWorldFromPtr({0, 0, 2, 4}, 32, own, 8), nullptr);  // rows too short
    // Here 8 bytes do fit a row of two pixels, so the null buffer alone is at fault.
    EXPECT_EQ(QDLegacy::newGWorldFromPtr({0, 0, 2, 2}, 32, nullptr, 8), nullptr);
}
