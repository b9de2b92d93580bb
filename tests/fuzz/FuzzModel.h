#pragma once
// For the fuzz targets that drive the model: set up once per run, the log kept quiet and plain
// preferences installed, as the model reads them. Returns those preferences.

#include "model/MRServices.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzzing {

inline MRPlainPrefs& setUpModel() {
    static MRPlainPrefs prefs;
    static const bool ready = [] {
        quietLog();
        MRServices::setPrefs(&prefs);
        return true;
    }();
    (void)ready;
    return prefs;
}

}  // namespace fuzzing
