#include "recorder/app/KPSound.h"

namespace mirelo::recorder {

std::unique_ptr<KPSoundRecorder> makeSoundRecorder(KPSoundSource, const std::string&,
                                                   std::string* why) {
    if (why) *why = "Sound recording is not available in this build of kapto.";
    return nullptr;
}

bool systemSoundAvailable() {
    return false;
}

}  // namespace mirelo::recorder
