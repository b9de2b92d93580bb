// The reader: byte fixtures built by hand from the format rules, every encoded form a real file
// can hold, record decoders, and bad input of every kind (no object, a log line, no crash).

#include "ArchiveTestSupport.h"

#include "platform/archive/Archiver.h"
#include "platform/archive/Unarchiver.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QTemporaryDir>

#include <bit>
#include <cmath>

using namespace mirelo::archive;
using namespace archive_test;

namespace {

const std::string kNSObjectTail = " 84 84 08 4E 53 4F 62 6A 65 63 74 00 85 ";
// "@" then a new object of class Foo (v0, subclass of NSObject): S0 "@", S1 "Foo", S2 "NSObject";
// O0 the object, O1 Foo, O2 NSObject.
const std::string kRootFoo = " 84 01 40 84 84 84 03 46 6F 6F 00" + kNSObjectTail;
const std::string kRootArray = " 84 01 40 84 84 84 07 4E 53 41 72 72 61 79 00" + kNSObjectTail;

std::vector<uint8_t> stream(const std::string& body) {
    return hex(kHeader + body);
}

// A record with a number and a double, as in the format notes' example 2.
struct Foo final : Object {
    double d = 0;
    int32_t i = 0;
    std::vector<ClassVersion> archivedClassChain() const override {
        return {{"Foo", 0}, {"NSObject", 0}};
    }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeDouble(d);
        c.encodeInt(i);
    }
};

ClassTable fooTable() {
    ClassTable t;
    t.decoders["Foo"] = [](Unarchiver& c, int32_t) -> ObjectPtr {
        auto f = std::make_shared<Foo>();
        f->d = c.decodeDouble();
        f->i = c.decodeInt();
        return f;
    };
    return t;
}

TEST(Unarchiver, ReadsTheCustomClassExample) {
    const auto bytes =
        stream(kRootFoo + "84 01 64 83 00 00 00 00 00 00 04 40 84 01 69 81 2C 01 86");
    auto foo = std::dynamic_pointer_cast<Foo>(unarchiveObjectWithData(bytes, fooTable()));
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->d, 2.5);
    EXPECT_EQ(foo->i, 300);
    // Our writer makes the same bytes.
    EXPECT_EQ(toHex(archivedDataWithRootObject(*foo)), toHex(bytes));

    // Without a decoder the object is walked generically.
    auto generic = std::dynamic_pointer_cast<GenericObject>(unarchiveObjectWithData(bytes));
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->className(), "Foo");
    ASSERT_EQ(generic->groups.size(), 2u);
    EXPECT_EQ(generic->groups[0].types, "d");
    EXPECT_EQ(generic->groups[0].values[0].real(), 2.5);
    EXPECT_EQ(generic->groups[1].values[0].integer, 300);
}

TEST(Unarchiver, AGroupOfAnotherTypeFailsTheRecord) {
    // One "di" group where the record reads "d" then "i".
    mirelo::LogCapture log;
    const auto bytes = stream(kRootFoo + "84 02 64 69 83 00 00 00 00 00 00 04 40 81 2C 01 86");
    EXPECT_EQ(unarchiveObjectWithData(bytes, fooTable()), nullptr);
    EXPECT_TRUE(log.contains("stored group \"di\" where \"d\" belongs"));
    EXPECT_EQ(log.lines().size(), 1u);  // logged once
}

TEST(Unarchiver, RealsInEveryStoredForm) {
    struct Case {
        const char* value;
        double expected;
    } doubles[] = {
        {"00", 0.0},
        {"01", 1.0},
        {"FF", -1.0},
        {"92", -110.0},
        {"81 3A 03", 826.0},
        {"81 91 FF", -111.0},
        {"82 80 01 4B 01", 21692800.0},
        {"87 00 E6 8E E7 FD FF FF FF", -9000000000.0},
        {"83 00 00 00 00 00 00 04 40", 2.5},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.value);
        Unarchiver r(stream(std::string(" 84 01 64 ") + c.value));
        EXPECT_EQ(r.decodeDouble(), c.expected);
        EXPECT_TRUE(r.atEnd());
        EXPECT_FALSE(r.failed());
    }
    Unarchiver f(stream(" 84 01 66 83 00 00 00 3F 92 05 92 81 00 01"));
    EXPECT_EQ(f.decodeFloat(), 0.5f);
    EXPECT_EQ(f.decodeFloat(), 5.0f);
    EXPECT_EQ(f.decodeFloat(), 256.0f);
    EXPECT_FALSE(f.failed());
}

TEST(Unarchiver, BigEndianStreams) {
    const auto bytes =
        hex("04 0B 74 79 70 65 64 73 74 72 65 61 6D 81 03 E8"
            "84 01 69 81 01 2C"                      // i 300
            "84 01 64 83 40 04 00 00 00 00 00 00"    // d 2.5
            "84 01 66 83 3F 00 00 00"                // f 0.5
            "84 01 71 87 FF FF FF FD E7 8E E6 00");  // q -9e9
    Unarchiver r(bytes);
    EXPECT_TRUE(r.isBigEndian());
    EXPECT_EQ(r.systemVersion(), 1000);
    EXPECT_EQ(r.decodeInt(), 300);
    EXPECT_EQ(r.decodeDouble(), 2.5);
    EXPECT_EQ(r.decodeFloat(), 0.5f);
    EXPECT_EQ(r.decodeInt64(), -9000000000LL);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.failed());
}

TEST(Unarchiver, GenericValuesOfEveryTypeCode) {
    // One group per line: unsigned forms, a struct, an array, a class, a selector, C strings,
    // raw bytes and their nils.
    const auto bytes = stream(
        " 84 01 49 FF"                                                     // I 0xFFFFFFFF
        " 84 01 53 FF"                                                     // S 65535
        " 84 01 53 81 00 80"                                               // S 32768
        " 84 01 51 FF"                                                     // Q 2^64-1
        " 84 01 43 FF 84 01 42 01"                                         // C 255, B 1
        " 84 0D 7B 5F 4E 53 50 6F 69 6E 74 3D 66 66 7D 02 83 00 00 C0 3F"  // {_NSPoint=ff}
        " 84 04 5B 33 73 5D 01 02 81 00 01"                                // [3s]
        " 84 01 23 84 84 03 42 61 72 05 85"                                // # Bar v5
        " 84 01 3A 84 04 69 6E 69 74"                                      // : init
        " 84 02 2A 2A 84 84 02 68 69 85"                                   // ** "hi", NULL
        " 84 02 2A 2B 93 85"  // *+ ref to "hi", nil bytes
        " 84 01 23 85");      // # Nil
    Unarchiver r(bytes, Decoding::Generic);
    std::vector<Group> groups;
    while (auto g = r.decodeGroup()) groups.push_back(*g);
    ASSERT_TRUE(r.atEnd());
    ASSERT_FALSE(r.failed());
    ASSERT_EQ(groups.size(), 13u);
    EXPECT_EQ(groups[0].values[0].integer, 4294967295LL);
    EXPECT_EQ(groups[1].values[0].integer, 65535);
    EXPECT_EQ(groups[2].values[0].integer, 32768);
    EXPECT_EQ(uint64_t(groups[3].values[0].integer), UINT64_MAX);
    EXPECT_EQ(groups[4].values[0].integer, 255);
    EXPECT_EQ(groups[5].values[0].integer, 1);
    ASSERT_EQ(groups[6].values.size(), 2u);
    EXPECT_EQ(groups[6].values[0].real(), 2.0);
    EXPECT_EQ(groups[6].values[1].real(), 1.5);
    ASSERT_EQ(groups[7].values.size(), 3u);
    EXPECT_EQ(groups[7].values[2].integer, 256);
    EXPECT_EQ(groups[8].values[0].kind, Value::Kind::Class);
    EXPECT_EQ(groups[8].values[0].bytes, "Bar");
    EXPECT_EQ(groups[9].values[0].bytes, "init");
    EXPECT_EQ(groups[9].values[0].kind, Value::Kind::Symbol);
    EXPECT_EQ(groups[10].values[0].kind, Value::Kind::CString);
    EXPECT_EQ(groups[10].values[0].bytes, "hi");
    EXPECT_EQ(groups[10].values[1].kind, Value::Kind::Nil);
    // The C string took object number 1, after the class Bar.
    EXPECT_EQ(groups[11].values[0].bytes, "hi");
    EXPECT_EQ(groups[11].values[1].kind, Value::Kind::Nil);
    EXPECT_EQ(groups[12].values[0].kind, Value::Kind::Nil);
}

TEST(Unarchiver, StringsRepeatedByReferenceCostNoMoreThanTheData) {
    // A long C string, then two-byte groups that each refer to it again: read naively, 60 KB
    // would copy 900 MB. Well before that the stream is refused.
    std::string body = " 84 01 2A 84 84 81 30 75";  // "*", a new C string of 30000 bytes
    for (int i = 0; i < 30000; ++i) body += " 41";
    for (int i = 0; i < 30000; ++i) body += " 92 92";  // the type "*" again, that string again
    const auto bytes = stream(body);
    mirelo::LogCapture log;
    Unarchiver r(bytes, Decoding::Generic);
    int groups = 0;
    while (r.decodeGroup()) ++groups;
    EXPECT_TRUE(r.failed());
    EXPECT_GT(groups, 30);  // a fair number of repeats is fine
    EXPECT_LT(groups, 3000);
    EXPECT_TRUE(log.contains("repeated"));
}

TEST(Unarchiver, NextGroupTypeLooksAheadWithoutReading) {
    Archiver w;
    w.encodeDouble(1.5);
    w.encodeInt(7);
    w.encodeDouble(2.5);
    Unarchiver r(w.data());
    EXPECT_EQ(r.nextGroupType(), "d");
    EXPECT_EQ(r.nextGroupType(), "d");
    EXPECT_EQ(r.decodeDouble(), 1.5);
    EXPECT_EQ(r.nextGroupType(), "i");  // a new string, not yet in the table
    EXPECT_EQ(r.decodeInt(), 7);
    EXPECT_EQ(r.nextGroupType(), "d");  // a reference to a known string
    EXPECT_EQ(r.decodeDouble(), 2.5);
    EXPECT_EQ(r.nextGroupType(), "");
    EXPECT_FALSE(r.failed());

    // Looking ahead at damage logs nothing; the read that follows reports it.
    mirelo::LogCapture log;
    Unarchiver bad(stream(" 84 7F 64"));
    EXPECT_EQ(bad.nextGroupType(), "");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(bad.failed());
    bad.decodeDouble();
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Unarchiver, ImagesKeepTheirTiffData) {
    // An NSImage whose groups hold a size and a nested representation object with TIFF bytes
    // in a char array, then a second image holding TIFF bytes in an NSData.
    const std::string tiff = "49 49 2A 00 08 00 00 00";
    const auto bytes =
        stream(" 84 01 40 84 84 84 07 4E 53 41 72 72 61 79 00" + kNSObjectTail +
               "84 01 69 02"
               " 92 84 84 84 07 4E 53 49 6D 61 67 65 00 94"        // O3 image, O4 NSImage
               " 84 0C 7B 5F 4E 53 53 69 7A 65 3D 66 66 7D 3C 2D"  // {_NSSize=ff} 60 45
               " 92 84 84 84 03 52 65 70 01 94"                    // @ O5 rep, O6 Rep v1
               " 84 04 5B 38 63 5D " +
               tiff +
               " 86 86"                                   // [8c] TIFF
               " 92 84 96"                                // @ O7 image
               " 92 84 84 84 06 4E 53 44 61 74 61 00 94"  // @ O8 data, O9 NSData
               " 95 08 99 4D 4D 00 2A 00 00 00 08 86 86 86");
    auto arr = std::dynamic_pointer_cast<Array>(unarchiveObjectWithData(bytes));
    ASSERT_TRUE(arr);
    ASSERT_EQ(arr->items.size(), 2u);
    auto first = std::dynamic_pointer_cast<Image>(arr->items[0]);
    auto second = std::dynamic_pointer_cast<Image>(arr->items[1]);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(toHex(first->tiffData()), toHex(hex(tiff)));
    EXPECT_EQ(toHex(second->tiffData()), "4D 4D 00 2A 00 00 00 08");
    EXPECT_EQ(first->groups[0].values[0].real(), 60.0);

    // An image without TIFF data is still read.
    auto empty = std::dynamic_pointer_cast<Image>(unarchiveObjectWithData(stream(
        " 84 01 40 84 84 84 07 4E 53 49 6D 61 67 65 00" + kNSObjectTail + "84 01 69 00 86")));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->tiffData().empty());
}

// A record that holds child records, for nesting and reference rules.
struct Node final : Object {
    int32_t id = 0;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<ClassVersion> archivedClassChain() const override {
        return {{"Node", 0}, {"NSObject", 0}};
    }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeInt(id);
        c.encodeArray(children);
    }
};

ClassTable nodeTable() {
    ClassTable t;
    t.decoders["Node"] = [](Unarchiver& c, int32_t) -> ObjectPtr {
        auto n = std::make_shared<Node>();
        n->id = c.decodeInt();
        auto arr = c.decodeObjectOf<Array>();
        if (!arr) return c.failed() ? nullptr : n;
        for (auto& item : arr->items) {
            auto child = std::dynamic_pointer_cast<Node>(item);
            if (!child) {
                c.fail("a child that is not a node");
                return nullptr;
            }
            n->children.push_back(child);
        }
        return n;
    };
    return t;
}

TEST(Unarchiver, RecordsInsideRecords) {
    auto root = std::make_shared<Node>();
    root->id = 1;
    for (int i = 0; i < 3; ++i) {
        auto child = std::make_shared<Node>();
        child->id = 10 + i;
        root->children.push_back(child);
    }
    root->children[1]->children.push_back(root->children[0]);  // a second occurrence
    auto back = std::dynamic_pointer_cast<Node>(
        unarchiveObjectWithData(archivedDataWithRootObject(*root), nodeTable()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->children.size(), 3u);
    EXPECT_EQ(back->children[2]->id, 12);
    ASSERT_EQ(back->children[1]->children.size(), 1u);
    EXPECT_EQ(back->children[1]->children[0], back->children[0]);
}

TEST(Unarchiver, AnObjectInsideItself) {
    // A node whose child array holds the node itself.
    const auto bytes = stream(" 84 01 40 84 84 84 04 4E 6F 64 65 00" + kNSObjectTail +
                              "84 01 69 01 92 84 84 84 0E 4E 53 4D 75 74 61 62 6C 65 41 72 72 61 79"
                              " 00 84 84 07 4E 53 41 72 72 61 79 00 94 95 01 92 92 86 86");
    mirelo::LogCapture log;
    EXPECT_EQ(unarchiveObjectWithData(bytes, nodeTable()), nullptr);
    EXPECT_TRUE(log.contains("unexpected class"));

    // The generic walker keeps the back-pointer as a number, never as an owning pointer.
    auto node = std::dynamic_pointer_cast<GenericObject>(unarchiveObjectWithData(bytes));
    ASSERT_TRUE(node);
    auto array = std::dynamic_pointer_cast<GenericObject>(node->groups[1].values[0].object);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->className(), "NSMutableArray");
    EXPECT_EQ(array->groups[1].values[0].kind, Value::Kind::Enclosing);
    EXPECT_EQ(array->groups[1].values[0].integer, 0);
}

TEST(Unarchiver, NestingIsBounded) {
    auto deep = std::make_shared<Node>();
    for (int i = 0; i < 40; ++i) {  // two object levels per node: well inside the limit
        auto parent = std::make_shared<Node>();
        parent->children.push_back(deep);
        deep = parent;
    }
    EXPECT_TRUE(unarchiveObjectWithData(archivedDataWithRootObject(*deep), nodeTable()));
    for (int i = 0; i < 60; ++i) {
        auto parent = std::make_shared<Node>();
        parent->children.push_back(deep);
        deep = parent;
    }
    mirelo::LogCapture log;
    EXPECT_EQ(unarchiveObjectWithData(archivedDataWithRootObject(*deep), nodeTable()), nullptr);
    EXPECT_TRUE(log.contains("nested too deeply"));
}

TEST(Unarchiver, UnreadTrailingItemsOfARecordAreSkipped) {
    // A newer writer added an item the decoder does not read.
    const auto bytes =
        stream(kRootFoo + "84 01 64 05 84 01 69 06 84 01 40 85 84 02 66 66 01 02 86");
    mirelo::LogCapture log;
    auto foo = std::dynamic_pointer_cast<Foo>(unarchiveObjectWithData(bytes, fooTable()));
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->d, 5.0);
    EXPECT_EQ(foo->i, 6);
    EXPECT_TRUE(log.contains("skipping unread items at the end of a Foo record"));
}

TEST(Unarchiver, ExpectedKindOfObject) {
    mirelo::LogCapture log;
    Archiver w;
    w.encodeObject(Number::fromInt(3));
    Unarchiver r(w.data());
    EXPECT_EQ(r.decodeString(), std::nullopt);
    EXPECT_TRUE(r.failed());
    EXPECT_TRUE(log.contains("unexpected class"));
    // After a failure nothing more is read or logged.
    EXPECT_EQ(r.decodeInt(), 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Unarchiver, AFifoInPlaceOfAnArchiveIsRefusedAtOnce) {
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("Project.mrp").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it without a writer would block
    mirelo::LogCapture log;
    EXPECT_EQ(unarchiveObjectWithFile(fifo), nullptr);
    EXPECT_TRUE(log.contains("not a regular file"));
}

TEST(Unarchiver, BadInputGivesNoObjectAndALogLine) {
    std::string deep =
        " 84 01 40 84 84 84 07 4E 53 41 72 72 61 79 00" + kNSObjectTail + "84 01 69 01";
    for (int i = 0; i < 300; ++i) deep += " 92 84 93 95 01";  // a new array, class O1, "i" 1
    std::string truncated =
        " 84 01 40 84 84 84 08 4E 53 53 74 72 69 6E 67 01" + kNSObjectTail + "84 01 2B 81 9D 00";
    for (int i = 0; i < 120; ++i) truncated += " 61";
    const std::string valid = kRootFoo + "84 01 64 05 84 01 69 06 86";

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool wellFormed = false;  // bad as an archive, but a stream the generic walker reads
    };
    const Case cases[] = {
        {"empty data", {}},
        {"header cut short", hex("04 0B 73 74")},
        {"version 3", hex("03 0B 73 74 72 65 61 6D 74 79 70 65 64 81 E8 03" + kRootFoo)},
        {"wrong signature", hex("04 0B 73 74 72 65 61 6D 74 79 70 65 78 81 E8 03" + kRootFoo)},
        {"header only", stream(""), true},
        {"tag 80 as an integer", stream(kRootFoo + "84 01 69 80 86")},
        {"tag 88 as an integer", stream(kRootFoo + "84 01 69 88 86")},
        {"string beyond the end", stream(" 84 01 40 84 84 84 7F 46 6F 6F")},
        {"negative string length", stream(" 84 01 40 84 84 84 FF 46")},
        {"string not yet read", stream(" 95 01")},
        {"object reference to a class", stream(kRootArray + "84 01 69 01 92 93 86")},
        {"class chain looping on itself",
         stream(" 84 01 40 84 84 84 01 41 00 84 84 01 42 00 93 86")},
        {"object without a class", stream(" 84 01 40 84 85 86")},
        {"array type without ]", stream(kRootFoo + "84 03 5B 33 69 01 02 03 86")},
        {"array type without element", stream(kRootFoo + "84 02 5B 33 86")},
        {"array longer than the data",
         stream(kRootFoo + "84 0B 5B 39 39 39 39 39 39 39 39 69 5D 01 02 86")},
        {"array of empty elements",
         stream(kRootFoo + "84 10 5B 31 30 30 30 30 30 30 30 30 30 5B 30 63 5D 5D 86")},
        {"ignored-int type", stream(kRootFoo + "84 01 21 86")},
        {"union type", stream(kRootFoo + "84 03 28 69 29 00 86")},
        {"empty type string", stream(kRootFoo + "84 00 86")},
        {"C string with a zero byte", stream(kRootFoo + "84 01 2A 84 84 02 61 00 86")},
        {"object without its end", stream(kRootFoo + "84 01 64 05")},
        {"end of object at the top", stream(" 86")},
        {"string cut short", stream(truncated)},
        {"objects nested too deeply", stream(deep)},
        {"data after the root object", stream(valid + " 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            mirelo::LogCapture log;
            EXPECT_EQ(unarchiveObjectWithData(c.bytes, fooTable()), nullptr);
            EXPECT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.contains("archive: unreadable data"));
        }
        mirelo::LogCapture log;
        Unarchiver walker(c.bytes, Decoding::Generic);
        EXPECT_EQ(walker.walkToEnd(), c.wellFormed);
    }
    // The valid stream those cases were made from reads fine.
    EXPECT_TRUE(unarchiveObjectWithData(stream(valid), fooTable()));
}

}  // namespace
