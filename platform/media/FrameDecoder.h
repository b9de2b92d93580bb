#pragma once
// Decodes the pictures of a Movie into caller's frame buffers.
//
// drawFrame(t) draws the frame a player shows at movie time t: the last frame whose time is at
// or before t (a time before the first frame gives the first frame, a time past the end the
// last one). Going forward from the previous call decodes on without seeking, so playback costs
// one decode per new frame; going back or far ahead seeks to the key frame before the target.
//
// A big picture's conversion to 32-bit pixels is cut into bands of rows converted side by side
// on threads the process shares, straight into the caller's buffer. The pixels are the same
// as one conversion of the whole would make.
//
// Thread rule: a decoder's calls are serialised, so one thread may position a decoder ahead
// (prepareAt) while another draws from it later; they then take turns. Work side by side
// (thumbnails) opens a decoder of its own on a copy of the Movie.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/MediaTypes.h"
#include "platform/media/Movie.h"
#include "platform/media/PlanarPicture.h"

namespace mirelo::media {

// Work a read-ahead does on the picture it has drawn, on its own thread, for the draw that will
// be given that picture (FrameDecoder::readAhead): what the caller would otherwise do to it
// on the drawing thread. run() gets the whole box's pixels, rows box.width x 4 bytes apart,
// and whether the frame is opaque; it is not run on a picture read ahead as planes. What it
// keeps is handed, done, to the drawFrame() given the picture.
class PictureWork {
  public:
    virtual ~PictureWork() = default;
    virtual void run(const FrameBuffer& picture, const Box& box, bool opaque) = 0;
};

class FrameDecoder {
  public:
    // Where the codecs get their threads: from the budget the process shares among its open
    // decoders (DecoderThreads.h), or none, decoding on the caller's thread alone (work run
    // side by side with much like it, such as thumbnails).
    enum class Threads { Shared, Single };

    // Keeps a copy of the movie's description; later edits of `movie` are not seen.
    explicit FrameDecoder(const Movie& movie, Threads threads = Threads::Shared);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // A number no other decoder of the process has had, never 0: unlike its address, it is
    // not taken again by a decoder made after this one is gone.
    uint64_t serial() const { return mSerial; }

    // Scales the frame at timeValue (movie units) into box of buffer, with the movie's sample
    // aspect ratio and rotation applied; pixels outside the box are left alone and the box is
    // clipped to the buffer. Alpha comes from the media, 255 where it has none. NoPicture when the
    // movie has no picture at that time (a gap, a sound-only movie): the buffer is then untouched.
    //
    // With `planes`, a frame of 8-bit planar Y, Cb, Cr (no alpha, no rotation, the box inside
    // the buffer) is written there instead, scaled to the box, with its colour tags; the buffer
    // is then untouched and lastFrameInPlanes() is true. Other frames go into the buffer.
    // YUV frames are converted to RGB with the matrix and range their tags name.
    //
    // With `work`: set to the work a read-ahead did on the picture this call was given (see
    // readAhead), null for a picture drawn here or read ahead without work. A picture read
    // ahead that fills the buffer row for row goes in by exchanging storages when the buffer
    // offers its own (FrameBuffer::storage): buffer.storage then holds it, at another address.
    MediaError drawFrame(int64_t timeValue, const FrameBuffer& buffer, const Box& box,
                         PlanarPicture* planes = nullptr,
                         std::shared_ptr<PictureWork>* work = nullptr);

    // How a later drawFrame() will be called, for readAhead(): the size and byte order of its
    // buffer, the box, and whether it will offer planes.
    struct DrawShape {
        int bufferWidth = 0, bufferHeight = 0;
        PixelFormat format = PixelFormat::ARGB;
        Box box;
        bool planes = false;
    };

    // A number that changes with every call that uses the decoder (drawing, positioning,
    // stepping, reading ahead): a read-ahead asked for with it is dropped once another call
    // came first. Safe from any thread.
    uint64_t useCount() const;

    // Decodes the frame shown at timeValue and draws it as drawFrame(timeValue, a buffer of
    // `shape`) would, into a picture the decoder keeps, never into a caller's buffer. The
    // drawFrame() that then asks for that very frame (not just that time) with the same box,
    // byte order and offer of planes is given the picture kept, a copy of what it would have
    // drawn itself; any other call goes on as if nothing had been read ahead. Meant to run on
    // another thread while the caller draws the last frame: playback reads the next tick's
    // frame ahead. Nothing is done when `ticket` (a useCount() taken before) is no longer the
    // decoder's, as another call came in meanwhile. With `work`, the work is run on the
    // picture once drawn (or on the one read ahead already, when it is that frame), and is
    // handed with the picture to the drawFrame() given it.
    MediaError readAhead(uint64_t ticket, int64_t timeValue, const DrawShape& shape,
                         std::shared_ptr<PictureWork> work = nullptr);

    // Opens the file of the frame at timeValue and positions the decoder on that frame, as
    // drawFrame would, without drawing it: a drawFrame at or a little after timeValue then
    // decodes on from there. Done ahead of time (a clip about to start), off the drawing thread.
    MediaError prepareAt(int64_t timeValue);

    // Whether the last frame drawn went into the planes rather than the buffer. This and the
    // two below are read by the thread that drew, after drawFrame().
    bool lastFrameInPlanes() const;

    // Whether the last frame drawn had no alpha of its own, so every pixel it wrote is opaque.
    bool lastFrameOpaque() const;

    // The movie time up to which the frame of the last successful drawFrame() shows: the next
    // frame's start, the end of its segment, or none when not known cheaply. A player draws
    // again only once its clock reaches it.
    std::optional<int64_t> lastFrameEnd() const;

    // Start times (movie units) of the frame shown at timeValue and of its neighbours in
    // presentation order, for stepping a frame at a time. `next` is the next frame's start, or
    // the movie's end after its last frame; none at the end. `previous` is none at the first
    // frame. A gap counts as one frame; a movie without picture has no frames (NoPicture).
    struct FrameNeighbours {
        int64_t current = 0;
        std::optional<int64_t> previous;
        std::optional<int64_t> next;
    };
    MediaError frameNeighbours(int64_t timeValue, FrameNeighbours& out);

    // Counters that show how the decoder got its frames (tests and benchmarks read them).
    struct Stats {
        int64_t seeks = 0;             // demuxer seeks, the first positioning included
        int64_t framesDecoded = 0;     // frames out of the codec
        int64_t framesDrawn = 0;       // frames scaled into a buffer
        int64_t framesSliced = 0;      // of those, converted in bands side by side
        int64_t framesReadAhead = 0;   // drawn by readAhead() (counted in framesDrawn too)
        int64_t framesTakenAhead = 0;  // drawFrame() calls given a picture read ahead
        int64_t framesHandedOver = 0;  // of those, given it by exchanging storages (no copy)
    };
    Stats stats() const;

  private:
    MediaError frameNeighboursLocked(int64_t timeValue, FrameNeighbours& out);

    struct Impl;
    std::unique_ptr<Impl> mImpl;
    uint64_t mSerial;
};

}  // namespace mirelo::media
