#pragma once
// The journal of a recording in the cache folder: from the moment Record is pressed until the
// recording is saved or thrown away, it says that the cache holds a recording of the user's,
// and in the bundle modes it keeps what the index needs (each image's rectangle, each slot's
// key, the time the recording reached) as the recording goes. A recorder that is killed thus
// leaves a recording that the next start can still save.
//
// The file is append-only: a header, then records, each with its length and a checksum. A
// record that the end of the process cut short, and anything after it, is left out when the
// journal is read back, so a kill at any moment leaves a readable prefix.
//
// The recorder that owns a journal holds a lock on it for its whole life; a second recorder
// started beside it leaves it alone. The lock ends with the process, however it ends.

#include "recorder/KPCaptureEngine.h"
#include "recorder/bundle/KapIndex.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mirelo::recorder {

// What a journal says of its recording as a whole.
struct KPJournalHeader {
    KPCaptureMode mode = KPCaptureMode::Updates;
    float fps = 25;  // slots a second
};

// A recording as its journal kept it.
struct KPJournaledRecording {
    KPJournalHeader header;
    // The bundle modes: the tables up to the last whole record, the slots running on to the
    // time reached, that time as the recording's length. Images whose files are missing from
    // the cache are left out, with the slots that would show them.
    kap::KapIndex index;
};

class KPRecordingJournal {
  public:
    static constexpr char kFileName[] = "Recording.journal";

    // Starts the journal of a new recording in `folder`, replacing one no recorder holds.
    // Nothing, with a message for the user, when another recorder holds it (it records into
    // the same folder) or the file cannot be written.
    static std::unique_ptr<KPRecordingJournal> create(const std::string& folder,
                                                      const KPJournalHeader& header,
                                                      std::string* error = nullptr);
    // Takes over the journal a recorder left in `folder` (killed, or quit without a word).
    // Nothing when there is none, or another recorder holds it.
    static std::unique_ptr<KPRecordingJournal> adopt(const std::string& folder);

    ~KPRecordingJournal();  // lets go of the lock; the file stays
    KPRecordingJournal(const KPRecordingJournal&) = delete;
    KPRecordingJournal& operator=(const KPRecordingJournal&) = delete;

    // What the recording's tables gained since the last call, and the time reached. On the
    // thread that builds the tables. False when the journal could not be written.
    bool record(const kap::KapIndex& index, double seconds);
    // The time the recording reached (a recording whose screen does not change). Any thread.
    bool recordTime(double seconds);

    // Reads the journal back, as it stands in its file.
    std::optional<KPJournaledRecording> read(std::string* error = nullptr) const;

    // The recording was saved or thrown away: the journal goes.
    void discard();

    const std::string& path() const { return mPath; }

  private:
    KPRecordingJournal(std::string path, int fd) : mPath(std::move(path)), mFd(fd) {}
    bool append(const std::string& bytes);

    std::string mPath;
    int mFd = -1;
    std::mutex mMutex;  // the records written from the recording's two threads
    std::uint32_t mImagesWritten = 0;
    std::uint32_t mSlotsWritten = 0;
};

}  // namespace mirelo::recorder
