// Writes the placeholder movie the editor opens in place of a movie whose media are gone:
// an empty movie (no tracks, duration 0) at the default time scale.
#include <cstdio>

#include "platform/media/Movie.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    mirelo::media::Movie empty(mirelo::media::Movie::kDefaultTimeScale);
    mirelo::media::MediaError error = empty.writeReference(argv[1]);
    if (error != mirelo::media::MediaError::None) {
        std::fprintf(stderr, "%s: %s\n", argv[1], mirelo::media::describe(error));
        return 1;
    }
    return 0;
}
