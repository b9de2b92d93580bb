// A bundle's small files as the player and the editor read them: the in/out pair "io%i", its
// slot companion "io%i_k", the selected pair "sg" and the index "CC", each cut from the input.
// Whatever reads must stay in range, and a pair read and written back reads the same again.
#include "recorder/bundle/KapBundle.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace mirelo::kap;
namespace fs = std::filesystem;

namespace {

// A private folder for the whole run, in memory where the system has it.
const std::string& bundleFolder() {
    static const std::string path = [] {
        const std::string bundle = fuzzing::privateFolder("kap") + "/Movie.kap";
        fs::create_directory(bundle);
        return bundle;
    }();
    return path;
}

void put(const KapBundle& bundle, const std::string& name, std::string_view bytes) {
    std::ofstream(bundle.filePath(name), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

bool inRange(double point) {
    return point == -1 || (std::isfinite(point) && point >= 0);
}

}  // namespace

// Input: a pair number byte, then the four files' bytes separated by 0xff bytes (pair, slots,
// selection, index); a missing part leaves its file out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = [] {
        fuzzing::quietLog();
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const int i = 1 + data[0] % kMaxPairs;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    const KapBundle bundle(bundleFolder());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bundle.path(), ec))
        fs::remove(entry.path(), ec);
    const std::string names[] = {KapBundle::pairFileName(i), KapBundle::pairSlotsFileName(i), "sg",
                                 "CC"};
    for (const std::string& name : names) {
        const size_t cut = rest.find('\xff');
        put(bundle, name, rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }

    const int selected = bundle.selectedPair();
    if (selected < 1 || selected > kMaxPairs) std::abort();
    const int highest = bundle.highestPair();
    if (highest != i) std::abort();  // exactly one pair file was written

    const auto pair = bundle.readPair(i);
    if (pair) {
        if (!inRange(pair->inPoint) || !inRange(pair->outPoint)) std::abort();
        if (!bundle.writePair(i, *pair)) std::abort();
        const auto again = bundle.readPair(i);
        if (!again || !(*again == *pair)) std::abort();
    }
    const auto slots = bundle.readPairSlots(i);
    if (slots && (slots->inSlot < -1 || slots->outSlot < -1)) std::abort();

    const auto index = bundle.readIndex();
    if (index) {
        const auto resolved = bundle.resolvePair(i, *index);
        if (resolved.has_value() != pair.has_value()) std::abort();
        if (resolved && (!inRange(resolved->inPoint) || !inRange(resolved->outPoint))) std::abort();
    }
    return 0;
}
