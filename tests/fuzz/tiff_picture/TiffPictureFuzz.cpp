// TIFF pictures from outside: the thumbnails a project archive carries (decoded from memory)
// and the picture files of stills and masks (decoded from a file by the media layer). Whatever
// decodes must come out with sides within the limits asked for and every pixel in its buffer.
#include "model/MRClip.h"
#include "model/MRServices.h"
#include "platform/media/FrameDecoder.h"
#include "platform/media/Movie.h"
#include "platform/media/PictureData.h"
#include "tests/fuzz/FuzzModel.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kThumbnailSide = 4096;  // what the archive reader allows

const std::string& pictureFile() {
    static const std::string path = fuzzing::privateFolder("tiff") + "/picture.tiff";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::setUpModel();

    mirelo::media::DecodedPicture picture;
    if (mirelo::media::decodeTiffData({data, size}, kThumbnailSide, picture)) {
        if (picture.width < 1 || picture.height < 1 || picture.width > kThumbnailSide ||
            picture.height > kThumbnailSide)
            std::abort();
        if (picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4) std::abort();
    }

    std::ofstream(pictureFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    // The picture drawn into a buffer with a guard band around it: no byte outside the box may
    // change, in either pixel format (the converter is not instrumented, so a stray write
    // would otherwise only show much later).
    mirelo::media::Movie movie;
    if (mirelo::media::Movie::open(pictureFile(), movie) == mirelo::media::MediaError::None) {
        const int w = movie.naturalWidth(), h = movie.naturalHeight();
        if (w > 0 && h > 0 && w <= 2048 && h <= 2048) {
            for (auto format :
                 {mirelo::media::PixelFormat::RGBA, mirelo::media::PixelFormat::ARGB}) {
                constexpr size_t kGuard = 4096;
                const int rowBytes = w * 4 + 12;  // rows padded, as the still buffers are
                std::vector<uint8_t> bytes(kGuard * 2 + size_t(rowBytes) * h, 0xA5);
                uint8_t* pixels = bytes.data() + kGuard;
                for (int y = 0; y < h; ++y) std::fill_n(pixels + size_t(y) * rowBytes, w * 4, 0);
                mirelo::media::FrameDecoder decoder(movie);
                (void)decoder.drawFrame(0, {pixels, w, h, rowBytes, format}, {0, 0, w, h});
                for (size_t i = 0; i < kGuard; ++i)
                    if (bytes[i] != 0xA5 || bytes[bytes.size() - 1 - i] != 0xA5) std::abort();
                for (int y = 0; y < h; ++y)
                    for (int x = w * 4; x < rowBytes; ++x)
                        if (pixels[size_t(y) * rowBytes + x] != 0xA5) {
                            std::fprintf(
                                stderr, "%dx%d %s: row %d written at byte %d of %d\n", w, h,
                                format == mirelo::media::PixelFormat::RGBA ? "RGBA" : "ARGB", y, x,
                                rowBytes);
                            std::abort();
                        }
            }
        }
    }
    const MRClip::ClipPtr clip = MRClip::init();
    if (clip->openStillImageFromFile(pictureFile())) {
        const QImage still = clip->stillImageBitmapRep();
        if (still.isNull() || still.width() < 1 || still.height() < 1) std::abort();
        // Touch the last pixel: the whole picture is in the buffer.
        (void)still.pixel(still.width() - 1, still.height() - 1);
    }
    return 0;
}
