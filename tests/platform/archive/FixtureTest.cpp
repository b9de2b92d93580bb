// The platform's own sample files: the reader walks all of them to the last byte, and the
// writer reproduces the one-object files byte for byte.

#include "ArchiveTestSupport.h"

#include "platform/archive/Archiver.h"
#include "platform/archive/Unarchiver.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace mirelo::archive;
using namespace archive_test;

namespace {

// Holds documents and colour lists with many groups as well as files with a single root object.
// Names are relative to the fixture folder, and a missing file fails in fixture().
const char* const kAllFiles[] = {"Emacs.clr",
                                 "Empty2D macOS 10.14.gcx",
                                 "Empty2D macOS 13.gcx",
                                 "NSArray",
                                 "NSArrayEmpty",
                                 "NSArrayNested",
                                 "NSArrayWithNull",
                                 "NSAttributedString",
                                 "NSData",
                                 "NSDate",
                                 "NSDateFractional",
                                 "NSDictionary",
                                 "NSDictionaryNested",
                                 "NSMutableArray",
                                 "NSMutableData",
                                 "NSMutableDictionary",
                                 "NSMutableSet",
                                 "NSMutableString",
                                 "NSSet",
                                 "NSString",
                                 "NSURL",
                                 "NSURLRelative",
                                 "NestedAttributed",
                                 "NestedContainers",
                                 "NestedData",
                                 "NestedScalars",
                                 "NestedStrings",
                                 "NumberBool",
                                 "NumberDouble",
                                 "NumberFloat",
                                 "NumberInt",
                                 "NumberInt64"};

// The one-object files made only of strings, arrays, dictionaries, numbers, null and data.
const char* const kWritableFiles[] = {
    "NSArray",       "NSArrayEmpty",        "NSArrayNested",      "NSArrayWithNull",
    "NSData",        "NSDictionary",        "NSDictionaryNested", "NSMutableArray",
    "NSMutableData", "NSMutableDictionary", "NSMutableString",    "NSString",
    "NestedData",    "NestedStrings",       "NumberBool",         "NumberDouble",
    "NumberFloat",   "NumberInt",           "NumberInt64"};

// Both decodings must consume the same bytes: turning objects into typed classes may not change
// how far the reader advances.
TEST(TypedStreamFixtures, GenericReaderWalksEveryFileToItsLastByte) {
    for (const char* name : kAllFiles) {
        for (Decoding mode : {Decoding::Generic, Decoding::Foundation}) {
            SCOPED_TRACE(name);
            const auto bytes = fixture(name);
            // The header alone takes 16 bytes, so this demands some content after it. It also
            // stops here when the fixture could not be read and came back empty.
            ASSERT_GT(bytes.size(), 16u);
            // A new capture for each file and mode, so the first line shown on failure belongs to
            // this run.
            mirelo::LogCapture log;
            Unarchiver coder(bytes, mode);
            EXPECT_TRUE(coder.walkToEnd()) << (log.lines().empty() ? "" : log.lines()[0]);
            EXPECT_TRUE(coder.atEnd());
            EXPECT_EQ(coder.offset(), bytes.size());
            // The header ends in 81 E8 03, the two-byte form of 0x03E8, which is 1000.
            EXPECT_EQ(coder.systemVersion(), 1000);
            // A walk can reach the end and still have logged a complaint, so silence is checked
            // separately.
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(TypedStreamFixtures, ColourListHoldsCalibratedColours) {
    const auto bytes = fixture("Emacs.clr");
    Unarchiver coder(bytes);
    int colours = 0;
    // Holds addresses, not colour values: two equal colours stored as separate objects count
    // twice, and a reference to an earlier one adds nothing.
    std::set<const Object*> distinct;
    while (auto group = coder.decodeGroup()) {
        for (const auto& v : group->values) {
            // The cast gives null for groups without an object and for objects of other classes,
            // which are passed over.
            if (auto c = std::dynamic_pointer_cast<Color>(v.object)) {
                EXPECT_EQ(c->kind(), Color::Kind::CalibratedRGB);
                for (float f : c->components()) {
                    EXPECT_GE(f, 0.0f);
                    EXPECT_LE(f, 1.0f);
                }
                ++colours;
                distinct.insert(c.get());
            }
        }
    }
    // The loop stops when no further group is returned, so these two checks tell a complete read
    // from one that broke off.
    EXPECT_TRUE(coder.atEnd());
    EXPECT_FALSE(coder.failed());
    EXPECT_EQ(distinct.size(), 742u);  // the rest are references to colours read before
    EXPECT_GT(colours, 742);
}

// Here the colours lie deep inside other objects, so the graph is walked recursively, through
// typed containers and generic objects alike.
TEST(TypedStreamFixtures, GrapherDocumentsHoldWhiteAndNamedColours) {
    for (const char* name : {"Empty2D macOS 10.14.gcx", "Empty2D macOS 13.gcx"}) {
        const auto bytes = fixture(name);
        Unarchiver coder(bytes);
        bool sawWhite = false, sawNamed = false;
        // Declared before the lambda is assigned, so that the lambda can capture it by reference
        // and call itself.
        std::function<void(const ObjectPtr&)> visit;
        std::set<const Object*> seen;
        visit = [&](const ObjectPtr& o) {
            // Shared objects are visited once, and an object that leads back to itself ends the
            // recursion instead of repeating it.
            if (!o || !seen.insert(o.get()).second) return;
            if (auto c = std::dynamic_pointer_cast<Color>(o)) {
                // The fallback of a named colour is not visited, so a white one there does not
                // count; a white colour has to be reached in its own right.
                sawWhite |= c->kind() == Color::Kind::CalibratedWhite;
                if (c->kind() == Color::Kind::Named) {
                    sawNamed = true;
                    EXPECT_FALSE(c->catalogName().empty());
                    // Inside a lambda a failed ASSERT leaves just this call of visit, and the walk
                    // goes on with the other objects.
                    ASSERT_TRUE(c->fallback());
                }
            }
            if (auto a = std::dynamic_pointer_cast<Array>(o))
                for (auto& i : a->items) visit(i);
            if (auto d = std::dynamic_pointer_cast<Dictionary>(o))
                for (auto& [k, v] : d->entries) visit(v);
            if (auto g = std::dynamic_pointer_cast<GenericObject>(o))
                for (auto& grp : g->groups)
                    for (auto& v : grp.values) visit(v.object);
        };
        // Starts from the objects of the top-level groups; what they contain is reached through
        // visit.
        while (auto group = coder.decodeGroup())
            for (const auto& v : group->values) visit(v.object);
        EXPECT_TRUE(coder.atEnd()) << name;
        EXPECT_TRUE(sawWhite) << name;
        EXPECT_TRUE(sawNamed) << name;
    }
}

// Equal bytes need more than equal values: class names, mutability, number types, the order of
// dictionary entries and the sharing of repeated strings must all survive the reading.
TEST(TypedStreamFixtures, WriterReproducesOneObjectFiles) {
    // Read each file into the platform classes and write it back: byte for byte the same.
    for (const char* name : kWritableFiles) {
        SCOPED_TRACE(name);
        const auto bytes = fixture(name);
        ObjectPtr root = unarchiveObjectWithData(bytes);
        ASSERT_TRUE(root);
        // Compared as hex text, so that a mismatch prints readable bytes.
        EXPECT_EQ(toHex(archivedDataWithRootObject(*root)), toHex(bytes));
    }
}

// Starts from objects made in code, without the reader, so it catches a detail that the reader
// would merely hand back to the writer.
TEST(TypedStreamFixtures, HandBuiltObjectsMatchTheFiles) {
    auto s = [](const char* t) { return String::make(t); };
    struct Case {
        const char* file;
        ObjectPtr object;
    };
    // Defaults differ by class: Array and Dictionary are mutable unless told otherwise, String and
    // Data immutable. The numbers inside containers use fromInt64 because the files store them as
    // 'q'; fromInt would give the same value but another type letter. The entries of NSDictionary
    // stand in the file's order, k2 before k1, as the writer does not sort them.
    const Case cases[] = {
        {"NSString", s("Hello, world")},
        {"NSMutableString", String::make("Hello, world", Mutability::Mutable)},
        {"NSArray",
         std::make_shared<Array>(std::vector<ObjectPtr>{s("a"), Number::fromInt64(1), s("b")},
                                 Mutability::Immutable)},
        {"NSArrayEmpty", std::make_shared<Array>(std::vector<ObjectPtr>{}, Mutability::Immutable)},
        {"NSArrayWithNull",
         std::make_shared<Array>(std::vector<ObjectPtr>{s("x"), std::make_shared<Null>(), s("y")},
                                 Mutability::Immutable)},
        {"NSArrayNested",
         std::make_shared<Array>(
             std::vector<ObjectPtr>{
                 s("top"), std::make_shared<Array>(
                               std::vector<ObjectPtr>{Number::fromInt64(1), Number::fromInt64(2)},
                               Mutability::Immutable)},
             Mutability::Immutable)},
        {"NSMutableArray",
         std::make_shared<Array>(std::vector<ObjectPtr>{s("x"), Number::fromInt64(2)})},
        {"NSDictionary", std::make_shared<Dictionary>(
                             std::vector<std::pair<ObjectPtr, ObjectPtr>>{
                                 {s("k2"), s("v")}, {s("k1"), Number::fromInt64(1)}},
                             Mutability::Immutable)},
        {"NSMutableDictionary",
         std::make_shared<Dictionary>(
             std::vector<std::pair<ObjectPtr, ObjectPtr>>{{s("key"), Number::fromInt64(9)}})},
        {"NSData",
         std::make_shared<Data>(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F})},
        {"NSMutableData",
         std::make_shared<Data>(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}, Mutability::Mutable)},
        {"NumberBool", Number::fromBool(true)},
        {"NumberInt", Number::fromInt(42)},
        {"NumberFloat", Number::fromFloat(3.5f)},
        {"NumberDouble", Number::fromDouble(100.5)},
        {"NumberInt64", Number::fromInt64(-9000000000LL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(toHex(archivedDataWithRootObject(*c.object)), toHex(fixture(c.file)));
    }
}

// Checks the values themselves, which a round trip cannot do: a misreading that the writer mirrors
// would still give equal bytes.
TEST(TypedStreamFixtures, ReaderGivesTheTypedValues) {
    auto dict = std::dynamic_pointer_cast<Dictionary>(
        unarchiveObjectWithData(fixture("NSDictionaryNested")));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->mutability(), Mutability::Immutable);
    auto arr = std::dynamic_pointer_cast<Array>(dict->objectForKey("arr"));
    ASSERT_TRUE(arr);
    ASSERT_EQ(arr->items.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<Number>(arr->items[1])->integerValue(), 2);
    auto data = std::dynamic_pointer_cast<Data>(dict->objectForKey("data"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes, (std::vector<uint8_t>{1, 2}));
    auto num = std::dynamic_pointer_cast<Number>(dict->objectForKey("num"));
    ASSERT_TRUE(num);
    // The stored type is kept with the value, although 7 would fit a smaller one; writing the
    // number back depends on it.
    EXPECT_EQ(num->type(), 'q');
    EXPECT_EQ(num->integerValue(), 7);

    auto i64 = std::dynamic_pointer_cast<Number>(unarchiveObjectWithData(fixture("NumberInt64")));
    ASSERT_TRUE(i64);
    // Outside the 32-bit range, so it shows that all eight bytes are read and the sign is kept.
    EXPECT_EQ(i64->integerValue(), -9000000000LL);
    auto b = std::dynamic_pointer_cast<Number>(unarchiveObjectWithData(fixture("NumberBool")));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->boolValue());

    // Classes without a typed form stay generic but are read through.
    auto url =
        std::dynamic_pointer_cast<GenericObject>(unarchiveObjectWithData(fixture("NSURLRelative")));
    // A generic object still knows its class name and its chain of superclasses, so the kind test
    // works without a typed class for it.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->className(), "NSURL");
    EXPECT_TRUE(url->isKindOf("NSObject"));
}

}  // namespace
