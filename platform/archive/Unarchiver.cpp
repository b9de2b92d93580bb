/*
 * Reads a typed stream, the format Archiver writes, back into objects. The constructors check the
 * header and fix the byte order; after that each decode call reads one group, a type string
 * followed by its values. Strings and type strings go into one numbered table, while objects,
 * classes and C strings share a second one, so entries must be added in exactly the writer's order
 * for later references to land. A class with a registered decoder builds its own object, and any
 * other is walked group by group and handed to convert. The first failure sticks: it is logged,
 * later reads do nothing, and the decode calls then return zero, empty or null values, so callers
 * check failed().
 */
#include "platform/archive/Unarchiver.h"

#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace mirelo::archive {

namespace {
// These must match the writer's tags. As signed bytes they lie below -110, which is why a one-byte
// integer can never be mistaken for one.
constexpr uint8_t kTagShort = 0x81, kTagInt = 0x82, kTagReal = 0x83, kTagNew = 0x84, kTagNil = 0x85,
                  kTagEnd = 0x86, kTagLong = 0x87;
// Added to a stored integer to get a table index. Entry 0 is stored as -110, byte 0x92, the first
// value above the tag range; entry 237 is stored as 127, the last that fits one byte.
constexpr int64_t kReferenceBias = 110;

// Covers all of -128 to -111, not just the tags defined above, so an unassigned byte such as 0x90
// is refused as an integer too.
bool isTag(uint8_t b) {
    return b >= 0x80 && b <= 0x91;
}
}  // namespace

// One element of a parsed type string.
struct Unarchiver::TypeNode {
    // Decides how readValues reads the value and how many children there are: one element type for
    // '[', one or more fields for '{', none for a scalar.
    char code = 0;       // a scalar code, '[' for an array, '{' for a struct
    uint64_t count = 0;  // array length
    std::vector<TypeNode> children;
    // Lets readGroupBody refuse a group that cannot fit in the remaining data before it reads or
    // allocates anything. It is a lower bound, since an integer may take up to nine bytes.
    uint64_t minSize = 1;  // fewest bytes one value can take
};

namespace {
using TypeNode = Unarchiver::TypeNode;
// Limits both an array's element count and the smallest size of an array or struct. At 2^40 there
// is ample room for the sums and products below to stay within 64 bits.
constexpr uint64_t kMaxArrayCount = uint64_t(1) << 40;

// Parses one type starting at pos and leaves pos just past it, calling itself for elements and
// fields. The depth limit bounds this recursion and also that of readValues, which follows the
// same tree. On false, out and pos may be half updated and must be discarded.
bool parseType(std::string_view s, size_t& pos, int depth, TypeNode& out) {
    if (pos >= s.size() || depth > Unarchiver::kMaxTypeDepth) return false;
    const char c = s[pos++];
    out.code = c;
    switch (c) {
        case 'c':
        case 'C':
        case 'B':
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q':
        case 'f':
        case 'd':
        case '*':
        case '%':
        case ':':
        case '#':
        case '@':
        case '+':
            // One byte is the least any of these takes: a raw char, a short integer, a nil tag or
            // a reference.
            out.minSize = 1;
            return true;
        case '[': {
            uint64_t n = 0;
            size_t digits = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                n = n * 10 + uint64_t(s[pos++] - '0');
                // Tested after every digit, so n is at most 2^40 before the next multiplication
                // and a long run of digits cannot overflow it.
                if (n > kMaxArrayCount) return false;
                ++digits;
            }
            // The length is required: "[c]" is refused, while "[0c]" is a valid empty array.
            if (digits == 0) return false;
            TypeNode element;
            if (!parseType(s, pos, depth + 1, element)) return false;
            if (pos >= s.size() || s[pos++] != ']') return false;
            // Elements that take no bytes would let a tiny stream demand unbounded work.
            if (n > 0 && element.minSize == 0) return false;
            // Dividing first keeps the product below from overflowing. For "[12i]" the element
            // minimum is 1, so 12 passes and minSize becomes 12.
            if (element.minSize && n > kMaxArrayCount / element.minSize) return false;
            out.count = n;
            out.minSize = n * element.minSize;
            out.children.push_back(std::move(element));
            return true;
        }
        case '{': {
            while (pos < s.size() && s[pos] != '=' && s[pos] != '}') ++pos;
            // The name before '=' is skipped and not kept. "{p=ff}" yields two 'f' children and a
            // minSize of 2, while "{p}" is refused.
            if (pos >= s.size() || s[pos] != '=') return false;  // no fields: nothing to read
            ++pos;
            // The default of 1 must be cleared, because a struct adds no bytes of its own; its
            // size is the sum of its fields.
            out.minSize = 0;
            while (pos < s.size() && s[pos] != '}') {
                TypeNode field;
                if (!parseType(s, pos, depth + 1, field)) return false;
                out.minSize += field.minSize;
                // Checked after each field, so the sum never exceeds twice the limit.
                if (out.minSize > kMaxArrayCount) return false;
                out.children.push_back(std::move(field));
            }
            // Refuses a missing closing brace and also "{p=}", which has no field to read.
            if (pos >= s.size() || out.children.empty()) return false;
            ++pos;  // '}'
            return true;
        }
        default:
            // Unions, bit fields, pointers and the ignored '!' have no form we can walk safely.
            return false;
    }
}

// Splits a whole type string into its types, such as "ffi" into three nodes. An empty string is
// refused, so a parsed list always has at least one node.
bool parseTypeString(std::string_view s, std::vector<TypeNode>& nodes) {
    size_t pos = 0;
    while (pos < s.size()) {
        TypeNode node;
        if (!parseType(s, pos, 0, node)) return false;
        nodes.push_back(std::move(node));
    }
    return !nodes.empty();
}

}  // namespace

// Keeps the bytes itself, with mData as a view of mOwned. The view is built from the member and
// not from the moved-from parameter, so mOwned has to be initialised first.
Unarchiver::Unarchiver(std::vector<uint8_t>&& data, Decoding decoding)
    : mOwned(std::move(data)), mData(mOwned), mDecoding(decoding) {
    readHeader();
}

// Borrows the bytes without copying them, so the caller must keep them alive and unchanged as long
// as this reader is used.
Unarchiver::Unarchiver(std::span<const uint8_t> data, Decoding decoding)
    : mData(data), mDecoding(decoding) {
    readHeader();
}

// Expects byte 4, byte 11, eleven signature characters and then the system version. A failure here
// only sets the failed state, which turns later decode calls into no-ops.
void Unarchiver::readHeader() {
    uint8_t version = 0, length = 0;
    // The length is taken as a raw byte: the byte order is not known yet, and 11 is the only value
    // accepted.
    if (!readByte(version) || !readByte(length)) return;
    if (version != 4) {
        fail("not a typed stream of version 4");
        return;
    }
    if (length != 11 || bytesLeft() < 11) {
        fail("bad typed-stream signature");
        return;
    }
    const char* sig = reinterpret_cast<const char*>(mData.data() + mPos);
    // The spelling of the signature tells the byte order. It must be settled before the first
    // multi-byte number, which is the system version just below.
    if (std::memcmp(sig, "streamtyped", 11) == 0) {
        mBigEndian = false;
    } else if (std::memcmp(sig, "typedstream", 11) == 0) {
        mBigEndian = true;
    } else {
        fail("bad typed-stream signature");
        return;
    }
    mPos += 11;
    int64_t system = 0;
    // With 1000 as the version, a little-endian stream holds 0x81 0xE8 0x03: the short tag, then
    // 0x03E8 with its low byte first.
    if (readInteger(system)) mSystemVersion = static_cast<int32_t>(system);
}

// Must be called before an object of that class is read. A later call with the same name replaces
// the earlier decoder.
void Unarchiver::setClassDecoder(std::string className, ClassDecoder decoder) {
    mDecoders[std::move(className)] = std::move(decoder);
}

// Keeps only the first reason, since later failures are usually its consequences. In quiet mode
// the failed state is still set and just the log line is left out.
void Unarchiver::fail(std::string_view reason) {
    if (mFailed) return;
    mFailed = true;
    if (mQuiet) return;
    logf("archive: unreadable data: %.*s (offset %zu)", int(reason.size()), reason.data(), mPos);
}

// Bytes and numbers

bool Unarchiver::peekByte(uint8_t& b) const {
    if (mFailed || mPos >= mData.size()) return false;
    b = mData[mPos];
    return true;
}

// For places where the format demands another byte: the end of the data is a failure with the
// caller's reason. The byte is not consumed, because one that is no tag may already be the value
// itself.
bool Unarchiver::peekHead(uint8_t& b, std::string_view reason) {
    if (peekByte(b)) return true;
    fail(reason);
    return false;
}

bool Unarchiver::readByte(uint8_t& b) {
    if (mFailed) return false;
    if (mPos >= mData.size()) {
        fail("data ends early");
        return false;
    }
    b = mData[mPos++];
    return true;
}

// Assembles size bytes, at most 8, in the stream's own order whatever the machine's. The bytes 01
// 02 give 258 in a big-endian stream and 513 in a little-endian one. The result is unsigned; the
// caller restores the sign.
bool Unarchiver::readFixed(int size, uint64_t& out) {
    if (mFailed) return false;
    if (bytesLeft() < size_t(size)) {
        fail("data ends inside a number");
        return false;
    }
    out = 0;
    for (int i = 0; i < size; ++i) {
        const uint64_t b = mData[mPos + size_t(i)];
        out |= mBigEndian ? b << (8 * (size - 1 - i)) : b << (8 * i);
    }
    mPos += size_t(size);
    return true;
}

bool Unarchiver::readInteger(int64_t& v) {
    uint8_t head = 0;
    if (!readByte(head)) return false;
    uint64_t raw = 0;
    switch (head) {
        case kTagShort:
            if (!readFixed(2, raw)) return false;
            // The cast to the stored width restores the sign: 0xFFFE becomes -2, not 65534.
            v = static_cast<int16_t>(raw);
            return true;
        case kTagInt:
            if (!readFixed(4, raw)) return false;
            v = static_cast<int32_t>(raw);
            return true;
        case kTagLong:
            if (!readFixed(8, raw)) return false;
            // An unsigned value of 2^63 or more turns negative here; decodeUInt64 casts it back to
            // the same bits.
            v = static_cast<int64_t>(raw);
            return true;
        default:
            if (isTag(head)) {
                fail("a tag where an integer belongs");
                return false;
            }
            v = static_cast<int8_t>(head);
            return true;
    }
}

// Returns the bit pattern and not a number, so NaN payloads and signed zeros survive. A float's
// pattern occupies the low 32 bits.
bool Unarchiver::readReal(bool isDouble, uint64_t& bits) {
    uint8_t head = 0;
    if (!peekHead(head, "data ends inside a real")) return false;
    if (head == kTagReal) {
        ++mPos;
        return readFixed(isDouble ? 8 : 4, bits);
    }
    // A whole number stored in an integer form.
    int64_t v = 0;
    // The head was only peeked because here it is part of the integer. A double 2.0 is stored as
    // the single byte 2 and becomes the pattern 0x4000000000000000.
    if (!readInteger(v)) return false;
    bits = isDouble ? std::bit_cast<uint64_t>(static_cast<double>(v))
                    : std::bit_cast<uint32_t>(static_cast<float>(v));
    return true;
}

// Guarantees that n bytes are present at the current position. Callers depend on this to take the
// run without checking bounds again.
bool Unarchiver::readLength(size_t& n) {
    int64_t v = 0;
    if (!readInteger(v)) return false;
    if (v < 0) {
        fail("negative length");
        return false;
    }
    if (uint64_t(v) > bytesLeft()) {
        fail("length beyond the end of the data");
        return false;
    }
    n = size_t(v);
    return true;
}

// A counted run of bytes, or nil, as a '+' value is stored; the run is a view of the data.
bool Unarchiver::readByteRun(std::span<const uint8_t>& run, bool& isNil) {
    isNil = false;
    uint8_t head = 0;
    if (!peekHead(head, "data ends where bytes belong")) return false;
    if (head == kTagNil) {
        ++mPos;
        isNil = true;
        return true;
    }
    size_t n = 0;
    if (!readLength(n)) return false;
    // No copy is made, so the run is valid only while the underlying data is.
    run = mData.subspan(mPos, n);
    mPos += n;
    return true;
}

// Strings and references

bool Unarchiver::readSharedString(std::string& out, bool& isNil) {
    isNil = false;
    uint8_t head = 0;
    if (!peekHead(head, "data ends where a string belongs")) return false;
    if (head == kTagNil) {
        ++mPos;
        isNil = true;
        return true;
    }
    if (head == kTagNew) {
        ++mPos;
        size_t n = 0;
        if (!readLength(n)) return false;
        mStrings.emplace_back(reinterpret_cast<const char*>(mData.data() + mPos), n);
        mPos += n;
        out = mStrings.back();
        return true;
    }
    int64_t v = 0;
    if (!readInteger(v)) return false;
    const int64_t index = v + kReferenceBias;
    if (index < 0 || uint64_t(index) >= mStrings.size()) {
        fail("reference to a string not yet read");
        return false;
    }
    // Charged before the copy is made. A reference may be a single byte and still copy a long
    // string, so small data could otherwise demand huge amounts of memory.
    if (!countRepeated(mStrings[size_t(index)].size())) return false;
    out = mStrings[size_t(index)];
    return true;
}

// Adds to a running total for the whole stream. For 1000 bytes of data the budget is 64000 +
// 1048576 = 1112576 bytes of repeated text.
bool Unarchiver::countRepeated(size_t bytes) {
    // Real archives repeat class names and type strings: a few times their own size at most.
    const size_t budget = 64 * mData.size() + (size_t(1) << 20);
    mRepeatedBytes += bytes;
    if (mRepeatedBytes <= budget) return true;
    fail("strings repeated far more than any archive needs");
    return false;
}

// Checks only that the entry exists. Objects, classes and C strings share these numbers, so each
// caller must still check the entry's kind.
bool Unarchiver::readReference(int64_t& index, const char* what) {
    int64_t v = 0;
    if (!readInteger(v)) return false;
    index = v + kReferenceBias;
    if (index < 0 || uint64_t(index) >= mObjects.size()) {
        fail(std::string("reference to ") + what + " not yet read");
        return false;
    }
    return true;
}

bool Unarchiver::readTypeString(std::string& out) {
    uint8_t head = 0;
    if (!peekHead(head, "data ends where a group belongs")) return false;
    // Caught separately so that a record with fewer items than its reader expects gets a clear
    // message instead of one about a misplaced tag.
    if (head == kTagEnd) {
        fail("end of an object where a group belongs");
        return false;
    }
    bool isNil = false;
    if (!readSharedString(out, isNil)) return false;
    if (isNil || out.empty()) {
        fail("empty type string");
        return false;
    }
    return true;
}

// Demands exactly the given type string. An item stored as "l" is refused where "i" is expected,
// even though both hold an integer in the same form.
bool Unarchiver::expectGroup(std::string_view types) {
    if (mFailed) return false;
    std::string stored;
    if (!readTypeString(stored)) return false;
    if (stored != types) {
        fail("stored group \"" + stored + "\" where \"" + std::string(types) + "\" belongs");
        return false;
    }
    return true;
}

// A C string has two layers: its own entry among the objects and, inside it, a shared string. A
// new C string can therefore begin with two new tags, or with one new tag and a reference to text
// already known, for instance as a type string.
bool Unarchiver::readCString(std::string& out, bool& isNil) {
    isNil = false;
    uint8_t head = 0;
    if (!peekHead(head, "data ends where a C string belongs")) return false;
    if (head == kTagNil) {
        ++mPos;
        isNil = true;
        return true;
    }
    if (head == kTagNew) {
        ++mPos;
        bool textNil = false;
        if (!readSharedString(out, textNil)) return false;
        if (textNil || out.find('\0') != std::string::npos) {
            fail("bad C string");
            return false;
        }
        // Complete at once, since it cannot contain other entries. Its number counts among the
        // objects, so leaving it out would shift every later object and class reference.
        mObjects.push_back(Entry{Entry::Kind::CString, true, nullptr, nullptr, out});
        return true;
    }
    int64_t index = 0;
    if (!readReference(index, "a C string")) return false;
    const Entry& e = mObjects[size_t(index)];
    if (e.kind != Entry::Kind::CString) {
        fail("C string reference to another kind of entry");
        return false;
    }
    if (!countRepeated(e.text.size())) return false;
    out = e.text;
    return true;
}

// Reads classes from the most derived upwards until nil or a reference to a known class, which
// brings its own superclasses and is not followed by nil. If an object took number 0 and its chain
// was new A, new B, nil, then A is 1 and B is 2; a later object of class B stores just 2 - 110 =
// -108. An immediate nil gives a null cls.
bool Unarchiver::readClassChain(std::shared_ptr<const ClassInfo>& cls) {
    cls = nullptr;
    struct Pending {
        size_t index;
        std::string name;
        int32_t version;
    };
    std::vector<Pending> chain;
    std::shared_ptr<const ClassInfo> terminal;
    for (;;) {
        uint8_t head = 0;
        if (!peekHead(head, "data ends inside a class chain")) return false;
        if (head == kTagNew) {
            ++mPos;
            if (chain.size() >= size_t(kMaxClassChain)) {
                fail("class chain too long");
                return false;
            }
            const size_t index = mObjects.size();
            // Takes its number now but stays incomplete, because its superclass has not been read
            // yet.
            mObjects.push_back(Entry{Entry::Kind::Class, false, nullptr, nullptr, {}});
            std::string name;
            bool isNil = false;
            if (!readSharedString(name, isNil)) return false;
            if (isNil || name.empty()) {
                fail("class without a name");
                return false;
            }
            int64_t version = 0;
            if (!readInteger(version)) return false;
            chain.push_back({index, std::move(name), static_cast<int32_t>(version)});
            continue;
        }
        if (head == kTagNil) {
            ++mPos;
            break;
        }
        int64_t index = 0;
        if (!readReference(index, "a class")) return false;
        const Entry& e = mObjects[size_t(index)];
        // An incomplete class belongs to the chain being read; accepting it would make a class its
        // own ancestor.
        if (e.kind != Entry::Kind::Class || !e.complete) {
            fail("class reference to another kind of entry");
            return false;
        }
        terminal = e.cls;
        break;
    }
    // Counts the superclasses that come with the reference as well. Otherwise each new chain could
    // extend an earlier one and the total depth would have no limit.
    size_t known = 0;
    for (const ClassInfo* c = terminal.get(); c; c = c->superclass.get()) ++known;
    if (chain.size() + known > size_t(kMaxClassChain)) {
        fail("class chain too long");
        return false;
    }
    std::shared_ptr<const ClassInfo> super = terminal;
    // Runs from the topmost new class down, since each ClassInfo needs its finished superclass
    // when it is made. After the loop super is the most derived class, or the referenced one when
    // the chain held no new class.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto info = std::make_shared<ClassInfo>(ClassInfo{std::move(it->name), it->version, super});
        mObjects[it->index].cls = info;
        mObjects[it->index].complete = true;
        super = std::move(info);
    }
    cls = super;
    return true;
}

// Objects and groups

ObjectPtr Unarchiver::readObjectValue(int64_t* enclosing) {
    uint8_t head = 0;
    if (!peekHead(head, "data ends where an object belongs")) return nullptr;
    if (head == kTagNil) {
        ++mPos;
        return nullptr;
    }
    if (head != kTagNew) {
        int64_t index = 0;
        if (!readReference(index, "an object")) return nullptr;
        const Entry& e = mObjects[size_t(index)];
        if (e.kind != Entry::Kind::Object) {
            fail("object reference to another kind of entry");
            return nullptr;
        }
        if (!e.complete) {
            // An object that encloses this one (real files hold such back-pointers). The generic
            // walker keeps its number; a typed read would put the object inside itself.
            if (enclosing) {
                *enclosing = index;
                return nullptr;
            }
            fail("object reference to an object that contains it");
            return nullptr;
        }
        return e.object;
    }
    ++mPos;
    if (mDepth >= kMaxObjectDepth) {
        fail("objects nested too deeply");
        return nullptr;
    }
    const size_t index = mObjects.size();
    // The object takes its number before its classes and contents, as the writer numbers it. Until
    // it is marked complete, a reference to it must come from inside it.
    mObjects.push_back(Entry{Entry::Kind::Object, false, nullptr, nullptr, {}});
    std::shared_ptr<const ClassInfo> cls;
    if (!readClassChain(cls)) return nullptr;
    if (!cls) {
        fail("object without a class");
        return nullptr;
    }
    ++mDepth;
    ObjectPtr object;
    // Looked up by the object's own class name, not its superclasses, and ahead of convert, so a
    // registered decoder also overrides the built-in handling of a platform class.
    if (auto it = mDecoders.find(cls->name); it != mDecoders.end()) {
        // Copied: a decoder may register further decoders while it runs.
        ClassDecoder decoder = it->second;
        // The decoder reads the items in their stored order and leaves the end tag alone;
        // finishObject consumes it, along with any items left unread.
        object = decoder(*this, cls->version);
        // A null object would look like a stored nil to whoever reads the result.
        if (!mFailed && !object) fail("record decoder of " + cls->name + " gave no object");
        if (!mFailed) finishObject(cls->name);
    } else {
        std::vector<Group> groups;
        if (walkObjectGroups(groups)) object = convert(cls, std::move(groups));
    }
    --mDepth;
    if (mFailed) return nullptr;
    // Looked up again by index, because reading the contents may have grown mObjects and moved its
    // entries.
    mObjects[index].object = object;
    mObjects[index].complete = true;
    return object;
}

// Consumes the end tag if it is next; otherwise the position stays at the start of the following
// group.
bool Unarchiver::readObjectEnd(bool& end) {
    uint8_t head = 0;
    if (!peekHead(head, "data ends inside an object")) return false;
    end = head == kTagEnd;
    if (end) ++mPos;
    return true;
}

bool Unarchiver::finishObject(std::string_view className) {
    bool logged = false;
    for (;;) {
        bool end = false;
        if (!readObjectEnd(end)) return false;
        if (end) return true;
        // Items a newer writer added: skipped by their structure.
        if (!logged) {
            logf("archive: skipping unread items at the end of a %.*s record",
                 int(className.size()), className.data());
            logged = true;
        }
        // The group is fully decoded though its values are dropped, so its strings, classes and
        // objects still take their numbers and later references stay correct.
        Group group;
        if (!readGroup(group)) return false;
    }
}

// Collects all groups up to the end tag. On failure the list may be partly filled, and the caller
// drops it.
bool Unarchiver::walkObjectGroups(std::vector<Group>& groups) {
    for (;;) {
        bool end = false;
        if (!readObjectEnd(end)) return false;
        if (end) return true;
        Group group;
        if (!readGroup(group)) return false;
        groups.push_back(std::move(group));
    }
}

bool Unarchiver::readGroup(Group& group) {
    std::string types;
    return readTypeString(types) && readGroupBody(std::move(types), group);
}

// Type strings repeat constantly, so each is parsed once and its nodes are kept in mParsedTypes.
bool Unarchiver::readGroupBody(std::string types, Group& group) {
    std::shared_ptr<const std::vector<TypeNode>>& parsed = mParsedTypes[types];
    if (!parsed) {
        auto nodes = std::make_shared<std::vector<TypeNode>>();
        if (!parseTypeString(types, *nodes)) {
            // The lookup above has already inserted an empty slot, which is removed again so the
            // table holds parsed types only.
            mParsedTypes.erase(types);
            fail("unreadable type string \"" + types + "\"");
            return false;
        }
        parsed = std::move(nodes);
    }
    // Held here: reading the values below may parse further type strings into the table.
    const std::shared_ptr<const std::vector<TypeNode>> keep = parsed;
    const std::vector<TypeNode>& nodes = *keep;
    uint64_t least = 0;
    for (const auto& n : nodes) {
        least += n.minSize;  // each at most 2^40, and we stop long before the sum could wrap
        // With ten bytes left, a "[1000i]" group is refused here instead of after a long series of
        // reads.
        if (least > bytesLeft()) {
            fail("group longer than the data left");
            return false;
        }
    }
    group.types = std::move(types);
    for (const auto& n : nodes)
        if (!readValues(n, group.values)) return false;
    return true;
}

// Appends to one flat list: structs and most arrays add their members directly, without a value of
// their own. "{p=ff}i" gives two reals and an integer, and only the group's type string still
// shows how they were nested.
bool Unarchiver::readValues(const TypeNode& node, std::vector<Value>& out) {
    if (mFailed) return false;
    Value v;
    v.type = node.code;
    switch (node.code) {
        case 'c':
        case 'C':
        case 'B': {
            uint8_t b = 0;
            // Chars are raw bytes without tags, so readInteger would misread them. Byte 0x85 is
            // the nil tag elsewhere, but here it is -123 for 'c' and 133 for 'C'.
            if (!readByte(b)) return false;
            v.kind = Value::Kind::Integer;
            v.integer = node.code == 'c' ? int64_t(static_cast<int8_t>(b)) : int64_t(b);
            break;
        }
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q': {
            int64_t i = 0;
            if (!readInteger(i)) return false;
            v.kind = Value::Kind::Integer;
            v.integer = truncateToType(node.code, i);
            break;
        }
        case 'f':
        case 'd':
            if (!readReal(node.code == 'd', v.bits)) return false;
            v.kind = Value::Kind::Real;
            break;
        case '*': {
            bool isNil = false;
            if (!readCString(v.bytes, isNil)) return false;
            v.kind = isNil ? Value::Kind::Nil : Value::Kind::CString;
            break;
        }
        case '%':
        case ':': {
            bool isNil = false;
            if (!readSharedString(v.bytes, isNil)) return false;
            v.kind = isNil ? Value::Kind::Nil : Value::Kind::Symbol;
            break;
        }
        case '#': {
            std::shared_ptr<const ClassInfo> cls;
            if (!readClassChain(cls)) return false;
            v.kind = cls ? Value::Kind::Class : Value::Kind::Nil;
            if (cls) v.bytes = cls->name;
            break;
        }
        case '@': {
            // Entry numbers start at 0, so -1 safely means that no back-pointer was met.
            int64_t enclosing = -1;
            v.object = readObjectValue(&enclosing);
            // Must come before the kind is chosen, or a failed read would pass for nil.
            if (mFailed) return false;
            v.kind = v.object ? Value::Kind::Object : Value::Kind::Nil;
            if (enclosing >= 0) {
                // Replaces the Nil set just above and keeps the entry number in place of a
                // pointer, since the enclosing object does not exist yet.
                v.kind = Value::Kind::Enclosing;
                v.integer = enclosing;
            }
            break;
        }
        case '+': {
            std::span<const uint8_t> run;
            bool isNil = false;
            if (!readByteRun(run, isNil)) return false;
            v.kind = isNil ? Value::Kind::Nil : Value::Kind::Bytes;
            if (!isNil) v.bytes.assign(reinterpret_cast<const char*>(run.data()), run.size());
            break;
        }
        case '[': {
            const TypeNode& element = node.children.front();
            // Checked again although readGroupBody checked the sum: earlier values in the group
            // may have used more than their minimum. For char arrays minSize equals the count, so
            // this also covers the direct copy below.
            if (node.minSize > bytesLeft()) {
                fail("array longer than the data left");
                return false;
            }
            if (element.code == 'c' || element.code == 'C') {  // raw bytes, kept as one value
                v.kind = Value::Kind::Bytes;
                v.bytes.assign(reinterpret_cast<const char*>(mData.data() + mPos), node.count);
                mPos += node.count;
                break;
            }
            for (uint64_t i = 0; i < node.count; ++i)
                if (!readValues(element, out)) return false;
            // The elements have already been appended, so v is dropped here instead of being added
            // as an extra value.
            return true;
        }
        case '{':
            for (const auto& field : node.children)
                if (!readValues(field, out)) return false;
            return true;
        default:
            fail("unknown type code");
            return false;
    }
    out.push_back(std::move(v));
    return true;
}

// The platform classes, recognised by the exact shape of their groups; anything else stays
// generic so that a reader expecting a particular class rejects it.
ObjectPtr Unarchiver::convert(const std::shared_ptr<const ClassInfo>& cls,
                              std::vector<Group>&& groups) {
    using K = Value::Kind;
    // Skips the recognition below altogether, so even strings and arrays keep their class chain
    // and groups as stored.
    if (mDecoding == Decoding::Generic)
        return std::make_shared<GenericObject>(cls, std::move(groups));
    const std::string& name = cls->name;
    // Returns the value of group i only if its type string matches exactly and it holds one value,
    // and null otherwise, including when i is past the end.
    auto single = [&](size_t i, std::string_view types) -> const Value* {
        if (i >= groups.size() || groups[i].types != types || groups[i].values.size() != 1)
            return nullptr;
        return &groups[i].values[0];
    };
    // A back-pointer is neither, so a collection containing one stays generic and its entry number
    // is not lost.
    auto isObjectOrNil = [](const Value* v) {
        return v && (v->kind == K::Object || v->kind == K::Nil);
    };
    const bool isMutable = name.starts_with("NSMutable");

    if (name == "NSString" || name == "NSMutableString") {
        if (const Value* v = single(0, "+"); v && groups.size() == 1)
            return std::make_shared<String>(
                v->bytes, isMutable ? Mutability::Mutable : Mutability::Immutable);
    } else if (name == "NSArray" || name == "NSMutableArray") {
        const Value* count = single(0, "i");
        // One "i" group with the count, then one "@" group per item: a count of 3 needs exactly 4
        // groups.
        if (count && count->integer >= 0 && uint64_t(count->integer) + 1 == groups.size()) {
            std::vector<ObjectPtr> items;
            items.reserve(groups.size() - 1);
            for (size_t i = 1; i < groups.size(); ++i) {
                const Value* v = single(i, "@");
                if (!isObjectOrNil(v))
                    return std::make_shared<GenericObject>(cls, std::move(groups));
                // Copied and not moved, so the groups are still whole if a later item forces the
                // generic fallback.
                items.push_back(v->object);
            }
            return std::make_shared<Array>(std::move(items),
                                           isMutable ? Mutability::Mutable : Mutability::Immutable);
        }
    } else if (name == "NSDictionary" || name == "NSMutableDictionary") {
        const Value* count = single(0, "i");
        // Keys and values alternate after the count: 2 entries need 5 groups, with keys in groups
        // 1 and 3 and values in 2 and 4. Since the count must match groups already read, the
        // reserve below cannot be inflated by a false count.
        if (count && count->integer >= 0 && uint64_t(count->integer) * 2 + 1 == groups.size()) {
            std::vector<std::pair<ObjectPtr, ObjectPtr>> entries;
            entries.reserve(size_t(count->integer));
            for (size_t i = 1; i < groups.size(); i += 2) {
                const Value* k = single(i, "@");
                const Value* v = single(i + 1, "@");
                if (!isObjectOrNil(k) || !isObjectOrNil(v))
                    return std::make_shared<GenericObject>(cls, std::move(groups));
                entries.emplace_back(k->object, v->object);
            }
            return std::make_shared<Dictionary>(
                std::move(entries), isMutable ? Mutability::Mutable : Mutability::Immutable);
        }
    } else if (name == "NSNumber") {
        const Value* code = single(0, "*");
        // The first group names the number's type in a one-letter C string and the second must use
        // that same letter as its type string, such as "i" followed by an "i" group.
        if (code && code->kind == K::CString && code->bytes.size() == 1 && groups.size() == 2) {
            const char t = code->bytes[0];
            if (const Value* v = single(1, code->bytes);
                v && std::string_view("cCBsSiIlLqQfd").find(t) != std::string_view::npos) {
                if (v->kind == K::Real) return std::make_shared<Number>(t, 0, v->bits);
                if (v->kind == K::Integer) return std::make_shared<Number>(t, v->integer, 0);
            }
        }
    } else if (name == "NSData" || name == "NSMutableData") {
        const Value* length = single(0, "i");
        // The length is stored twice, in the "i" group and in the array type, and both must agree.
        // The '[' test rules out a "+" group, which also yields Bytes.
        if (length && groups.size() == 2 && groups[1].values.size() == 1 &&
            groups[1].values[0].kind == K::Bytes && groups[1].types.starts_with("[") &&
            length->integer >= 0 && uint64_t(length->integer) == groups[1].values[0].bytes.size()) {
            const std::string& b = groups[1].values[0].bytes;
            return std::make_shared<Data>(std::vector<uint8_t>(b.begin(), b.end()),
                                          isMutable ? Mutability::Mutable : Mutability::Immutable);
        }
    } else if (name == "NSNull") {
        if (groups.empty()) return std::make_shared<Null>();
    } else if (name == "NSColor") {
        const Value* kind = single(0, "c");
        if (kind && groups.size() == 2) {
            // The kind fixes the shape of the second group. A count of 4 requires "ffff"; a count
            // of 0 goes with three objects: a catalog name, a color name and a fallback color.
            const int n = Color::componentCount(int(kind->integer));
            const Group& g = groups[1];
            if (n > 0 && g.types == std::string(size_t(n), 'f') && g.values.size() == size_t(n)) {
                std::vector<float> comps;
                for (const auto& v : g.values)
                    comps.push_back(std::bit_cast<float>(static_cast<uint32_t>(v.bits)));
                return std::make_shared<Color>(static_cast<Color::Kind>(kind->integer),
                                               std::move(comps));
            }
            if (n == 0 && g.types == "@@@" && g.values.size() == 3) {
                auto catalog = std::dynamic_pointer_cast<String>(g.values[0].object);
                auto colorName = std::dynamic_pointer_cast<String>(g.values[1].object);
                auto fallback = std::dynamic_pointer_cast<Color>(g.values[2].object);
                // A nil fallback is accepted, but an object that is not a Color leaves the whole
                // color generic.
                if (catalog && colorName && (fallback || g.values[2].kind == K::Nil))
                    return Color::named(catalog->text(), colorName->text(), fallback);
            }
        }
    } else if (name == "NSImage") {
        return std::make_shared<Image>(cls, std::move(groups));
    }
    // Reached by unknown classes and by known names whose groups do not fit the expected shape.
    return std::make_shared<GenericObject>(cls, std::move(groups));
}

// Public decoding

int32_t Unarchiver::decodeInt() {
    int64_t v = 0;
    if (!expectGroup("i") || !readInteger(v)) return 0;
    return static_cast<int32_t>(v);
}

int32_t Unarchiver::decodeLong() {
    int64_t v = 0;
    if (!expectGroup("l") || !readInteger(v)) return 0;
    return static_cast<int32_t>(v);
}

int64_t Unarchiver::decodeInt64() {
    int64_t v = 0;
    if (!expectGroup("q") || !readInteger(v)) return 0;
    return v;
}

uint64_t Unarchiver::decodeUInt64() {
    int64_t v = 0;
    if (!expectGroup("Q") || !readInteger(v)) return 0;
    return static_cast<uint64_t>(v);
}

int8_t Unarchiver::decodeChar() {
    uint8_t b = 0;
    if (!expectGroup("c") || !readByte(b)) return 0;
    return static_cast<int8_t>(b);
}

float Unarchiver::decodeFloat() {
    uint64_t bits = 0;
    if (!expectGroup("f") || !readReal(false, bits)) return 0.0f;
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}

// Gives the pattern without passing it through a double, for items that pack other fields into the
// 64 bits, as packFloat does.
uint64_t Unarchiver::decodeDoubleBits() {
    uint64_t bits = 0;
    if (!expectGroup("d") || !readReal(true, bits)) return 0;
    return bits;
}

double Unarchiver::decodeDouble() {
    return std::bit_cast<double>(decodeDoubleBits());
}

// Copies the run, so the result outlives the data. Nil, an empty run and a failure all give an
// empty vector.
std::vector<uint8_t> Unarchiver::decodeBytes() {
    std::span<const uint8_t> run;
    bool isNil = false;
    if (!expectGroup("+") || !readByteRun(run, isNil)) return {};
    return std::vector<uint8_t>(run.begin(), run.end());
}

// Passes no place for a back-pointer, so a reference to an object still being read fails here.
// Null otherwise means nil or a failure.
ObjectPtr Unarchiver::decodeObject() {
    if (!expectGroup("@")) return nullptr;
    return readObjectValue();
}

std::optional<std::string> Unarchiver::decodeString() {
    auto s = decodeObjectOf<String>();
    if (!s) return std::nullopt;
    return s->text();
}

// Looks at the next type string without consuming it, so a decoder can choose the matching decode
// call. Empty means the end of the object or data, a nil or an unreadable string.
std::string Unarchiver::nextGroupType() {
    uint8_t head = 0;
    if (!peekByte(head) || head == kTagEnd) return {};
    // Read the type string, then undo: the string table only grows, so trimming restores it.
    const size_t pos = mPos, strings = mStrings.size();
    std::string types;
    bool isNil = false;
    mQuiet = true;
    if (!readSharedString(types, isNil)) {
        // Clearing is right because peekByte succeeded above, so no failure existed before this
        // attempt. The real read will meet the same fault again and log it.
        mFailed = false;
        types.clear();
    }
    mQuiet = false;
    mPos = pos;
    // Without this, a new type string would be added a second time by the real read, and every
    // later string reference would be off by one.
    mStrings.resize(strings);
    return isNil ? std::string() : types;
}

// Reads any group without knowing its type in advance. At an end tag or the end of the data it
// returns nullopt without failing and leaves the tag in place.
std::optional<Group> Unarchiver::decodeGroup() {
    uint8_t head = 0;
    if (!peekByte(head) || head == kTagEnd) return std::nullopt;
    Group group;
    if (!readGroup(group)) return std::nullopt;
    return group;
}

bool Unarchiver::walkToEnd() {
    while (!mFailed && !atEnd()) {
        uint8_t head = 0;
        // decodeGroup does not move past an end tag, so without this check the loop would never
        // finish.
        if (peekByte(head) && head == kTagEnd) {
            fail("end of an object outside any object");
            break;
        }
        decodeGroup();
    }
    return !mFailed;
}

// Whole archives

ObjectPtr unarchiveObjectWithData(std::span<const uint8_t> data, const ClassTable& classes) {
    Unarchiver coder(data, classes.decoding);
    // All decoders must be in place before decodeObject, which reads the entire tree in one call.
    for (const auto& [name, decoder] : classes.decoders) coder.setClassDecoder(name, decoder);
    ObjectPtr root = coder.decodeObject();
    // A root that decodes but leaves bytes behind is rejected as a whole. Null is also the result
    // for a root stored as nil.
    if (!coder.failed() && !coder.atEnd()) coder.fail("data after the root object");
    if (coder.failed()) return nullptr;
    return root;
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path, size_t maxBytes) {
    // By the name's bytes, which need not be UTF-8. Not blocking: a FIFO in a project's place
    // would block the open for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        logf("archive: cannot open %s: %s", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    // Closes the descriptor and logs, so every early return through it releases the file. It
    // returns nullopt for the caller to pass on.
    const auto fail = [&](const char* what) {
        ::close(fd);
        logf("archive: %s %s", path.c_str(), what);
        return std::nullopt;
    };
    struct stat st {};
    // Asks about the open descriptor, not the path, so the check applies to the very file that is
    // read even if the name changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("is not a regular file; not read");
    // Comes before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size < 0 || uint64_t(st.st_size) > maxBytes) return fail("is too large to read");
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t done = 0;
    // One read may return less than was asked for, so it repeats until the size seen at the start
    // is reached. Bytes appended to the file after that are not read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 means the file has become shorter than its reported size; it sets no
            // errno, so EIO stands in. The value is saved before close can change it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            logf("archive: cannot read %s: %s", path.c_str(), std::strerror(error));
            return std::nullopt;
        }
        done += size_t(n);
    }
    ::close(fd);
    return bytes;
}

// The bytes are held here throughout decoding because the reader only borrows them. Null may mean
// an unreadable file, bad data or a nil root.
ObjectPtr unarchiveObjectWithFile(const std::string& path, const ClassTable& classes) {
    auto bytes = readFile(path);
    if (!bytes) return nullptr;
    return unarchiveObjectWithData(*bytes, classes);
}

}  // namespace mirelo::archive
