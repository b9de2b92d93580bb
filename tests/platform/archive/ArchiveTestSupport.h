#pragma once
// Helpers shared by the archive tests: hex fixtures and fixture files.

#include "platform/archive/Unarchiver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace archive_test {

// "04 0B 73..." -> bytes. Anything that is not a hex digit separates bytes.
inline std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    int nibbles = 0, value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        value =
            value * 16 +
            (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (++nibbles == 2) {
            out.push_back(static_cast<uint8_t>(value));
            nibbles = value = 0;
        }
    }
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The little-endian header every writer output starts with.
inline const std::string kHeader = "04 0B 73 74 72 65 61 6D 74 79 70 65 64 81 E8 03";

inline std::string fixturePath(const std::string& name) {
    return std::string(MIRELO_TEST_SOURCE_DIR) + "/fixtures/typedstream/" + name;
}

inline std::vector<uint8_t> fixture(const std::string& name) {
    auto bytes = mirelo::archive::readFile(fixturePath(name));
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(std::vector<uint8_t>{});
}

}  // namespace archive_test
