#pragma once
// Reader of the platform's non-keyed typed stream (the NSUnarchiver format, either byte order).
//
// The reader is safe on untrusted bytes: every count and length is checked against the bytes
// left before anything is allocated, references must point to an entry of the right kind that
// is already complete (so no object can contain itself), and nesting is bounded. The first
// violation puts the reader in the failed state: it is logged once, every later decode returns
// a zero value or null without reading, and the whole-archive functions return no object. A
// record decoder therefore reads straight through and the caller checks failed() at the end.
//
// A record class registers a decoder for its class name; the decoder makes one decode call per
// item, in item order, and each call checks that the stored group has exactly that type:
//
//     coder.setClassDecoder("MRKeyframe", [&](archive::Unarchiver& c, int32_t) {
//         auto k = std::make_shared<MRKeyframe>();
//         c.decodeDoubleBits();             // version
//         k->mPosition.x = c.decodeInt();
//         ...
//         return k;
//     });
//
// Objects of every other class are walked generically (all groups describe themselves) and, in
// Decoding::Foundation mode, the platform classes become String, Array, Dictionary, Number,
// Data, Null, Color and Image; what is left is a GenericObject.

#include "platform/archive/ArchiveObjects.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirelo::archive {

class Unarchiver;

// Reads one record after its class chain; returns the object, or null to fail the stream.
using ClassDecoder = std::function<ObjectPtr(Unarchiver& coder, int32_t classVersion)>;

enum class Decoding {
    Foundation,  // the platform classes become their typed objects
    Generic,     // every unregistered class stays a GenericObject
};

class Unarchiver {
  public:
    // Limits of what a stream may hold; exceeding one fails the stream.
    static constexpr int kMaxObjectDepth = 128;  // objects inside objects
    static constexpr int kMaxTypeDepth = 32;     // arrays and structs inside a type string
    static constexpr int kMaxClassChain = 64;    // classes in one chain

    // Reads the header; a bad header leaves the reader failed. The bytes are not copied: they
    // must outlive the reader (decoded objects own copies of what they hold).
    explicit Unarchiver(std::span<const uint8_t> data, Decoding decoding = Decoding::Foundation);
    // Takes the bytes over (so a temporary buffer cannot dangle).
    explicit Unarchiver(std::vector<uint8_t>&& data, Decoding decoding = Decoding::Foundation);
    Unarchiver(const Unarchiver&) = delete;
    Unarchiver& operator=(const Unarchiver&) = delete;

    void setClassDecoder(std::string className, ClassDecoder decoder);

    // Scalar groups; each fails the stream unless the next group has exactly that type string.
    // Integers are read in any of their encoded forms and truncated to the type's width; reals
    // accept the raw form and every integer form.
    int32_t decodeInt();      // "i"
    int32_t decodeLong();     // "l"
    int64_t decodeInt64();    // "q"
    uint64_t decodeUInt64();  // "Q"
    int8_t decodeChar();      // "c"
    float decodeFloat();      // "f"
    double decodeDouble();    // "d"
    // "d" as its stored 64-bit pattern, untouched when raw (an integer form gives the pattern of
    // that integer as a double).
    uint64_t decodeDoubleBits();
    std::vector<uint8_t> decodeBytes();  // "+" (nil gives no bytes)

    // "@": the object (the same pointer again for a reference), or null for nil or on failure.
    ObjectPtr decodeObject();
    // "@" that must be nil or an object of class T; anything else fails the stream.
    template <class T>
    std::shared_ptr<T> decodeObjectOf();
    // "@" that must be nil (nullopt) or a string.
    std::optional<std::string> decodeString();

    // The type string of the next group without reading it, or "" at the end of an object or of
    // the data (or when it cannot be read). Lets a reader pick between stored forms.
    std::string nextGroupType();

    // Reads the next group whatever its types (generic walking). nullopt at the end of the data,
    // at the end of the current object, or on failure.
    std::optional<Group> decodeGroup();

    // Walks every remaining top-level group; true when the data was read to its last byte.
    bool walkToEnd();

    bool failed() const { return mFailed; }
    // Fails the stream (logged once, with the offset) - also for a decoder that rejects a value.
    void fail(std::string_view reason);
    bool atEnd() const { return mPos == mData.size(); }
    size_t bytesLeft() const { return mData.size() - mPos; }
    size_t offset() const { return mPos; }
    int32_t systemVersion() const { return mSystemVersion; }
    bool isBigEndian() const { return mBigEndian; }

    struct TypeNode;  // a parsed type string element (internal)

  private:
    struct Entry;

    void readHeader();
    bool readByte(uint8_t& b);
    bool peekByte(uint8_t& b) const;
    // peekByte that fails the stream with `reason` where the data ends.
    bool peekHead(uint8_t& b, std::string_view reason);
    bool readFixed(int size, uint64_t& out);
    bool readInteger(int64_t& v);
    bool readReal(bool isDouble, uint64_t& bits);
    bool readLength(size_t& n);
    bool readByteRun(std::span<const uint8_t>& run, bool& isNil);
    // Shared string: its text through out; false on failure. isNil set for a nil string.
    bool readSharedString(std::string& out, bool& isNil);
    bool readReference(int64_t& index, const char* what);
    bool countRepeated(size_t bytes);
    bool readTypeString(std::string& out);
    bool expectGroup(std::string_view types);
    bool readCString(std::string& out, bool& isNil);
    bool readClassChain(std::shared_ptr<const ClassInfo>& cls);
    // enclosing: where a generic walk accepts a reference to an object still being read.
    ObjectPtr readObjectValue(int64_t* enclosing = nullptr);
    bool readValues(const TypeNode& node, std::vector<Value>& out);
    bool readGroup(Group& group);  // type string and values
    bool readGroupBody(std::string types, Group& group);
    // Takes the end-of-object tag when it is next (end set); false where the data ends.
    bool readObjectEnd(bool& end);
    bool walkObjectGroups(std::vector<Group>& groups);
    bool finishObject(std::string_view className);
    ObjectPtr convert(const std::shared_ptr<const ClassInfo>& cls, std::vector<Group>&& groups);

    std::vector<uint8_t> mOwned;
    std::span<const uint8_t> mData;
    size_t mPos = 0;
    bool mFailed = false;
    bool mQuiet = false;  // while looking ahead: a failure is found again by the real read
    bool mBigEndian = false;
    int32_t mSystemVersion = 0;
    Decoding mDecoding;
    int mDepth = 0;
    std::vector<std::string> mStrings;
    // Bytes copied out of strings read again by reference: bounded by a multiple of the data,
    // so that a short reference repeated to a long string cannot cost more than the data does.
    size_t mRepeatedBytes = 0;
    // Type strings parsed once: the same few come back for every object of a class.
    std::unordered_map<std::string, std::shared_ptr<const std::vector<TypeNode>>> mParsedTypes;
    std::vector<Entry> mObjects;
    std::unordered_map<std::string, ClassDecoder> mDecoders;
};

struct Unarchiver::Entry {
    enum class Kind : uint8_t { Object, Class, CString } kind;
    bool complete = false;
    ObjectPtr object;
    std::shared_ptr<const ClassInfo> cls;
    std::string text;
};

template <class T>
std::shared_ptr<T> Unarchiver::decodeObjectOf() {
    ObjectPtr o = decodeObject();
    if (!o) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(o);
    if (!typed) fail("object of an unexpected class");
    return typed;
}

// The object table, class decoders and decoding mode for reading a whole archive.
struct ClassTable {
    std::unordered_map<std::string, ClassDecoder> decoders;
    Decoding decoding = Decoding::Foundation;
};

// Reads an archive made of one root object group and nothing after it; null on any failure
// (logged). Registered decoders run while reading: they should stage their effects and let the
// caller apply them only when a root object came back.
ObjectPtr unarchiveObjectWithData(std::span<const uint8_t> data, const ClassTable& classes = {});

// Reads a whole file into memory (at most maxBytes); nullopt, logged, when it cannot.
std::optional<std::vector<uint8_t>> readFile(const std::string& path, size_t maxBytes = size_t(1)
                                                                                        << 30);

ObjectPtr unarchiveObjectWithFile(const std::string& path, const ClassTable& classes = {});

}  // namespace mirelo::archive
