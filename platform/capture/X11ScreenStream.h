#pragma once
// The screen stream of an X11 display's root window. It runs on a private X connection that
// belongs to its own thread: DAMAGE says what changed (the damage is taken away before the
// picture is read, so a change during the read is seen again), MIT-SHM reads the changed parts
// (plain GetImage where shared memory is missing), XFIXES gives the pointer's picture and
// place, drawn into the picture when asked for; where the pointer was and where it is now
// count as changed when it moves.

#include "platform/capture/ScreenStream.h"

#include <memory>
#include <string>

namespace mirelo::capture {

class X11ScreenStream final : public ScreenStream {
  public:
    // Opens the display (`displayName`, or $DISPLAY when null) and checks that it can be
    // recorded. Nothing, with a message for the user in `error`, when there is no display,
    // the server lacks DAMAGE or XFIXES, or its pixels are of a kind the stream cannot read.
    static std::unique_ptr<X11ScreenStream> open(const ScreenStreamOptions& options,
                                                 std::string* error = nullptr,
                                                 const char* displayName = nullptr);
    ~X11ScreenStream() override;

    int screenWidth() const;
    int screenHeight() const;
    int outputWidth() const override;
    int outputHeight() const override;
    // Whether the picture travels through shared memory (else through the X connection).
    bool usesSharedMemory() const;

    bool start(UpdateHandler onUpdate, FailureHandler onFailure,
               std::string* error = nullptr) override;
    void stop() override;

    struct Impl;

  private:
    explicit X11ScreenStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace mirelo::capture
