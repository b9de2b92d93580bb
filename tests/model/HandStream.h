/*
 * Builds project archives in memory, one tagged group at a time, with contents that a test knows
 * in advance. project() opens an array, each Track writes itself and its clips, each Clip writes
 * its keyframes, and all of them append to the one Stream passed down by reference. That Stream
 * holds the state shared between calls: the strings and classes already written and the running
 * object number, from which later references are made. Calls must therefore come in file order,
 * and an object left open must be closed with end() after its contents. A single version number
 * drives the gates in all three records.
 */
#pragma once
// Typed streams built byte by byte from the format's rules (header, tags, the integer and real
// forms, the string and object tables), independent of our archiver, and record fixtures that
// follow the item tables of the three project records with their version gates.

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hand {

class Stream {
  public:
    Stream() {
        const uint8_t header[] = {0x04, 0x0B, 's', 't', 'r', 'e',  'a',  'm',
                                  't',  'y',  'p', 'e', 'd', 0x81, 0xE8, 0x03};
        bytes.assign(std::begin(header), std::end(header));
    }
    std::vector<uint8_t> bytes;

    void raw(uint8_t b) { bytes.push_back(b); }
    // Picks the shortest form that holds v. One byte covers -110 to 127, because the byte values
    // 0x80 to 0x91 are kept for tags such as 0x81 and 0x84. So 100 is written as 64, 200 as 81 C8
    // 00 and -111 as 81 91 FF, low byte first.
    void integer(int64_t v) {
        if (v >= -110 && v <= 127) {
            raw(uint8_t(int8_t(v)));
        } else if (v >= -32767 && v <= 32767) {
            raw(0x81);
            little(uint64_t(v), 2);
        } else if (v >= INT32_MIN && v <= INT32_MAX) {
            raw(0x82);
            little(uint64_t(v), 4);
        } else {
            raw(0x87);
            little(uint64_t(v), 8);
        }
    }
    void little(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) raw(uint8_t(v >> (8 * i)));
    }
    // The first use of a text writes a tag, the length and the bytes; a later use writes only its
    // index less 110, so the first text is referred to as 0x92. Type codes and class names share
    // this table, so an added or dropped call can shift the indexes of texts first seen after it.
    void shared(const std::string& text) {
        auto found = mStrings.find(text);
        if (found != mStrings.end()) {
            integer(found->second - 110);
            return;
        }
        // C++17 evaluates the right side first, so the size is taken before the new entry exists
        // and the first text gets index 0.
        mStrings[text] = int(mStrings.size());
        raw(0x84);
        integer(int64_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    void type(const std::string& t) { shared(t); }

    // Scalar groups.
    void i(int32_t v) {
        type("i");
        integer(v);
    }
    void l(int32_t v) {
        type("l");
        integer(v);
    }
    void Q(uint64_t v) {
        type("Q");
        integer(v > uint64_t(INT32_MAX) ? int64_t(v) : int64_t(v));
    }
    // "d" always in the raw form, bit for bit.
    void d(uint64_t bits) {
        type("d");
        raw(0x83);
        little(bits, 8);
    }
    // "d" written the way the platform writes a whole number: as an integer.
    void dWhole(int32_t v) {
        type("d");
        integer(v);
    }
    // Packs two 32-bit values into one double group: the float's bits in the low half, which comes
    // first in the file, and other bits in the upper half. For 1.5f and 0 the eight bytes are 00
    // 00 C0 3F 00 00 00 00.
    void dFloat(float low, uint32_t upper) {
        d(uint64_t(std::bit_cast<uint32_t>(low)) | (uint64_t(upper) << 32));
    }
    void dFloat(float low, float upper) { dFloat(low, std::bit_cast<uint32_t>(upper)); }
    void nil() {
        type("@");
        raw(0x85);
    }

    // An object of a class chain (most derived first, ending at NSObject); close with end().
    void beginObject(const std::vector<std::pair<std::string, int>>& chain) {
        raw(0x84);
        ++mObjectCount;
        for (const auto& [name, version] : chain) {
            auto found = mClasses.find(name);
            if (found != mClasses.end()) {
                // A known class stands for the rest of the chain, since its superclasses were
                // written with it, so neither they nor the closing 0x85 follow.
                integer(found->second - 110);
                return;
            }
            raw(0x84);
            mClasses[name] = mObjectCount++;
            shared(name);
            integer(version);
        }
        raw(0x85);
    }
    void end() { raw(0x86); }
    // A new C string: its text is a shared string, and it takes an object number after it.
    void cstring(const std::string& text) {
        raw(0x84);
        shared(text);
        ++mObjectCount;
    }
    void record(const std::string& name) {
        type("@");
        beginObject({{name, 0}, {"NSObject", 0}});
    }
    // The text does not go through shared(), so equal strings are written in full each time. An
    // empty text still makes an object, of length 0, unlike nil().
    void string(const std::string& text) {
        type("@");
        beginObject({{"NSString", 1}, {"NSObject", 0}});
        type("+");
        integer(int64_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        end();
    }
    void beginArray(int count) {
        type("@");
        beginObject({{"NSMutableArray", 0}, {"NSArray", 0}, {"NSObject", 0}});
        i(count);
    }
    void blue() {
        type("@");
        beginObject({{"NSColor", 0}, {"NSObject", 0}});
        type("c");
        raw(1);
        type("ffff");
        raw(0);
        raw(0);
        raw(1);
        raw(1);
        end();
    }
    // An image object whose one group holds its TIFF bytes as data.
    void image(const std::vector<uint8_t>& tiff) {
        type("@");
        beginObject({{"NSImage", 0}, {"NSObject", 0}});
        type("@");
        beginObject({{"NSData", 0}, {"NSObject", 0}});
        i(int32_t(tiff.size()));
        std::string arrayType = "[";  // appended: GCC 12 misreports "literal" + string
        arrayType += std::to_string(tiff.size());
        arrayType += "c]";
        type(arrayType);
        bytes.insert(bytes.end(), tiff.begin(), tiff.end());
        end();
        end();
    }

  private:
    std::map<std::string, int> mStrings;
    std::map<std::string, int> mClasses;
    int mObjectCount = 0;
};

// The stamp is widened to double first, so its single-precision rounding counts: 2.1f is about
// 2.0999999 and does not pass the gate 2.1. The comparison is strict, so 3.0f, which is exact,
// does not pass 3.0 either.
inline bool above(float stamp, double threshold) {
    return double(stamp) > threshold;
}

// A keyframe record as a file of version `v` holds it.
struct Keyframe {
    int32_t x = 11, y = 12, z = 13, w = 140, h = 150;
    float phi = 1.5f, theta = 2.5f, psi = 3.5f, opacity = 0.25f;
    int32_t volume = 80;
    float cropLeft = 1, cropTopItem = 10, cropRight = 3, cropBottom = 4, cropTopUpper = 20;
    bool intCrop = false;
    int32_t scale = 90;
    double time = 4.5;

    void write(Stream& s, float v) const {
        s.record("MRKeyframe");
        s.dFloat(v, 0u);
        s.i(x), s.i(y), s.i(z), s.i(w), s.i(h);
        // Each upper half repeats the field that comes next, so a reader that takes the wrong half
        // gets a plausible value of the wrong field.
        s.dFloat(phi, theta), s.dFloat(theta, psi), s.dFloat(psi, opacity);
        s.dFloat(opacity, uint32_t(volume));
        if (above(v, 2.1)) s.i(volume);
        if (above(v, 2.11)) s.i(5), s.i(95), s.i(6), s.i(96), s.i(7);
        if (above(v, 2.51)) s.i(4), s.i(5), s.i(60);
        if (above(v, 2.53)) {
            s.i(70), s.i(8);
            // The version alone does not tell these two layouts apart. In the float layout the top
            // crop appears twice with unequal defaults, 10 as a low half and 20 in the last upper
            // half, which shows which one a reader took.
            if (intCrop) {
                s.i(int32_t(cropLeft)), s.i(int32_t(cropTopItem)), s.i(int32_t(cropRight)),
                    s.i(int32_t(cropBottom));
            } else {
                s.dFloat(cropLeft, cropRight), s.dFloat(cropTopItem, uint32_t(scale));
                s.dFloat(cropRight, cropBottom), s.dFloat(cropBottom, cropTopUpper);
            }
        }
        if (above(v, 3.09)) s.i(scale);
        s.d(std::bit_cast<uint64_t>(time));
        s.end();
    }
};

// A clip record as a file of version `v` holds it; fields are what the edge cases vary.
struct Clip {
    uint64_t refID = 7, trackRefID = 3;
    std::string moviePath = "/nowhere/src/clip.mov";
    // This is written as a group of its own, while motionByte goes into the upper half of the
    // opacity group; the unequal defaults tell the two sources apart.
    int32_t motionItem = 0;
    uint32_t motionByte = 1;
    float opacity = 0.75f;
    uint32_t kindWord = 0;
    float cropLeft = 1, cropTopItem = 10, cropRight = 3, cropBottom = 4, cropTopUpper = 20;
    bool titleFlag = false;
    std::string modelPath = "/models/cube.obj";
    std::string auxMoviePath;  // "" is written as nil
    std::string maskPath;
    std::vector<Keyframe> keyframes;
    std::vector<uint8_t> thumbnail1Tiff, thumbnail2Tiff;
    std::string kapPath;

    void write(Stream& s, float v) const {
        s.record("MRClip");
        s.dFloat(v, 0xDEADBEEFu);  // the version's upper half holds anything
        s.Q(refID);
        if (above(v, 3.09)) s.Q(trackRefID);
        s.string(moviePath);
        s.dWhole(3), s.d(std::bit_cast<uint64_t>(0.5)), s.d(std::bit_cast<uint64_t>(2.5));
        s.i(2), s.i(1);
        if (above(v, 2.01)) s.i(1), s.i(2), s.i(3), s.i(4);
        if (auxMoviePath.empty())
            s.nil();
        else
            s.string(auxMoviePath);
        s.dWhole(0), s.dWhole(0);
        s.i(10), s.i(20), s.i(30), s.i(320), s.i(240);
        s.dFloat(15.0f, 25.0f), s.dFloat(25.0f, 35.0f), s.dFloat(35.0f, 1u);
        s.l(1);
        s.i(motionItem);
        s.beginArray(int(keyframes.size()));
        for (const Keyframe& k : keyframes) k.write(s, v);
        s.end();
        // An empty path here is a string object of length 0, not nil as for auxMoviePath.
        s.string(maskPath);
        if (above(v, 2.53)) s.i(9);
        s.dFloat(opacity, motionByte);
        s.i(1);
        s.i(1), s.i(2), s.i(3), s.i(4), s.i(5);
        if (thumbnail1Tiff.empty())
            s.nil();
        else
            s.image(thumbnail1Tiff);
        if (thumbnail2Tiff.empty())
            s.nil();
        else
            s.image(thumbnail2Tiff);
        s.i(int32_t(kindWord));
        s.i(77);
        s.dWhole(1);
        s.dWhole(2);
        // Version 3.0 itself still has the integer crop; only later ones have the float groups.
        if (above(v, 3.0)) {
            s.dFloat(cropLeft, cropRight), s.dFloat(cropTopItem, 1u);
            s.dFloat(cropRight, cropBottom), s.dFloat(cropBottom, cropTopUpper);
        } else {
            s.i(int32_t(cropLeft)), s.i(int32_t(cropTopItem)), s.i(int32_t(cropRight)),
                s.i(int32_t(cropBottom));
        }
        if (above(v, 2.01)) s.i(1), s.blue(), s.i(12);
        if (above(v, 2.51)) s.i(1), s.i(4), s.i(5), s.i(40);
        if (above(v, 2.12)) s.i(titleFlag ? 1 : 0), s.dFloat(200.0f, 100.0f), s.dFloat(100.0f, 0u);
        if (above(v, 2.53)) s.i(3), s.i(kapPath.empty() ? 60 : 2);
        // Items follow their order in the file, not the order of versions, so this later gate
        // stands between two groups that share the gate 2.53.
        if (above(v, 3.135)) s.i(1);
        if (above(v, 2.53)) s.i(4), s.string(kapPath);
        if (above(v, 3.02)) s.i(0), s.beginArray(0), s.end(), s.i(0);
        if (above(v, 3.06)) s.string(modelPath);
        if (above(v, 3.09)) {
            s.i(80), s.i(1);
            s.type("@");
            // A dictionary of one entry: the count, the key string, then a number object that
            // stores its type code as a C string ahead of the value. The inner end() closes the
            // number, the outer one the dictionary.
            s.beginObject({{"NSMutableDictionary", 0}, {"NSDictionary", 0}, {"NSObject", 0}});
            s.i(1);
            s.string("V2");
            s.type("@");
            s.beginObject({{"NSNumber", 0}, {"NSValue", 0}, {"NSObject", 0}});
            s.type("*");
            s.cstring("c");
            s.type("c");
            s.raw(1);
            s.end();
            s.end();
            s.i(1);
        }
        s.end();
    }
};

// A track record holding `clips`, as a file of version `v` holds it.
struct Track {
    uint64_t refID = 5;
    int32_t type = 1;
    int32_t width = 720, heightItem = 480;
    uint32_t heightUpper = 576;
    float fps = 25.0f;
    std::vector<Clip> clips;

    void write(Stream& s, float v) const {
        s.record("MRTrack");
        s.dFloat(v, 0x12345678u);
        if (above(v, 3.09)) s.Q(refID);
        s.l(type);
        s.beginArray(int(clips.size()));
        for (const Clip& c : clips) c.write(s, v);
        s.end();
        if (above(v, 2.01)) s.i(width), s.i(heightItem), s.dFloat(fps, heightUpper);
        s.end();
    }
};

inline std::vector<uint8_t> project(const std::vector<Track>& tracks, float v) {
    Stream s;
    s.beginArray(int(tracks.size()));
    for (const Track& t : tracks) t.write(s, v);
    s.end();
    return s.bytes;
}

}  // namespace hand
