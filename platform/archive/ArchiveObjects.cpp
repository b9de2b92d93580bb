/*
 * Gives each archivable object the class chain and the values it is written with, and turns stored
 * numbers and colours into plain values. The archiver takes the chain first and then calls
 * encodeWithCoder, where the order of the coder calls and their type codes is the stream layout
 * itself. Containers pass their elements back to the archiver, which carries the recursion down
 * the object graph. An image works in the reading direction: its constructor searches the groups
 * it was given and keeps the first TIFF bytes it meets.
 */
#include "platform/archive/ArchiveObjects.h"

#include "platform/archive/Archiver.h"

#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace mirelo::archive {

Object::~Object() = default;

namespace {
const ClassVersion kNSObject{"NSObject", 0};
}

// String

std::vector<ClassVersion> String::archivedClassChain() const {
    // The string classes carry version 1, unlike the other classes here, which carry 0.
    if (mMutability == Mutability::Mutable)
        return {{"NSMutableString", 1}, {"NSString", 1}, kNSObject};
    return {{"NSString", 1}, kNSObject};
}

void String::encodeWithCoder(Archiver& coder) const {
    // The length is in UTF-8 bytes, not characters: a lone "é" is written as two bytes. Passing a
    // size also keeps embedded zero bytes.
    coder.encodeBytes({reinterpret_cast<const uint8_t*>(mText.data()), mText.size()});
}

// Array

std::vector<ClassVersion> Array::archivedClassChain() const {
    if (mMutability == Mutability::Mutable)
        return {{"NSMutableArray", 0}, {"NSArray", 0}, kNSObject};
    return {{"NSArray", 0}, kNSObject};
}

void Array::encodeWithCoder(Archiver& coder) const {
    // The count precedes the items, and a null item still gets its own encodeObject call, so count
    // and items agree. An empty array is just the count 0.
    coder.encodeInt(static_cast<int32_t>(items.size()));
    for (const auto& item : items) coder.encodeObject(item);
}

// Dictionary

ObjectPtr Dictionary::objectForKey(std::string_view key) const {
    for (const auto& [k, v] : entries) {
        // Null keys and keys of other classes fail the cast and are skipped. A null result can
        // mean a missing key or a stored null value.
        if (auto s = std::dynamic_pointer_cast<String>(k); s && s->text() == key) return v;
    }
    return nullptr;
}

std::vector<ClassVersion> Dictionary::archivedClassChain() const {
    if (mMutability == Mutability::Mutable)
        return {{"NSMutableDictionary", 0}, {"NSDictionary", 0}, kNSObject};
    return {{"NSDictionary", 0}, kNSObject};
}

void Dictionary::encodeWithCoder(Archiver& coder) const {
    // This counts pairs, not objects: two entries give the count 2 followed by four objects, each
    // key directly before its value.
    coder.encodeInt(static_cast<int32_t>(entries.size()));
    for (const auto& [k, v] : entries) {
        coder.encodeObject(k);
        coder.encodeObject(v);
    }
}

// Number

int64_t truncateToType(char type, int64_t v) {
    // Each cast narrows and then widens back to 64 bits, so 300 becomes 44 under 'c' and -1
    // becomes 255 under 'C'. 'B' compares instead of casting, so 256 gives 1 and not 0.
    switch (type) {
        case 'c':
            return static_cast<int8_t>(v);
        case 'C':
            return static_cast<uint8_t>(v);
        case 'B':
            return v != 0;
        case 's':
            return static_cast<int16_t>(v);
        case 'S':
            return static_cast<uint16_t>(v);
        case 'i':
        // 'l' and 'L' are 32 bits wide here, whatever the size of long on the host.
        case 'l':
            return static_cast<int32_t>(v);
        case 'I':
        case 'L':
            return static_cast<uint32_t>(v);
        default:
            return v;
    }
}

std::shared_ptr<Number> Number::fromBool(bool v) {
    return fromInteger('c', v ? 1 : 0);
}
std::shared_ptr<Number> Number::fromInt(int32_t v) {
    return fromInteger('i', v);
}
std::shared_ptr<Number> Number::fromInt64(int64_t v) {
    return fromInteger('q', v);
}
std::shared_ptr<Number> Number::fromFloat(float v) {
    // The bit pattern is stored instead of a converted value, so negative zero and NaN payloads
    // survive a round trip.
    return std::make_shared<Number>('f', 0, std::bit_cast<uint32_t>(v));
}
std::shared_ptr<Number> Number::fromDouble(double v) {
    return std::make_shared<Number>('d', 0, std::bit_cast<uint64_t>(v));
}
std::shared_ptr<Number> Number::fromInteger(char type, int64_t v) {
    // Truncation happens here and not in the constructor, so a Number constructed directly has to
    // be given a value that already fits its code.
    return std::make_shared<Number>(type, truncateToType(type, v), 0);
}

double Number::doubleValue() const {
    if (mType == 'f') return std::bit_cast<float>(static_cast<uint32_t>(mBits));
    if (mType == 'd') return std::bit_cast<double>(mBits);
    // A 'Q' value of 2^63 or more is held as a negative int64_t. Without the unsigned cast the
    // largest one would read as -1.
    if (mType == 'Q') return static_cast<double>(static_cast<uint64_t>(mInteger));
    return static_cast<double>(mInteger);
}

int64_t Number::integerValue() const {
    // For 'Q' this returns the stored pattern, so values from 2^63 upward come out negative.
    if (!isReal()) return mInteger;
    double d = doubleValue();
    if (std::isnan(d)) return 0;
    // The bound is 2^63, which a double holds exactly but int64_t cannot. Casting NaN or a value
    // outside the range is undefined, so those cases are settled before the cast; -2.7 reaches it
    // and gives -2.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

std::vector<ClassVersion> Number::archivedClassChain() const {
    return {{"NSNumber", 0}, {"NSValue", 0}, kNSObject};
}

void Number::encodeWithCoder(Archiver& coder) const {
    const char code[2] = {mType, 0};
    // The number's type code is written first, as a C string under "*", and then the value under
    // that code. An 'i' of 5 gives "*", "i", "i", 5.
    coder.writeTypeString("*");
    coder.writeCStringValue(code);
    coder.writeTypeString(code);
    switch (mType) {
        case 'c':
        case 'C':
        case 'B': {
            // One-byte codes go out as a raw byte, not through the integer encoding used for the
            // wider codes.
            const uint8_t b = static_cast<uint8_t>(mInteger);
            coder.writeRawBytes({&b, 1});
            break;
        }
        case 'f':
            coder.writeRealValue(mBits, false);
            break;
        case 'd':
            coder.writeRealValue(mBits, true);
            break;
        case 'Q':
            coder.writeUnsigned64Value(static_cast<uint64_t>(mInteger));
            break;
        case 's':
        case 'S':
            // Unsigned values are passed as the signed number with the same bits: an 'S' of 40000
            // goes out as -25536, and truncateToType with 'S' turns that back into 40000.
            coder.writeIntegerValue(static_cast<int16_t>(mInteger));
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
            coder.writeIntegerValue(static_cast<int32_t>(mInteger));
            break;
        default:
            coder.writeIntegerValue(mInteger);
            break;
    }
}

// Data

std::vector<ClassVersion> Data::archivedClassChain() const {
    if (mMutability == Mutability::Mutable) return {{"NSMutableData", 0}, {"NSData", 0}, kNSObject};
    return {{"NSData", 0}, kNSObject};
}

void Data::encodeWithCoder(Archiver& coder) const {
    // The length appears twice, as an integer and inside the type string: three bytes give 3, then
    // "[3c]", then the bytes.
    coder.encodeInt(static_cast<int32_t>(bytes.size()));
    // Built by appending: GCC 12 misreports "literal" + std::string at -O2 (-Wrestrict).
    std::string type = "[";
    type += std::to_string(bytes.size());
    type += "c]";
    coder.writeTypeString(type);
    coder.writeRawBytes(bytes);
}

// Null

std::vector<ClassVersion> Null::archivedClassChain() const {
    return {{"NSNull", 0}, kNSObject};
}

// Color

int Color::componentCount(int kind) {
    // Taking a plain int lets a number outside the enum reach the default. The counts must agree
    // with the sizes rgba() tests for.
    switch (kind) {
        case 1:
        case 2:
            return 4;
        case 3:
        case 4:
            return 2;
        case 5:
            return 5;
        case 6:
            return 0;
        default:
            return -1;
    }
}

Color::Color(Kind kind, std::vector<float> components)
    : mKind(kind), mComponents(std::move(components)) {}

std::shared_ptr<Color> Color::calibratedRGB(float r, float g, float b, float a) {
    return std::make_shared<Color>(Kind::CalibratedRGB, std::vector<float>{r, g, b, a});
}

std::shared_ptr<Color> Color::blueColor() {
    return calibratedRGB(0.0f, 0.0f, 1.0f, 1.0f);
}

std::shared_ptr<Color> Color::named(std::string catalog, std::string name,
                                    std::shared_ptr<Color> fallback) {
    // The names and the fallback are set only here. A Named colour made through the constructor
    // has none, so its name getters return an empty string and rgba() gives black.
    auto c = std::make_shared<Color>(Kind::Named, std::vector<float>{});
    c->mCatalog = String::make(std::move(catalog));
    c->mName = String::make(std::move(name));
    c->mFallback = std::move(fallback);
    return c;
}

const std::string& Color::catalogName() const {
    // The getter returns a reference, so the empty case needs a string that outlives the call.
    static const std::string empty;
    return mCatalog ? mCatalog->text() : empty;
}

const std::string& Color::colorName() const {
    static const std::string empty;
    return mName ? mName->text() : empty;
}

std::array<float, 4> Color::rgba() const {
    const auto& c = mComponents;
    switch (mKind) {
        case Kind::CalibratedRGB:
        case Kind::DeviceRGB:
            // The constructor does not check the component count, so it is tested before indexing;
            // a mismatch falls through to opaque black.
            if (c.size() == 4) return {c[0], c[1], c[2], c[3]};
            break;
        case Kind::CalibratedWhite:
        case Kind::DeviceWhite:
            if (c.size() == 2) return {c[0], c[0], c[0], c[1]};
            break;
        case Kind::DeviceCMYK:
            if (c.size() == 5) {
                // Black scales down what each ink leaves: 0.5, 0, 0, 0.2, 1 gives k = 0.8 and the
                // result 0.4, 0.8, 0.8, 1.
                const float k = 1.0f - c[3];
                return {(1.0f - c[0]) * k, (1.0f - c[1]) * k, (1.0f - c[2]) * k, c[4]};
            }
            break;
        case Kind::Named:
            if (mFallback) return mFallback->rgba();
            break;
    }
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

std::vector<ClassVersion> Color::archivedClassChain() const {
    return {{"NSColor", 0}, kNSObject};
}

void Color::encodeWithCoder(Archiver& coder) const {
    // The kind comes first because it decides what follows: three objects for a named colour,
    // floats for the others.
    coder.encodeChar(static_cast<int8_t>(mKind));
    if (mKind == Kind::Named) {
        coder.writeTypeString("@@@");
        coder.writeObjectValue(mCatalog.get());
        coder.writeObjectValue(mName.get());
        coder.writeObjectValue(mFallback.get());
        return;
    }
    // One 'f' per stored component, so an RGB colour is written under "ffff".
    coder.writeTypeString(std::string(mComponents.size(), 'f'));
    for (float f : mComponents) coder.writeRealValue(std::bit_cast<uint32_t>(f), false);
}

// Generic values and objects

double Value::real() const {
    if (kind == Kind::Real)
        return type == 'f' ? double(std::bit_cast<float>(static_cast<uint32_t>(bits)))
                           : std::bit_cast<double>(bits);
    if (kind == Kind::Integer) return static_cast<double>(integer);
    return 0.0;
}

bool GenericObject::isKindOf(std::string_view name) const {
    for (const ClassInfo* c = mClass.get(); c; c = c->superclass.get())
        if (c->name == name) return true;
    return false;
}

bool looksLikeTiff(const uint8_t* b, size_t n) {
    return n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

namespace {
// Depth-first search for the first TIFF bytes; shared objects are visited once.
struct TiffSearch {
    std::unordered_set<const Object*> seen;
    std::vector<uint8_t> fromBytes;

    bool inGroups(const std::vector<Group>& groups) {
        for (const auto& g : groups)
            for (const auto& v : g.values) {
                if (v.kind == Value::Kind::Bytes &&
                    looksLikeTiff(reinterpret_cast<const uint8_t*>(v.bytes.data()),
                                  v.bytes.size())) {
                    fromBytes.assign(v.bytes.begin(), v.bytes.end());
                    return true;
                }
                if (v.kind == Value::Kind::Object && inObject(v.object.get())) return true;
            }
        return false;
    }

    bool inObject(const Object* o) {
        // A repeated object can be answered with false because its first visit found nothing or
        // the search would have ended. This also stops cycles from recursing forever.
        if (!o || !seen.insert(o).second) return false;
        if (auto d = dynamic_cast<const Data*>(o)) {
            if (looksLikeTiff(d->bytes.data(), d->bytes.size())) {
                fromBytes = d->bytes;
                return true;
            }
            return false;
        }
        if (auto a = dynamic_cast<const Array*>(o)) {
            for (const auto& item : a->items)
                if (inObject(item.get())) return true;
            return false;
        }
        if (auto d = dynamic_cast<const Dictionary*>(o)) {
            // Only the values are searched, not the keys.
            for (const auto& [k, v] : d->entries)
                if (inObject(v.get())) return true;
            return false;
        }
        if (auto g = dynamic_cast<const GenericObject*>(o)) return inGroups(g->groups);
        return false;
    }
};
}  // namespace

Image::Image(std::shared_ptr<const ClassInfo> cls, std::vector<Group> groups)
    : GenericObject(std::move(cls), std::move(groups)) {
    TiffSearch search;
    // The image counts as visited from the start, so a path leading back to it ends there. For the
    // same reason the search begins with its groups and not with inObject(this).
    search.seen.insert(this);
    // The member must be named through this, because the parameter of the same name has already
    // been moved from.
    if (search.inGroups(this->groups)) mTiff = std::move(search.fromBytes);
}

}  // namespace mirelo::archive
