#pragma once
// The objects a typed-stream archive holds: the base every archivable object derives from, the
// platform classes whose archived forms we read and write (string, array, dictionary, number,
// data, null, colour, image), and the generic object an unknown class is read into.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelo::archive {

class Archiver;
class Object;
using ObjectPtr = std::shared_ptr<Object>;

// One class of a class chain as the stream names it.
struct ClassVersion {
    std::string name;
    int32_t version = 0;
};

// A class read from a stream, with its superclasses (a shared, immutable list).
struct ClassInfo {
    std::string name;
    int32_t version = 0;
    std::shared_ptr<const ClassInfo> superclass;  // null for a root class
};

// Anything that can stand in an object item ("@") of a stream.
class Object {
  public:
    virtual ~Object();

    // The class chain written for this object: its own class first, then each superclass up to
    // the root ({"NSObject", 0}). An empty chain means the object has no archived form; the
    // archiver then writes nil in its place.
    virtual std::vector<ClassVersion> archivedClassChain() const = 0;

    // Writes the object's groups (one encode call per group), after the archiver wrote its chain.
    virtual void encodeWithCoder(Archiver& coder) const = 0;
};

// Whether a container or string is archived as its mutable class (NSMutableArray...) or not.
enum class Mutability { Immutable, Mutable };

// A string (NSString / NSMutableString), held as UTF-8.
class String final : public Object {
  public:
    explicit String(std::string utf8 = {}, Mutability m = Mutability::Immutable)
        : mText(std::move(utf8)), mMutability(m) {}
    static std::shared_ptr<String> make(std::string utf8, Mutability m = Mutability::Immutable) {
        return std::make_shared<String>(std::move(utf8), m);
    }
    const std::string& text() const { return mText; }
    Mutability mutability() const { return mMutability; }

    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver& coder) const override;

  private:
    std::string mText;
    Mutability mMutability;
};

// An array (NSArray / NSMutableArray). Elements may be null (written as nil).
class Array final : public Object {
  public:
    explicit Array(std::vector<ObjectPtr> items = {}, Mutability m = Mutability::Mutable)
        : items(std::move(items)), mMutability(m) {}
    std::vector<ObjectPtr> items;
    Mutability mutability() const { return mMutability; }

    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver& coder) const override;

  private:
    Mutability mMutability;
};

// A dictionary (NSDictionary / NSMutableDictionary). Entries are kept in stream order; a stream
// holds them in the writer's enumeration order, which carries no meaning.
class Dictionary final : public Object {
  public:
    explicit Dictionary(std::vector<std::pair<ObjectPtr, ObjectPtr>> entries = {},
                        Mutability m = Mutability::Mutable)
        : entries(std::move(entries)), mMutability(m) {}
    std::vector<std::pair<ObjectPtr, ObjectPtr>> entries;
    Mutability mutability() const { return mMutability; }

    // The value of the first entry whose key is a String equal to key, or null.
    ObjectPtr objectForKey(std::string_view key) const;

    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver& coder) const override;

  private:
    Mutability mMutability;
};

// Truncates to the width of an integer type code, as a writer that casts to that type would
// ('B' to 0 or 1); other codes keep the value.
int64_t truncateToType(char type, int64_t v);

// A number (NSNumber) with the type code it is archived under: 'c' (also Booleans), 'C', 's',
// 'S', 'i', 'I', 'l', 'L', 'q', 'Q', 'f' or 'd'. Reals keep their exact bits.
class Number final : public Object {
  public:
    static std::shared_ptr<Number> fromBool(bool v);      // 'c', 0 or 1
    static std::shared_ptr<Number> fromInt(int32_t v);    // 'i'
    static std::shared_ptr<Number> fromInt64(int64_t v);  // 'q'
    static std::shared_ptr<Number> fromFloat(float v);    // 'f'
    static std::shared_ptr<Number> fromDouble(double v);  // 'd'
    // Any integer code; the value is truncated to the code's width as the platform does.
    static std::shared_ptr<Number> fromInteger(char type, int64_t v);

    char type() const { return mType; }
    bool isReal() const { return mType == 'f' || mType == 'd'; }
    int64_t integerValue() const;  // reals truncated toward zero (saturated)
    double doubleValue() const;
    bool boolValue() const { return isReal() ? doubleValue() != 0.0 : mInteger != 0; }
    uint64_t realBits() const { return mBits; }  // 'f': the low 32 bits; 'd': all 64

    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver& coder) const override;

    Number(char type, int64_t integer, uint64_t bits)
        : mType(type), mInteger(integer), mBits(bits) {}

  private:
    char mType;
    int64_t mInteger;
    uint64_t mBits;
};

// Raw bytes (NSData / NSMutableData).
class Data final : public Object {
  public:
    explicit Data(std::vector<uint8_t> bytes = {}, Mutability m = Mutability::Immutable)
        : bytes(std::move(bytes)), mMutability(m) {}
    std::vector<uint8_t> bytes;
    Mutability mutability() const { return mMutability; }

    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver& coder) const override;

  private:
    Mutability mMutability;
};

// The null placeholder (NSNull).
class Null final : public Object {
  public:
    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver&) const override {}
};

// A colour (NSColor) in one of the archived colour spaces.
class Color final : public Object {
  public:
    enum class Kind : int8_t {
        CalibratedRGB = 1,    // red, green, blue, alpha
        DeviceRGB = 2,        // red, green, blue, alpha
        CalibratedWhite = 3,  // white, alpha
        DeviceWhite = 4,      // white, alpha
        DeviceCMYK = 5,       // cyan, magenta, yellow, black, alpha
        Named = 6,            // catalog name, colour name, fallback colour
    };

    Color(Kind kind, std::vector<float> components);
    static std::shared_ptr<Color> calibratedRGB(float r, float g, float b, float a = 1.0f);
    // The platform's blue colour: calibrated RGB 0, 0, 1, alpha 1.
    static std::shared_ptr<Color> blueColor();
    static std::shared_ptr<Color> named(std::string catalog, std::string name,
                                        std::shared_ptr<Color> fallback);

    Kind kind() const { return mKind; }
    // The stored components in stream order, bit for bit (empty for a named colour).
    const std::vector<float>& components() const { return mComponents; }
    const std::string& catalogName() const;
    const std::string& colorName() const;
    const std::shared_ptr<Color>& fallback() const { return mFallback; }

    // Red, green, blue, alpha for drawing (a named colour gives its fallback's, or opaque black).
    std::array<float, 4> rgba() const;

    std::vector<ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(Archiver& coder) const override;

    // Number of float components that follow the kind (0 for named, -1 for an unknown kind).
    static int componentCount(int kind);

  private:
    Kind mKind;
    std::vector<float> mComponents;
    // Kept as objects so that writing them never depends on the address of a temporary.
    std::shared_ptr<String> mCatalog, mName;
    std::shared_ptr<Color> mFallback;
};

class GenericObject;

// One value of a group as the generic reader keeps it.
struct Value {
    enum class Kind : uint8_t {
        Integer,  // c C B s S i I l L q Q: the value truncated to the code's width
        Real,     // f d: bits holds the exact pattern (low 32 bits for 'f')
        Bytes,    // + (unshared string) and C arrays of chars [Nc]
        CString,  // *
        Symbol,   // : and % (selectors, atoms)
        Class,    // #
        Object,   // @
        Nil,      // a nil of any of *, :, %, #, @, +
        // @: a reference to an object that encloses this one and was still being read (a
        // back-pointer to a parent). Kept as its object number in integer, never as a pointer,
        // so that no object owns itself.
        Enclosing,
    };
    Kind kind = Kind::Nil;
    char type = 0;  // the type code the value was read under ('[' for a char array)
    int64_t integer = 0;
    uint64_t bits = 0;
    std::string bytes;  // Bytes, CString, Symbol; the class name for Class
    ObjectPtr object;

    double real() const;
};

// One group: its type string and its values (arrays and structs flattened in order).
struct Group {
    std::string types;
    std::vector<Value> values;
};

// An object of a class this program does not decode, kept as its class and groups.
class GenericObject : public Object {
  public:
    GenericObject(std::shared_ptr<const ClassInfo> cls, std::vector<Group> groups)
        : groups(std::move(groups)), mClass(std::move(cls)) {}
    const ClassInfo& classInfo() const { return *mClass; }
    const std::string& className() const { return mClass->name; }
    bool isKindOf(std::string_view name) const;

    std::vector<Group> groups;

    // Not re-archived: the archiver writes nil for it.
    std::vector<ClassVersion> archivedClassChain() const override { return {}; }
    void encodeWithCoder(Archiver&) const override {}

  private:
    std::shared_ptr<const ClassInfo> mClass;
};

// An image (NSImage). Its archived form is not documented, so it is only read: walked
// generically, with the first TIFF data found inside it kept. The archiver writes nil for it.
class Image final : public GenericObject {
  public:
    Image(std::shared_ptr<const ClassInfo> cls, std::vector<Group> groups);
    // TIFF bytes found in the image's groups or objects (empty when there are none).
    const std::vector<uint8_t>& tiffData() const { return mTiff; }

  private:
    std::vector<uint8_t> mTiff;
};

// True when the bytes start with a TIFF header ("II*\0" or "MM\0*").
bool looksLikeTiff(const uint8_t* bytes, size_t size);

}  // namespace mirelo::archive
