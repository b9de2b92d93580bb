#pragma once
// Writer of the platform's non-keyed typed stream (the NSArchiver format, little-endian).
//
// Each encode call writes one group: its type string, then its value. An object's record is
// written by encodeObject, which writes the class chain and calls the object's encodeWithCoder,
// so a record class implements Object and makes one encode call per item, in item order:
//
//     void MRKeyframe::encodeWithCoder(archive::Archiver& coder) const {
//         coder.encodeDoubleBits(archive::packFloat(kVersion, 0));
//         coder.encodeInt(mPosition.x);
//         ...
//     }
//
// Objects are identified by address: the second encodeObject of one object writes a reference.
// So every object handed to encodeObject by raw pointer must stay alive until the archive is
// finished; one handed over as an ObjectPtr is held by the archiver for that long, so an object
// made just for one item never frees an address a later object could reuse.

#include "platform/archive/ArchiveObjects.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirelo::archive {

// A 64-bit pattern made of a float's bits (low half) and another 32-bit word (upper half), for
// the "d" items that carry single-precision fields. The float is copied, never converted.
uint64_t packFloat(float low, uint32_t upper);
// The float in bits 0 to 31 and the word in bits 32 to 63 of such a pattern.
float lowFloat(uint64_t bits);
uint32_t upperWord(uint64_t bits);
uint32_t floatBits(float v);
float floatFromBits(uint32_t bits);

class Archiver {
  public:
    Archiver();  // writes the stream header

    // Scalar groups, named by the type code they write.
    void encodeInt(int32_t v);      // "i"
    void encodeLong(int32_t v);     // "l" (a 32-bit long)
    void encodeInt64(int64_t v);    // "q"
    void encodeUInt64(uint64_t v);  // "Q"
    void encodeChar(int8_t v);      // "c" (also the platform's BOOL)
    void encodeFloat(float v);      // "f"
    void encodeDouble(double v);    // "d"
    // "d" holding exactly this 64-bit pattern (NaN, subnormal and signed-zero patterns included).
    void encodeDoubleBits(uint64_t bits);
    void encodeBytes(std::span<const uint8_t> bytes);  // "+"

    // "@": the object's record (or a reference when it was written before), nil for null.
    void encodeObject(const Object* object);
    void encodeObject(const ObjectPtr& object);
    // "@": a new string object, or nil for nullopt.
    void encodeString(std::optional<std::string_view> utf8, Mutability m = Mutability::Immutable);
    // "@": a new array object holding the given objects (by identity; null ones as nil).
    template <class Range>
    void encodeArray(const Range& objects, Mutability m = Mutability::Mutable);

    // The bytes written so far (a complete stream after a whole number of groups).
    const std::vector<uint8_t>& data() const { return mBytes; }
    std::vector<uint8_t> takeData() { return std::move(mBytes); }

    // Lower-level pieces the platform classes use for their multi-value groups.
    void writeTypeString(std::string_view types);
    void writeIntegerValue(int64_t v);
    // A "Q" value: above the signed 32-bit range always the 8-byte form, so no sign question
    // arises.
    void writeUnsigned64Value(uint64_t v);
    void writeRealValue(uint64_t bits, bool isDouble);
    void writeObjectValue(const Object* object);
    void writeCStringValue(std::string_view text);
    void writeRawBytes(std::span<const uint8_t> bytes);

  private:
    void beginArray(size_t count, Mutability m);
    void writeShared(std::string_view text);
    void writeReference(int index);
    void writeClassChain(const std::vector<ClassVersion>& chain);

    std::vector<uint8_t> mBytes;
    std::unordered_map<std::string, int> mStrings;
    std::unordered_map<std::string, int> mClasses;
    std::unordered_map<std::string, int> mCStrings;
    std::unordered_map<const Object*, int> mObjects;
    std::vector<ObjectPtr> mHeld;  // objects handed over as ObjectPtr, alive until the end
    int mStringCount = 0;
    int mObjectCount = 0;
};

template <class Range>
void Archiver::encodeArray(const Range& objects, Mutability m) {
    size_t count = 0;
    for (const auto& o : objects) {
        (void)o;
        ++count;
    }
    beginArray(count, m);
    for (const auto& o : objects) {
        writeTypeString("@");
        if constexpr (requires { o.get(); }) {
            writeObjectValue(o.get());
        } else {
            writeObjectValue(o);
        }
    }
    mBytes.push_back(0x86);
}

// A whole archive whose root is the given object.
std::vector<uint8_t> archivedDataWithRootObject(const Object& root);

// Writes bytes to a file through a temporary file beside it, renamed into place, so the previous
// file survives any failure. Returns false on failure, logs why, and puts the system's reason
// ("No space left on device", "Permission denied", "Read-only file system"...) into `reason`.
// A file the user made read-only is not replaced.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string* reason = nullptr);

// Removes the temporary files that writes of `path` by writeFileAtomically left when they were
// killed: only names of its own pattern (".<name>.XXXXXX" beside it), only regular files, and
// never one a write still running (in any process) holds. Answers how many went.
int removeStaleTemporaries(const std::string& path);

// Archives the root object into a file atomically.
bool archiveRootObjectToFile(const Object& root, const std::string& path);

}  // namespace mirelo::archive
