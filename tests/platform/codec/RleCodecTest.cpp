// The codec on its own: round trips, hand-built chunks for the decoder's edge cases, and the
// promise that a refused chunk leaves the picture untouched.
#include "platform/codec/RleCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace mirelo::codec;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture that owns its pixels, four bytes to a unit and no padding between rows. The view from
// image() points into the vector, so it is good only while the Picture lives and its vector is not
// resized.
struct Picture {
    int width, height;
    Bytes pixels;
    Picture(int w, int h, std::uint8_t fill = 0) : width(w), height(h), pixels(4 * w * h, fill) {}
    RleImage image() { return {pixels.data(), width, height, 4 * width}; }
    // Stores the most significant byte first whatever the machine's own order, the same order
    // unit() gives for chunk data: 0xFFFF0000 becomes FF FF 00 00.
    void set(int x, int y, std::uint32_t argb) {
        std::uint8_t* p = &pixels[4 * (y * width + x)];
        p[0] = argb >> 24, p[1] = argb >> 16, p[2] = argb >> 8, p[3] = argb;
    }
};

Bytes unit(std::uint32_t argb) {
    return {std::uint8_t(argb >> 24), std::uint8_t(argb >> 16), std::uint8_t(argb >> 8),
            std::uint8_t(argb)};
}

// A chunk around the given line bytes, with a correct size field.
Bytes chunk(const Bytes& body, std::uint16_t header = 0) {
    // Six bytes come before the lines: a big-endian 32-bit size that counts the whole chunk,
    // itself included, and a 16-bit header. A body of two bytes therefore gives a size of 8. With
    // header 8 the body must begin with the eight bytes that describe a band of rows.
    Bytes out(6 + body.size());
    out[4] = std::uint8_t(header >> 8);
    out[5] = std::uint8_t(header);
    std::copy(body.begin(), body.end(), out.begin() + 6);
    const auto n = static_cast<std::uint32_t>(out.size());
    out[0] = n >> 24, out[1] = n >> 16, out[2] = n >> 8, out[3] = n;
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void fillNoise(Picture& p, unsigned seed) {
    // The fixed seed makes a failing picture come back the same on the next run.
    std::mt19937 rng(seed);
    for (auto& b : p.pixels) b = static_cast<std::uint8_t>(rng());
}

// Random runs of random lengths: exercises every boundary of literal and repeat codes.
void fillRuns(Picture& p, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> len(1, 300);
    for (int y = 0; y < p.height; ++y) {
        int x = 0;
        while (x < p.width) {
            // The first draw only decides: a third of the lengths from 1 to 300 divide by 3 and
            // give a single unit, otherwise a second draw sets the length. Singles next to each
            // other make literals, long runs go past the 128 units one repeat code can hold, and
            // the minimum keeps the run inside its row.
            const int n = std::min(len(rng) % 3 == 0 ? 1 : len(rng), p.width - x);
            const std::uint32_t v = rng();
            for (int i = 0; i < n; ++i) p.set(x + i, y, v);
            x += n;
        }
    }
}

}  // namespace

// The widths sit on both sides of the code limits. A count is one signed byte, so a literal holds
// at most 127 units and a repeat at most 128; noise 128 wide and a flat row 129 wide each need
// more than one code.
TEST(RleCodec, RoundTripsPicturesOfEveryShape) {
    struct Case {
        const char* name;
        int width, height;
        int kind;  // 0 flat, 1 noise, 2 runs
    } cases[] = {
        {"flat", 64, 16, 0},        {"noise", 64, 16, 1},       {"runs", 700, 20, 2},
        {"one unit", 1, 1, 1},      {"one row", 1000, 1, 2},    {"one column", 1, 300, 1},
        {"literal 127", 127, 2, 1}, {"literal 128", 128, 2, 1}, {"repeat 128", 128, 2, 0},
        {"repeat 129", 129, 2, 0},  {"odd width", 455, 9, 2},   {"wide flat", 5000, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture src(c.width, c.height, 0x5A);
        if (c.kind == 1) fillNoise(src, 7);
        if (c.kind == 2) fillRuns(src, 11);
        Bytes data;
        ASSERT_TRUE(rleEncode(src.image(), data));
        EXPECT_LE(data.size(), rleMaxEncodedSize(c.width, c.height));
        // Filled with a value other than the flat source's 0x5A, so a unit the decoder failed to
        // write shows up in the comparison.
        Picture dst(c.width, c.height, 0xEE);
        ASSERT_EQ(rleDecode(data.data(), data.size(), dst.image(), RleCoverage::WholePicture),
                  RleStatus::Ok);
        EXPECT_EQ(dst.pixels, src.pixels);
    }
}

TEST(RleCodec, EncodesTheWorkedExampleByteForByte) {
    // 4 x 2: four red; black, green, blue, blue.
    Picture p(4, 2);
    for (int x = 0; x < 4; ++x) p.set(x, 0, 0xFFFF0000);
    p.set(0, 1, 0xFF000000), p.set(1, 1, 0xFF00FF00), p.set(2, 1, 0xFF0000FF),
        p.set(3, 1, 0xFF0000FF);
    Bytes data;
    ASSERT_TRUE(rleEncode(p.image(), data));
    // The size 0x1E is 30 bytes and the header is 0, so the lines start at the top row. Row 0 is
    // 01 (skip nothing), FC (-4: repeat the next unit four times), red, FF (end of line). Row 1 is
    // 01, 02 (two literal units), black, green, FE (-2: repeat twice), blue, FF. The last 00
    // closes the chunk.
    const Bytes expected = {0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x01, 0xFC, 0xFF, 0xFF,
                            0x00, 0x00, 0xFF, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                            0x00, 0xFF, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(data, expected);
}

TEST(RleCodec, SixteenBitPixelsTravelTwoToAUnitBytesUnchanged) {
    // Five pixels red, red, green, blue, white as little-endian 16-bit values in memory; the
    // row is padded to three units with a zero filler.
    const std::uint16_t row[] = {0x7C00, 0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000};
    Bytes mem(sizeof row);
    // Copies the values in the machine's own byte order, so the expected bytes below, 00 7C for
    // 0x7C00, hold on a little-endian machine.
    std::memcpy(mem.data(), row, sizeof row);
    Bytes data;
    ASSERT_TRUE(rleEncode(RleConstImage(mem.data(), unitsFor16BitPixels(5), 1, 12), data));
    // Runs are looked for among 4-byte units, not pixels. The two reds fill one unit and make no
    // repeat, so the row is a single literal of three units, filler included: 8 + 12 + 2 bytes is
    // the size 0x16.
    const Bytes expected = cat({{0, 0, 0, 0x16, 0, 0, 0x01, 0x03},
                                {0x00, 0x7C, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0, 0},
                                {0xFF, 0x00}});
    EXPECT_EQ(data, expected);
}

TEST(RleCodec, FollowsANegativeStrideForTopDownPictures) {
    Picture p(3, 4);
    fillNoise(p, 3);
    // The view starts at the last row, so the chunk holds the bottom row first.
    const RleConstImage bottomUp(p.pixels.data() + 4 * 3 * 3, 3, 4, -12);
    Bytes data;
    ASSERT_TRUE(rleEncode(bottomUp, data));
    // Decoded with an ordinary positive stride, so the picture comes out upside down: row 0 of q
    // is row 3 of p. The chunk itself records no direction.
    Picture q(3, 4);
    ASSERT_EQ(rleDecode(data.data(), data.size(), q.image(), RleCoverage::WholePicture),
              RleStatus::Ok);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(&q.pixels[12 * y], &p.pixels[12 * (3 - y)], 12)) << y;
}

TEST(RleCodec, RefusesPicturesItCannotEncode) {
    // Starts with bytes in it, so the check after the first refusal shows that a failed encode
    // empties the output and leaves no old data to be taken for a chunk.
    Bytes data{1, 2, 3};
    Picture p(4, 4);
    EXPECT_FALSE(rleEncode(RleConstImage(p.pixels.data(), 0, 4, 16), data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(rleEncode(RleConstImage(p.pixels.data(), 4, 0, 16), data));
    EXPECT_FALSE(rleEncode(RleConstImage(p.pixels.data(), 4, 4, 8), data));  // stride < row
    EXPECT_FALSE(rleEncode(RleConstImage(nullptr, 4, 4, 16), data));
}

// Hand-built chunks, decoded over a known previous picture (every unit 0x11111111).
TEST(RleDecoder, HandBuiltChunks) {
    // A line opens with a skip byte holding one more than the units to leave alone, so 01 skips
    // none. Signed codes follow: n above 0 is n literal units, -n repeats one unit n times, 00 is
    // followed by another skip byte, and FF ends the line. A 00 where a line's opening skip byte
    // belongs ends the frame.
    const Bytes red = unit(0xFFFF0000), green = unit(0xFF00FF00), blue = unit(0xFF0000FF);
    const std::uint32_t old = 0x11111111;
    struct Case {
        const char* name;
        int width, height;
        Bytes data;
        RleCoverage coverage;
        RleStatus status;
        // Units expected afterwards, row by row; empty: the picture is unchanged.
        std::vector<std::uint32_t> expect;
    };
    // A delta may leave units as they were. A whole picture has to write each unit, so skipped
    // units, a band short of the full height, a line ended early or a "no change" chunk is refused
    // with NotWholePicture.
    const auto D = RleCoverage::Delta;
    const auto W = RleCoverage::WholePicture;
    // 7F is the longest literal, since 80 already reads as -128, a repeat.
    Bytes lit127{0x01, 0x7F};
    for (int i = 0; i < 127; ++i) lit127.insert(lit127.end(), red.begin(), red.end());
    lit127.push_back(0xFF);
    std::vector<std::uint32_t> all127(127, 0xFFFF0000);
    std::vector<std::uint32_t> all128(128, 0xFF00FF00);
    // The skips add up across the codes: 01 skips 0, each FF skips 254 and 03 skips 2, so the blue
    // literal lands on unit 0 + 254 + 254 + 2 = 510.
    std::vector<std::uint32_t> chain(600, old);
    chain[510] = 0xFF0000FF;
    std::vector<std::uint32_t> skip254(300, old);
    // The opening skip byte is unsigned, unlike the codes after it: FF here means 254 units, not
    // the end of the line.
    skip254[254] = 0xFFFF0000;

    // Band bytes 0, 1, 0, 0, 0, 2, 0, 0 mean two rows from row 1; two rows from row 2 would pass
    // the end of a picture three high. The row end is exact: in two units, skip byte 03 just
    // reaches it and 04 goes past. A literal may not run on into the next row even though the rows
    // are adjacent in memory, and a skip byte of 00 after a 00 code would step back one unit,
    // which is refused too.
    const std::vector<Case> cases = {
        {"4-byte no change", 2, 1, {0, 0, 0, 4}, D, RleStatus::Ok, {}},
        {"7-byte no change", 2, 1, {0, 0, 0, 7, 0, 0, 0}, D, RleStatus::Ok, {}},
        {"no change is not a whole picture",
         2,
         1,
         {0, 0, 0, 7, 0, 0, 0},
         W,
         RleStatus::NotWholePicture,
         {}},
        {"8 bytes: one line, no trailing byte", 2, 1, chunk({0x01, 0xFF}), D, RleStatus::Ok, {}},
        {"repeat with trailing 00",
         2,
         1,
         chunk(cat({{0x01, 0xFE}, red, {0xFF, 0x00}})),
         W,
         RleStatus::Ok,
         {0xFFFF0000, 0xFFFF0000}},
        {"repeat without trailing 00",
         2,
         1,
         chunk(cat({{0x01, 0xFE}, red, {0xFF}})),
         W,
         RleStatus::Ok,
         {0xFFFF0000, 0xFFFF0000}},
        {"size field top bits set",
         2,
         1,
         [&] {
             // The field now reads 0xC000000D for 13 bytes and the chunk must still decode, so the
             // top two bits are not part of the size.
             Bytes b = chunk(cat({{0x01, 0xFE}, red, {0xFF}}));
             b[0] |= 0xC0;
             return b;
         }(),
         W,
         RleStatus::Ok,
         {0xFFFF0000, 0xFFFF0000}},
        {"band at the top",
         1,
         3,
         chunk(cat({{0, 0, 0, 0, 0, 1, 0, 0}, {0x01, 0x01}, green, {0xFF}}), 8),
         D,
         RleStatus::Ok,
         {0xFF00FF00, old, old}},
        {"band in the middle",
         1,
         3,
         chunk(cat({{0, 1, 0, 0, 0, 1, 0, 0}, {0x01, 0x01}, green, {0xFF}}), 8),
         D,
         RleStatus::Ok,
         {old, 0xFF00FF00, old}},
        {"band touching the bottom",
         1,
         3,
         chunk(
             cat({{0, 1, 0, 0, 0, 2, 0, 0}, {0x01, 0x01}, green, {0xFF, 0x01, 0x01}, blue, {0xFF}}),
             8),
         D,
         RleStatus::Ok,
         {old, 0xFF00FF00, 0xFF0000FF}},
        {"band beyond the bottom",
         1,
         3,
         chunk(cat({{0, 2, 0, 0, 0, 2, 0, 0}, {0x01, 0xFF, 0x01, 0xFF}}), 8),
         D,
         RleStatus::BandOutsidePicture,
         {}},
        {"band header cut short", 1, 3, chunk({0, 1, 0, 0}, 8), D, RleStatus::Truncated, {}},
        {"band is not a whole picture",
         1,
         3,
         chunk(cat({{0, 0, 0, 0, 0, 1, 0, 0}, {0x01, 0x01}, green, {0xFF}}), 8),
         W,
         RleStatus::NotWholePicture,
         {}},
        {"skip byte 255", 300, 1, chunk(cat({{0xFF, 0x01}, red, {0xFF}})), D, RleStatus::Ok,
         skip254},
        {"skip chain 00 FF 00 03", 600, 1,
         chunk(cat({{0x01, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x03, 0x01}, blue, {0xFF}})), D,
         RleStatus::Ok, chain},
        {"skip to exactly the row end", 2, 1, chunk({0x03, 0xFF}), D, RleStatus::Ok, {}},
        {"skip past the row end", 2, 1, chunk({0x04, 0xFF}), D, RleStatus::SkipPastRowEnd, {}},
        {"skip code past the row end",
         2,
         1,
         chunk({0x01, 0x00, 0x04, 0xFF}),
         D,
         RleStatus::SkipPastRowEnd,
         {}},
        {"backward skip code",
         2,
         1,
         chunk(cat({{0x02, 0x00, 0x00, 0x01}, red, {0xFF}})),
         D,
         RleStatus::SkipPastRowEnd,
         {}},
        {"skip in a whole picture",
         2,
         1,
         chunk(cat({{0x02, 0x01}, red, {0xFF}})),
         W,
         RleStatus::NotWholePicture,
         {}},
        {"literal 127", 127, 1, chunk(lit127), W, RleStatus::Ok, all127},
        {"repeat 128", 128, 1, chunk(cat({{0x01, 0x80}, green, {0xFF}})), W, RleStatus::Ok, all128},
        {"repeat 128 crossing the row end",
         127,
         1,
         chunk(cat({{0x01, 0x80}, green, {0xFF}})),
         D,
         RleStatus::RunPastRowEnd,
         {}},
        {"literal crossing the row end",
         1,
         2,
         chunk(cat({{0x01, 0x02}, red, green, {0xFF, 0x01, 0xFF}})),
         D,
         RleStatus::RunPastRowEnd,
         {}},
        {"line ended early, delta",
         3,
         1,
         chunk(cat({{0x01, 0x01}, red, {0xFF}})),
         D,
         RleStatus::Ok,
         {0xFFFF0000, old, old}},
        {"line ended early, whole",
         3,
         1,
         chunk(cat({{0x01, 0x01}, red, {0xFF}})),
         W,
         RleStatus::NotWholePicture,
         {}},
        {"data ends inside a pixel",
         2,
         1,
         chunk({0x01, 0xFE, 0xFF, 0xFF}),
         D,
         RleStatus::Truncated,
         {}},
        {"data ends inside a literal",
         2,
         1,
         chunk(cat({{0x01, 0x02}, red, {0xFF}})),
         D,
         RleStatus::Truncated,
         {}},
        {"data ends before the end of line",
         2,
         1,
         chunk(cat({{0x01, 0xFE}, red})),
         D,
         RleStatus::Truncated,
         {}},
        {"second line missing",
         1,
         2,
         chunk(cat({{0x01, 0x01}, red, {0xFF}})),
         D,
         RleStatus::Truncated,
         {}},
        {"frame ends before the last line",
         1,
         2,
         chunk(cat({{0x01, 0x01}, red, {0xFF, 0x00}})),
         D,
         RleStatus::FrameEndsEarly,
         {}},
        {"size field beyond the data",
         2,
         1,
         [&] {
             // The field claims 14 bytes where 13 are given; the decoder must refuse before it
             // reads past the buffer.
             Bytes b = chunk(cat({{0x01, 0xFE}, red, {0xFF}}));
             b[3] += 1;
             return b;
         }(),
         D,
         RleStatus::Truncated,
         {}},
        {"size field shorter than the lines",
         2,
         1,
         [&] {
             // The field says 11, which ends the chunk one byte short of the red unit. The other
             // bytes are in the buffer, but the decoder must stop at the smaller size.
             Bytes b = chunk(cat({{0x01, 0xFE}, red, {0xFF}}));
             b[3] -= 2;
             return b;
         }(),
         D,
         RleStatus::Truncated,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p(c.width, c.height);
        // All four bytes of the old value are 0x11, so the copy gives the same unit on any
        // machine.
        for (int i = 0; i < c.width * c.height; ++i) std::memcpy(&p.pixels[4 * i], &old, 4);
        const Bytes before = p.pixels;
        EXPECT_EQ(rleDecode(c.data.data(), c.data.size(), p.image(), c.coverage), c.status);
        if (c.expect.empty()) {
            // Refused chunks come here as well as those that change nothing. In "second line
            // missing" the first line is good and would paint a red unit, so this holds only if
            // nothing of a chunk stays in the picture once a later part proves bad.
            EXPECT_EQ(p.pixels, before);
        } else {
            // Stops the case here if the table has too few units, as the loops below index it by
            // the picture's size.
            ASSERT_EQ(c.expect.size(), std::size_t(c.width * c.height));
            Picture want(c.width, c.height);
            for (int i = 0; i < c.width * c.height; ++i)
                want.set(i % c.width, i / c.width, c.expect[i]);
            // The expectation for untouched units is the old value in memory order.
            for (int i = 0; i < c.width * c.height; ++i)
                if (c.expect[i] == old) std::memcpy(&want.pixels[4 * i], &old, 4);
            EXPECT_EQ(p.pixels, want.pixels);
        }
    }
}

TEST(RleDecoder, WorkedDeltaExampleOverTheKeyFrame) {
    Picture p(4, 2);
    const Bytes key = {0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x01, 0xFC, 0xFF, 0xFF,
                       0x00, 0x00, 0xFF, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                       0x00, 0xFF, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    // Header 8 announces a band: one row from row 1. In it 03 skips two units, 01 brings one
    // literal, red, and FF ends the line, so only the third unit of the lower row turns from blue
    // to red.
    const Bytes delta = {0x00, 0x00, 0x00, 0x16, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x01, 0x00, 0x00, 0x03, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00};
    // The key frame has to come first: the delta carries one unit and takes the other seven from
    // what is already in the picture.
    ASSERT_EQ(rleDecode(key.data(), key.size(), p.image(), RleCoverage::WholePicture),
              RleStatus::Ok);
    ASSERT_EQ(rleDecode(delta.data(), delta.size(), p.image(), RleCoverage::Delta), RleStatus::Ok);
    Picture want(4, 2);
    for (int x = 0; x < 4; ++x) want.set(x, 0, 0xFFFF0000);
    want.set(0, 1, 0xFF000000), want.set(1, 1, 0xFF00FF00), want.set(2, 1, 0xFFFF0000),
        want.set(3, 1, 0xFF0000FF);
    EXPECT_EQ(p.pixels, want.pixels);
}

TEST(RleDecoder, RefusesBadDestinations) {
    // A valid chunk of one empty line, so the refusals below come from the destination alone: no
    // width, a stride of 4 under a row of 8 bytes, and no pixels.
    const Bytes data = chunk({0x01, 0xFF});
    Bytes mem(16);
    EXPECT_EQ(rleDecode(data.data(), data.size(), {mem.data(), 0, 1, 4}, RleCoverage::Delta),
              RleStatus::BadPicture);
    EXPECT_EQ(rleDecode(data.data(), data.size(), {mem.data(), 2, 2, 4}, RleCoverage::Delta),
              RleStatus::BadPicture);
    EXPECT_EQ(rleDecode(data.data(), data.size(), {nullptr, 1, 1, 4}, RleCoverage::Delta),
              RleStatus::BadPicture);
    // Missing data counts as "no change" for a delta, whatever size is passed with it, and is not
    // an error.
    EXPECT_EQ(rleDecode(nullptr, 100, {mem.data(), 1, 1, 4}, RleCoverage::Delta), RleStatus::Ok);
}
