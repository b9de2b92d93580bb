#pragma once
// A track of the composition. Its model (clips, the overlap rule, the ripple, its frame
// buffers, its archive record) is built on top of this declaration; what the canvas needs of
// it is the playback interface.

#include "model/MRPlaybackTrack.h"

class MRTrack : public MRPlaybackTrack {};
