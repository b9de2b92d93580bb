// The typed-stream reader on arbitrary bytes: generic walking, the platform classes and a record
// decoder that uses every typed read. Whatever it accepts, the writer must write back readably.

#include "platform/archive/Archiver.h"
#include "platform/archive/Unarchiver.h"
#include "platform/foundation/Log.h"

#include <cstdlib>

using namespace mirelo::archive;

namespace {

// A record with the shapes the project records have: a version pattern, integers, a form chosen
// by the stored type of the next group, child records and a path string.
struct FuzzRecord final : Object {
    uint64_t version = 0;
    int32_t number = 0;
    uint64_t refId = 0;
    bool cropAsDouble = true;
    uint64_t crop = 0;
    std::shared_ptr<Array> children;
    std::optional<std::string> path;

    std::vector<ClassVersion> archivedClassChain() const override {
        return {{"MRFuzz", 0}, {"NSObject", 0}};
    }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeDoubleBits(version);
        c.encodeLong(number);
        c.encodeUInt64(refId);
        if (cropAsDouble)
            c.encodeDoubleBits(crop);
        else
            c.encodeInt(int32_t(crop));
        c.encodeObject(children);
        c.encodeString(path);
    }
};

ClassTable table() {
    ClassTable t;
    t.decoders["MRFuzz"] = [](Unarchiver& c, int32_t) -> ObjectPtr {
        auto r = std::make_shared<FuzzRecord>();
        r->version = c.decodeDoubleBits();
        r->number = c.decodeLong();
        r->refId = c.decodeUInt64();
        r->cropAsDouble = c.nextGroupType() != "i";
        r->crop = r->cropAsDouble ? c.decodeDoubleBits() : uint32_t(c.decodeInt());
        r->children = c.decodeObjectOf<Array>();
        r->path = c.decodeString();
        return c.failed() ? nullptr : r;
    };
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        mirelo::setLogHook([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    std::span<const uint8_t> bytes(data, size);

    Unarchiver walker(bytes, Decoding::Generic);
    walker.walkToEnd();

    static const ClassTable classes = table();
    ObjectPtr root = unarchiveObjectWithData(bytes, classes);
    if (root) {
        const auto again = archivedDataWithRootObject(*root);
        Unarchiver check(again);
        if (!check.walkToEnd()) std::abort();
        if (root->archivedClassChain().size() && !unarchiveObjectWithData(again, classes))
            std::abort();
    }
    return 0;
}
