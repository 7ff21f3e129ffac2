#pragma once
// A processed watch-folder input whose writer nothing here can see (another user's writer
// older than the watch, one behind a share or a FUSE mount: core/files/OpenForWriting.h) is
// not unlinked after its job: a writer that only paused would go on writing into a file with
// no name. It is held instead, for the hold time (a setting of the watch folder), where the
// writer's later writes still land:
// - set aside under a private name in its folder, ".<name>.kelvHold<until><size><time><inode>
//   <token>" (the end of the hold in ms since 1970, and the size, modification time in ms and
//   inode it was measured with, 16 hexadecimal digits each; the token as in
//   core/files/FolderTemporaryFiles.h), when the folder lets the program give a file back
//   without replacing anything: a rename that never replaces works here, or a hard link of
//   the very file can be made (FileRemoval.h sets it aside and checks that);
// - otherwise left under its own name, and remembered as done.
// Beside it a record, ".kelvNote<token>" (the token of its private name, or a new one), names
// the take (its name, device, inode, size and times), the end of the hold, and the files its
// job placed (outputs, and the job's reports once written): text lines, names and paths as
// the hexadecimal digits of their bytes.
//
// The holds of a folder are reviewed at each of the watch folder's listings, whatever process
// began them (so they outlast a restart or a kill): a take that changed (its writer came
// back) goes back under its name, or its first free " (n)" form, never replacing anything,
// and is offered again as a new take; the files its job placed are withdrawn while they are
// still the very files placed (device, inode, size and time), since they do not hold the
// whole take. A take unchanged at the end of the hold goes (a take left under its own name is
// removed as FileRemoval.h removes any input), unless a writer is then seen holding it. A
// record whose job is not done with it (its process still runs and has not completed it) is
// left for a later review.
//
// Asks the disk: never on the message thread.
#include <juce_core/juce_core.h>

#include "core/files/FileModTime.h"

#include <functional>
#include <string>
#include <vector>

namespace InputHold
{
inline constexpr const char* holdMark = ".kelvHold";
inline constexpr const char* recordMark = ".kelvNote";

/** A file a job placed (an output or a report), as it was once placed. */
struct Placed
{
    juce::String path;
    FileModTime::Info info;
};

/** What a job's input became. */
struct Held
{
    bool held = false;
    std::string privateName; // empty: it stays under its own name
    juce::int64 untilMs = 0; // ms since 1970
    juce::String record;     // the record's path
};

/** The private name a take measured as `measured` is held under until `untilMs`. */
std::string newHoldName (const char* name, juce::int64 untilMs, const FileModTime::Info& measured);

/** Writes the record of the take held as `privateName` (empty: left under `name`) in the
    folder (`folderPath` names it); fills `held`. Empty when written, otherwise why not. */
juce::String record (int folderFd, const juce::String& folderPath, const char* name, const std::string& privateName,
                     const FileModTime::Info& measured, juce::int64 untilMs, const std::vector<Placed>& placed, Held& held);

/** Adds the files its job made afterwards (its reports) to the record, and marks it complete:
    the review acts on it from then on. */
void complete (const juce::String& recordPath, const std::vector<Placed>& files);

/** Removes each file while it is still the very file placed; how many went. */
int withdraw (const std::vector<Placed>& files);

/** Which file a take left under its own name is, for the listing to pass over it. */
struct TakeKey
{
    juce::uint64 device = 0, inode = 0;
    juce::int64 size = 0, modTimeMs = 0;
};

struct Review
{
    std::vector<TakeKey> stayingInPlace; // processed, within their hold: not offered again
    int givenBack = 0;                   // changed within the hold: back under a name of their own
    int removed = 0;                     // unchanged to the end of the hold
    int withdrawn = 0;                   // files of their jobs withdrawn
};

/** The review of the holds in the folder (a resolved path), at `nowMs` (ms since 1970).
    shouldStop is asked between holds. */
Review review (const juce::String& resolvedFolder, juce::int64 nowMs, const std::function<bool()>& shouldStop = {});

/** Makes every review take the time as this much later (tests end a hold with it). */
void setClockOffsetForTesting (juce::int64 ms);
} // namespace InputHold
