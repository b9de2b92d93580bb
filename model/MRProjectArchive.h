#pragma once
// Whole archives of the composition: the project archive (the tracks array, the "data" file of a
// project bundle), the one-clip archive through which the editing windows copy, split and
// duplicate clips (in memory), and animation presets (an array of keyframes).
//
// Reading runs in two stages (see MRArchiveRecords.h): the stream is read whole into records
// first, and only when that succeeded are clips and keyframes made, reference ids registered,
// preferences set, movies opened, alerts shown and titles rendered again. A stream that fails
// anywhere gives no object, a log line, and changes nothing. Reading never writes a file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"

namespace MRProjectArchive {

// --- one clip ---

std::vector<uint8_t> archiveClip(const MRClip& clip);
// Always read as the current writer's version (3.24), whatever project was opened last; on
// success the governing version is 3.24 afterwards. Null (logged) for a stream that fails.
MRClip::ClipPtr unarchiveClip(std::span<const uint8_t> data);

// --- animation presets ---

std::vector<uint8_t> archiveKeyframes(const MRClip::KeyframeList& keyframes);
// Read as version 3.24, like the one-clip archive, but the governing version is left as it is
// (a preset belongs to no project). nullopt (logged) for a stream that fails.
std::optional<MRClip::KeyframeList> unarchiveKeyframes(std::span<const uint8_t> data);
bool writeKeyframesFile(const MRClip::KeyframeList& keyframes, const std::string& path);
std::optional<MRClip::KeyframeList> readKeyframesFile(const std::string& path);

// --- the project archive ---

// The tracks array, each track stamped with the preferences' frame size and rate.
std::vector<uint8_t> archiveTracks(const MRTracksArray& tracks);
// Reads the tracks array. On success the preferences hold the last track's version as the
// governing version and the stored frame size and rate, every reference id is registered,
// screen-movie clips whose bundle stays missing are dropped, each track is finished as a new
// track of its type, and the clips whose thumbnails were not stored have them made again.
// The media, masks and titles the archive names are looked for in the bundle `project` (its
// "src", "tl" and "mk", wherever the archive was written), which is the one being opened;
// without it, in the preferences' project.
std::optional<MRTracksArray> unarchiveTracks(std::span<const uint8_t> data);
std::optional<MRTracksArray> unarchiveTracks(std::span<const uint8_t> data,
                                             const std::string& project);
// Written through a temporary file renamed into place; false (logged) on failure, with the
// system's reason in `reason`.
bool writeProjectFile(const MRTracksArray& tracks, const std::string& path,
                      std::string* reason = nullptr);
// nullopt when the file is missing or cannot be read (logged).
std::optional<MRTracksArray> readProjectFile(const std::string& path);
std::optional<MRTracksArray> readProjectFile(const std::string& path, const std::string& project);

}  // namespace MRProjectArchive
