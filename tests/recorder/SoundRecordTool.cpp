// Records one input until it is killed: lets the tests cut a recording short the hard way.
//   sound_record_tool <path> <device name>
// Prints "recording" once the sound runs, then waits for its end.

#include <unistd.h>

#include <cstdio>

#include "recorder/AudioRecord.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <path> <device name>\n", argv[0]);
        return 2;
    }
    mirelo::AudioRecord record(argv[1]);
    record.setAudioDevice(argv[2]);
    if (!record.start()) return 1;
    std::puts("recording");
    std::fflush(stdout);
    for (;;) pause();
}
