/*
 * Turns OBJ text into vertex, texture coordinate and normal tables plus a list of polygonal faces,
 * in two stages. The first walks the text line by line, cutting each into words, appending
 * elements to their tables and putting faces on a pending list with their corners already turned
 * into 0-based indices. The second runs once the tables are complete, checks each pending face
 * against them and rebuilds the corner list from the faces that pass. Unreadable input is counted
 * and noted in the model while reading goes on.
 */
#include "render/MRObjReader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr float kBad = std::numeric_limits<float>::quiet_NaN();

// '\r' counts as a blank, so lines ending in CR LF leave no stray character on their last word.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The blank-separated words of a line, up to a comment.
class Words {
  public:
    explicit Words(std::string_view line) : mRest(line) {}
    bool next(std::string_view& word) {
        size_t i = 0;
        while (i < mRest.size() && isBlank(mRest[i])) ++i;
        mRest.remove_prefix(i);
        // '#' ends the line only where a word starts; "1#2" stays one word and then fails as a
        // number. The '#' is left in mRest, so further calls keep returning false.
        if (mRest.empty() || mRest.front() == '#') return false;
        size_t end = 0;
        while (end < mRest.size() && !isBlank(mRest[end])) ++end;
        word = mRest.substr(0, end);
        mRest.remove_prefix(end);
        return true;
    }

  private:
    std::string_view mRest;
};

// A leading '+' is allowed, as C's conversions allow it.
std::string_view withoutPlus(std::string_view word) {
    // std::from_chars takes no '+'. A second sign stays behind the first so that "+-5" fails
    // instead of being read as -5.
    if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+')
        word.remove_prefix(1);
    return word;
}

bool readNumber(std::string_view word, float& out) {
    word = withoutPlus(word);
    const char* end = word.data() + word.size();
    const auto [p, ec] = std::from_chars(word.data(), end, out);
    // The whole word must be used up, so "1.5x" fails. from_chars also accepts "inf" and "nan";
    // refusing them here leaves kBad as the one source of NaN in the tables.
    return ec == std::errc() && p == end && std::isfinite(out);
}

bool readIndex(std::string_view word, int64_t& out) {
    word = withoutPlus(word);
    const char* end = word.data() + word.size();
    const auto [p, ec] = std::from_chars(word.data(), end, out);
    return ec == std::errc() && p == end;
}

// The first `n` numbers of the line into `out`; `required` of them must be there.
template <size_t N>
bool readNumbers(Words& words, std::array<float, N>& out, size_t required) {
    out.fill(0.0f);
    std::string_view word;
    for (size_t i = 0; i < N; ++i) {
        // Running out of words is fine once `required` are read: "vt 0.5" gives (0.5, 0). A word
        // that is there but malformed fails even in an optional place, while words past N are
        // never looked at.
        if (!words.next(word)) return i >= required;
        if (!readNumber(word, out[i])) return false;
    }
    return true;
}

class Reader {
  public:
    MRObjModel read(std::string_view text) {
        size_t lineNumber = 0;
        while (!text.empty()) {
            ++lineNumber;
            const size_t lf = text.find('\n');
            const std::string_view line = text.substr(0, lf);
            text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
            readLine(line, lineNumber);
        }
        keepGoodFaces();
        // `m` is a member, so without the move it would be copied; the reader is spent afterwards.
        return std::move(m);
    }

  private:
    // An index as stored in a face: 0-based, or kBadIndex where it can name no entry.
    static constexpr int64_t kBadIndex = -1;
    // `first` points into the corner list as it stands during reading, before keepGoodFaces()
    // compacts it.
    struct PendingFace {
        uint32_t first, count;
        size_t line;
    };

    void problem(size_t line, const std::string& what) {
        if (m.problems.size() < MRObjModel::kMaxProblems)
            m.problems.push_back("line " + std::to_string(line) + ": " + what);
    }

    void readLine(std::string_view line, size_t lineNumber) {
        // The keyword opens the line; indented and unknown statements are passed over.
        size_t k = 0;
        while (k < line.size() && !isBlank(line[k])) ++k;
        const std::string_view keyword = line.substr(0, k);
        Words words(line.substr(k));
        if (keyword == "v") {
            MRObjVec3 p;
            if (!readNumbers(words, p, 3)) badElement(p, lineNumber, "vertex");
            m.vertices.push_back(p);
        } else if (keyword == "vt") {
            MRObjVec2 uv;
            if (!readNumbers(words, uv, 1)) badElement(uv, lineNumber, "texture coordinate");
            m.texCoords.push_back(uv);
        } else if (keyword == "vn") {
            MRObjVec3 n;
            if (!readNumbers(words, n, 3)) badElement(n, lineNumber, "normal");
            m.normals.push_back(n);
        } else if (keyword == "f") {
            readFace(words, lineNumber);
        }
    }

    template <size_t N>
    void badElement(std::array<float, N>& entry, size_t line, const char* kind) {
        // Components that did parse are overwritten too, since good() tests only the first: "v 1 2
        // x" would otherwise keep its 1 there and pass.
        entry.fill(kBad);
        ++m.badLines;
        problem(line, std::string("unreadable ") + kind);
    }

    // 1-based or negative (counted back from `count`, the entries read so far) to 0-based.
    static int64_t resolve(int64_t raw, size_t count) {
        // A positive index may lie beyond the entries read so far, so only its range is checked
        // here. The largest result is UINT32_MAX - 2, clear of both kMRObjNone and the marker
        // index() uses.
        if (raw > 0) return raw <= int64_t(UINT32_MAX) - 1 ? raw - 1 : kBadIndex;
        // With 5 entries read, -1 gives 4 and -5 gives 0, while -6 is bad. This has to be resolved
        // now, because the count grows with later lines.
        if (raw < 0 && raw >= -int64_t(count)) return int64_t(count) + raw;
        return kBadIndex;
    }

    // v, v/vt, v/vt/vn or v//vn.
    bool readReference(std::string_view word, MRObjCorner& corner) {
        std::string_view parts[3];
        size_t n = 0;
        for (;;) {
            const size_t slash = word.find('/');
            // "1//3" splits into "1", "" and "3"; a fourth part, even an empty one as in "1/2/3/",
            // is refused.
            if (n == 3) return false;
            parts[n++] = word.substr(0, slash);
            if (slash == std::string_view::npos) break;
            word.remove_prefix(slash + 1);
        }
        int64_t raw = 0;
        if (!readIndex(parts[0], raw)) return false;
        corner.v = index(resolve(raw, m.vertices.size()));
        corner.vt = corner.vn = kMRObjNone;
        if (n > 1 && !parts[1].empty()) {
            if (!readIndex(parts[1], raw)) return false;
            corner.vt = index(resolve(raw, m.texCoords.size()));
        }
        if (n > 2 && !parts[2].empty()) {
            if (!readIndex(parts[2], raw)) return false;
            corner.vn = index(resolve(raw, m.normals.size()));
        }
        return true;
    }

    // Out-of-range indices become one that no table reaches, checked once the file is read.
    static uint32_t index(int64_t resolved) {
        // The marker must differ from kMRObjNone, or a texture index of 0 would pass for an absent
        // one and the face would be kept.
        return resolved == kBadIndex ? kMRObjNone - 1 : uint32_t(resolved);
    }

    void readFace(Words& words, size_t lineNumber) {
        const uint32_t first = uint32_t(m.corners.size());
        std::string_view word;
        while (words.next(word)) {
            MRObjCorner corner;
            if (!readReference(word, corner)) {
                // Takes back the corners this face has already added, so the list holds corners of
                // pending faces only.
                m.corners.resize(first);
                ++m.badFaces;
                problem(lineNumber,
                        "unreadable face reference \"" + std::string(word.substr(0, 32)) + "\"");
                return;
            }
            m.corners.push_back(corner);
        }
        const uint32_t count = uint32_t(m.corners.size()) - first;
        if (count < 3) {
            m.corners.resize(first);
            ++m.badFaces;
            problem(lineNumber, "face of " + std::to_string(count) + " corners");
            return;
        }
        mPending.push_back({first, count, lineNumber});
    }

    template <size_t N>
    static bool good(const std::vector<std::array<float, N>>& table, uint32_t i) {
        // Testing one component is enough, as badElement() fills the whole entry.
        return i < table.size() && !std::isnan(table[i][0]);
    }

    // Faces may name entries listed after them, so they are checked against the whole file.
    void keepGoodFaces() {
        std::vector<MRObjCorner> kept;
        kept.reserve(m.corners.size());
        for (const PendingFace& f : mPending) {
            const char* bad = nullptr;
            // Stops at the first bad corner, so a face is counted and reported once.
            for (uint32_t i = f.first; i < f.first + f.count && !bad; ++i) {
                const MRObjCorner& c = m.corners[i];
                if (!good(m.vertices, c.v))
                    bad = "vertex";
                else if (c.vt != kMRObjNone && !good(m.texCoords, c.vt))
                    bad = "texture coordinate";
                else if (c.vn != kMRObjNone && !good(m.normals, c.vn))
                    bad = "normal";
            }
            if (bad) {
                ++m.badFaces;
                problem(f.line, std::string("face names a missing or unreadable ") + bad);
                continue;
            }
            // `first` is renumbered for the compacted list: if a dropped triangle came before this
            // face, its 3 becomes 0.
            m.faces.push_back({uint32_t(kept.size()), f.count});
            kept.insert(kept.end(), m.corners.begin() + f.first,
                        m.corners.begin() + f.first + f.count);
        }
        // The new faces index `kept`, so it has to replace the old list.
        m.corners = std::move(kept);
    }

    MRObjModel m;
    std::vector<PendingFace> mPending;
};

}  // namespace

MRObjModel MRReadObj(std::string_view text) {
    return Reader().read(text);
}
