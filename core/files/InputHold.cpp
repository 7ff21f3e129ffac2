/*
 * Holds a take for a while, either under a private name ("." + as much of its name as fits +
 * holdMark + four 16-digit hexadecimal numbers + a token) or under its own name, and keeps a
 * record file per hold (recordMark + the same token) with the take's measurements, its end time
 * and the files its job placed. newHoldName builds the private name, record writes the record once
 * the take is held, and complete appends the placed files and a "complete" line when the job ends.
 * review lists the folder's holds and records, then settles each hold and then each record,
 * pairing them by token. withdraw removes placed files only while they are unchanged.
 */
#include "core/files/InputHold.h"

#include "core/files/CopyNames.h"
#include "core/files/FileRemoval.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/OpenForWriting.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace InputHold
{
namespace
{
constexpr int numberDigits = 16;
// The four numbers of a private name, in order: the hold's end, the take's size, its modification
// time and its inode, each 16 digits, so 64 in all.
constexpr int holdDigits = 4 * numberDigits; // until, size, time, inode
constexpr int tokenLength = FolderTemporaryFiles::tokenLength;

// Zero-padded lowercase, always 16 digits for any 64-bit value: 255 gives "00000000000000ff".
std::string hex16 (juce::uint64 value)
{
    char text[32] = {};
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) value);
    return text;
}

// Lowercase only, as hex16 and the tokens write them: "00FF" is rejected.
bool isHex (const char* text, size_t digits)
{
    for (size_t i = 0; i < digits; ++i)
        if (! ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

juce::uint64 readHex (const char* text)
{
    // Copied out first so that strtoull reads exactly these 16 digits and not the ones that follow
    // them in the name.
    return std::strtoull (std::string (text, (size_t) numberDigits).c_str(), nullptr, 16);
}

// Two lowercase digits per byte, so that a name with spaces or newlines survives the record's
// one-line, space-separated format: "a b" gives "612062".
std::string bytesAsHex (const std::string& bytes)
{
    std::string text;
    for (const unsigned char c : bytes)
    {
        char two[4] = {};
        std::snprintf (two, sizeof (two), "%02x", c);
        text += two;
    }
    return text;
}

// The reverse of bytesAsHex: "612062" gives "a b". A trailing odd digit is dropped.
std::string bytesFromHex (const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back ((char) std::strtoul (text.substr (i, 2).c_str(), nullptr, 16));
    return bytes;
}

/** A private name of a held take, taken apart. */
struct HoldName
{
    std::string lead; // the take's name (as much of it as fitted)
    juce::int64 untilMs = 0, size = 0, modTimeMs = 0;
    juce::uint64 inode = 0;
    std::string token;
};

// Parsed from the end, since the lead's length varies: the last 48 characters are the token, the
// 64 before them the numbers, and holdMark must sit just before those. The lead between the dot
// and the mark may be empty.
bool parseHoldName (const char* name, HoldName& out)
{
    const auto length = std::strlen (name);
    const auto mark = std::strlen (holdMark);
    if (name[0] != '.' || length < 1 + mark + holdDigits + tokenLength)
        return false;
    const char* token = name + length - tokenLength;
    const char* numbers = token - holdDigits;
    if (std::strncmp (numbers - mark, holdMark, mark) != 0 || ! isHex (numbers, holdDigits) || ! isHex (token, tokenLength))
        return false;
    out.lead.assign (name + 1, (size_t) (numbers - mark - name - 1));
    out.untilMs = (juce::int64) readHex (numbers);
    out.size = (juce::int64) readHex (numbers + numberDigits);
    out.modTimeMs = (juce::int64) readHex (numbers + 2 * numberDigits);
    out.inode = readHex (numbers + 3 * numberDigits);
    out.token.assign (token, (size_t) tokenLength);
    return true;
}

// Exactly recordMark followed by 48 lowercase hexadecimal digits: any longer or shorter name is
// not a record.
bool isRecordName (const char* name, std::string& token)
{
    const auto mark = std::strlen (recordMark);
    if (std::strlen (name) != mark + (size_t) tokenLength || std::strncmp (name, recordMark, mark) != 0 || ! isHex (name + mark, (size_t) tokenLength))
        return false;
    token.assign (name + mark, (size_t) tokenLength);
    return true;
}

std::string infoText (const FileModTime::Info& info)
{
    // Device, inode, size, modification time and change time, in the order readInfo reads them
    // back.
    return std::to_string (info.device) + " " + std::to_string (info.inode) + " " + std::to_string (info.size) + " "
         + std::to_string (info.modTimeMs) + " " + std::to_string (info.changeTimeNs);
}

/** What a record says. */
struct Record
{
    std::string fileName; // its own entry
    std::string name;     // the take's name
    std::string held;     // its private name; empty: under its own name
    FileModTime::Info take;
    juce::int64 untilMs = 0;
    std::vector<Placed> placed;
    bool complete = false;
    bool readable = false;
};

// Whatever it reads counts as an existing regular file: records only describe takes and placed
// files.
bool readInfo (std::istringstream& in, FileModTime::Info& info)
{
    unsigned long long device = 0, inode = 0;
    long long size = 0, modTime = 0, changeTime = 0;
    if (! (in >> device >> inode >> size >> modTime >> changeTime))
        return false;
    info.exists = true;
    info.isFile = true;
    info.device = device;
    info.inode = inode;
    info.size = size;
    info.modTimeMs = modTime;
    info.changeTimeNs = changeTime;
    return true;
}

Record readRecord (int folderFd, const std::string& fileName)
{
    Record r;
    r.fileName = fileName;
    // An unopenable record comes back with readable false, so review treats it as unreadable.
    const int fd = ::openat (folderFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return r;
    std::string text;
    char buffer[4096];
    // Stops reading once the text reaches 1 MiB, which it may pass by at most one buffer.
    for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0 && text.size() < (1 << 20);)
        text.append (buffer, (size_t) got);
    ::close (fd);

    std::istringstream lines (text);
    // Keys it does not know are skipped, the header line "kelvane input hold" among them, and a
    // later line of the same key replaces an earlier one.
    for (std::string line; std::getline (lines, line);)
    {
        std::istringstream in (line);
        std::string key;
        in >> key;
        if (key == "name")
        {
            std::string v;
            in >> v;
            r.name = bytesFromHex (v);
        }
        else if (key == "held")
        {
            std::string v;
            in >> v;
            r.held = bytesFromHex (v);
        }
        else if (key == "take")
        {
            r.readable = readInfo (in, r.take);
        }
        else if (key == "until")
        {
            long long v = 0;
            in >> v;
            r.untilMs = v;
        }
        else if (key == "file")
        {
            Placed p;
            std::string path;
            // A placed file's five numbers, then its path as hexadecimal bytes; a line missing any
            // part is left out.
            if (readInfo (in, p.info) && (in >> path))
            {
                p.path = juce::String::fromUTF8 (bytesFromHex (path).c_str());
                r.placed.push_back (p);
            }
        }
        else if (key == "complete")
        {
            r.complete = true;
        }
    }
    // Readable only with both a take line that parsed and a non-empty name.
    r.readable = r.readable && ! r.name.empty();
    return r;
}

std::string placedLines (const std::vector<Placed>& files)
{
    std::string text;
    for (auto& f : files)
        if (f.info.exists)
            text += "file " + infoText (f.info) + " " + bytesAsHex (f.path.toStdString()) + "\n";
    return text;
}

// Keeps writing after partial writes and retries on EINTR; false on an error or a write of
// nothing.
bool writeAllTo (int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();)
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

// Added to the review's time; only setClockOffsetForTesting changes it.
std::atomic<juce::int64> clockOffset { 0 };

bool isTheTake (const FileModTime::Info& now, juce::uint64 inode, juce::int64 size, juce::int64 modTimeMs)
{
    // The device is not compared: the private name records only inode, size and modification time.
    // A link never counts as the take.
    return now.exists && ! now.isLink && now.inode == inode && now.size == size && now.modTimeMs == modTimeMs;
}
} // namespace

std::string newHoldName (const char* name, juce::int64 untilMs, const FileModTime::Info& measured)
{
    const auto token = FolderTemporaryFiles::newToken().toStdString();
    const auto tail = std::string (holdMark) + hex16 ((juce::uint64) untilMs) + hex16 ((juce::uint64) measured.size)
                    + hex16 ((juce::uint64) measured.modTimeMs) + hex16 (measured.inode) + token;
    // As much of the name as fits the file system's limit, never cut inside a character.
    std::string lead (name);
    // Room for the lead: the file system's limit less the leading dot and the tail.
    auto room = (size_t) maxFileNameBytes - 1 - tail.size();
    if (lead.size() > room)
    {
        // If the byte at the cut is a UTF-8 continuation byte (10xxxxxx), the cut moves back to
        // the start of its character: with room 10 and a two-byte character at bytes 9 and 10, the
        // lead keeps 9 bytes.
        while (room > 0 && (static_cast<unsigned char> (lead[room]) & 0xc0) == 0x80)
            --room;
        lead.resize (room);
    }
    return "." + lead + tail;
}

juce::String record (int folderFd, const juce::String& folderPath, const char* name, const std::string& privateName,
                     const FileModTime::Info& measured, juce::int64 untilMs, const std::vector<Placed>& placed, Held& held)
{
    // Paired with its private name by the token; a new one for a take left under its own name.
    HoldName parsed;
    const auto token = ! privateName.empty() && parseHoldName (privateName.c_str(), parsed) ? parsed.token
                                                                                            : FolderTemporaryFiles::newToken().toStdString();
    const auto fileName = std::string (recordMark) + token;
    std::string text = "kelvane input hold\nname " + bytesAsHex (name) + "\n";
    if (! privateName.empty())
        text += "held " + bytesAsHex (privateName) + "\n";
    text += "take " + infoText (measured) + "\nuntil " + std::to_string (untilMs) + "\n" + placedLines (placed);

    // O_EXCL: a record of the same token is never overwritten. Mode 0600.
    const int fd = ::openat (folderFd, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::strerror (errno);
    const bool written = writeAllTo (fd, text);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close (fd);
    // A record only partly written is removed, and Held is left unset.
    if (! written)
    {
        ::unlinkat (folderFd, fileName.c_str(), 0);
        return std::strerror (error);
    }
    held.held = true;
    held.privateName = privateName;
    held.untilMs = untilMs;
    held.record = (folderPath.endsWithChar ('/') ? folderPath : folderPath + "/") + juce::String::fromUTF8 (fileName.c_str());
    // An empty string means success; any other text is the error.
    return {};
}

void complete (const juce::String& recordPath, const std::vector<Placed>& files)
{
    // Appended only to a record still there: one the review has settled meanwhile is gone.
    const int fd = ::open (recordPath.toRawUTF8(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    writeAllTo (fd, placedLines (files) + "complete\n");
    ::close (fd);
}

int withdraw (const std::vector<Placed>& files)
{
    int removed = 0;
    for (auto& f : files)
    {
        const auto now = FileModTime::getInfo (f.path);
        // A placed file goes only if its device, inode, size and modification time still match
        // what was recorded, so a file replaced since is kept.
        if (now.exists && now.device == f.info.device && now.inode == f.info.inode && now.size == f.info.size
            && now.modTimeMs == f.info.modTimeMs && ::unlink (f.path.toRawUTF8()) == 0)
            ++removed;
    }
    return removed;
}

Review review (const juce::String& resolvedFolder, juce::int64 nowMs, const std::function<bool()>& shouldStop)
{
    Review result;
    // The offset moves every comparison with a hold's end time below.
    nowMs += clockOffset.load();
    FileModTime::beforeAccess (resolvedFolder);
    const int folder = FileRemoval::openFolderWithoutLinks (resolvedFolder);
    if (folder < 0)
        return result;

    // The holds and records first, then each settled: the folder is not changed while it is read.
    std::vector<std::pair<std::string, HoldName>> holds;
    std::map<std::string, Record> records; // by token
    {
        // A duplicate, because closedir closes the descriptor it was given while the folder's own
        // descriptor is still needed for the openat and unlinkat calls below.
        const int listFd = ::dup (folder);
        DIR* dir = listFd >= 0 ? ::fdopendir (listFd) : nullptr;
        if (dir == nullptr)
        {
            if (listFd >= 0)
                ::close (listFd);
            ::close (folder);
            return result;
        }
        while (auto* e = ::readdir (dir))
        {
            // Only entries whose names begin with a dot are looked at.
            if (e->d_name[0] != '.')
                continue;
            HoldName h;
            std::string token;
            if (parseHoldName (e->d_name, h))
                holds.emplace_back (e->d_name, h);
            else if (isRecordName (e->d_name, token))
                records[token] = readRecord (folder, e->d_name);
        }
        ::closedir (dir);
    }

    // A record its job is not done with yet (its process runs, and has not completed it) waits.
    const auto waitsForItsJob = [] (const Record& r, const std::string& token) {
        return ! r.complete && FolderTemporaryFiles::isOfARunningProcess (token);
    };
    const auto dropRecord = [folder] (const Record& r) { ::unlinkat (folder, r.fileName.c_str(), 0); };

    for (auto& [privateName, h] : holds)
    {
        if (shouldStop && shouldStop())
            break;
        const auto found = records.find (h.token);
        const Record* rec = found != records.end() ? &found->second : nullptr;
        // Its job still runs and has not completed the record: the hold is left alone.
        if (rec != nullptr && waitsForItsJob (*rec, h.token))
            continue;
        // No record yet, from a running process, before the hold's end: the take was set aside
        // just now and its record is written after that.
        if (rec == nullptr && FolderTemporaryFiles::isOfARunningProcess (h.token) && nowMs < h.untilMs)
            continue; // being held right now: its record follows

        const auto now = FileModTime::getInfoAt (folder, privateName.c_str(), false);
        if (! now.exists)
            continue;
        // The private entry no longer matches the numbers in its name, so its writer changed it.
        if (! isTheTake (now, h.inode, h.size, h.modTimeMs))
        {
            // Its writer came back: the take goes back, and what its job placed goes.
            const auto name = rec != nullptr && rec->readable ? rec->name : h.lead;
            // An empty answer from putBack, or no name to put it back under, leaves it for the
            // next review.
            if (name.empty() || FileRemoval::putBack (folder, privateName.c_str(), name).empty())
                continue; // tried again at the next review
            ++result.givenBack;
            if (rec != nullptr)
            {
                result.withdrawn += withdraw (rec->placed);
                dropRecord (*rec);
            }
            continue;
        }
        // Unchanged, but its hold has not ended yet.
        if (nowMs < h.untilMs)
            continue;
        // Unchanged to the end of the hold: it goes, unless a writer is seen holding it now.
        OpenForWriting writers;
        if (writers.check (folder, privateName.c_str()) == OpenForWriting::Answer::open)
            continue;
        // Measured again just before the unlink, so a take that changed during the writer check is
        // not removed.
        if (isTheTake (FileModTime::getInfoAt (folder, privateName.c_str(), false), h.inode, h.size, h.modTimeMs)
            && ::unlinkat (folder, privateName.c_str(), 0) == 0)
        {
            ++result.removed;
            if (rec != nullptr)
                dropRecord (*rec);
        }
    }

    // Records are settled after the holds; the first loop may already have removed some of their
    // files.
    for (auto& [token, rec] : records)
    {
        if (shouldStop && shouldStop())
            break;
        if (waitsForItsJob (rec, token))
            continue;
        // An unreadable record is removed only once its process has ended, and is otherwise left
        // in place.
        if (! rec.readable)
        {
            if (! FolderTemporaryFiles::isOfARunningProcess (token))
                dropRecord (rec);
            continue;
        }
        if (! rec.held.empty())
        {
            // Held under its private name: settled above; a record whose take is no longer
            // held there (given back, removed, or lost in a kill between the steps) goes.
            if (! FileModTime::getInfoAt (folder, rec.held.c_str(), false).exists)
                dropRecord (rec);
            continue;
        }

        // Left under its own name.
        const auto now = FileModTime::getInfoAt (folder, rec.name.c_str(), false);
        // Gone, or a different inode under the name: nothing is left to hold.
        if (! now.exists || now.inode != rec.take.inode)
        {
            dropRecord (rec); // gone, or another file under its name: nothing of it to hold
            continue;
        }
        if (now.size != rec.take.size || now.modTimeMs != rec.take.modTimeMs)
        {
            result.withdrawn += withdraw (rec.placed); // it changed: a new take, offered as such
            dropRecord (rec);
            continue;
        }
        // Its hold has not ended: reported as staying in place, measured as it is now.
        if (nowMs < rec.untilMs)
        {
            result.stayingInPlace.push_back ({ now.device, now.inode, now.size, now.modTimeMs });
            continue;
        }
        // The end of its hold: removed as any processed input is, once nothing sees it written.
        // (Compared with the take as it is now: a change of its attributes alone is no new take.)
        const auto why = FileRemoval::removeIfStillAt (folder, resolvedFolder, rec.name.c_str(), now);
        if (why.isEmpty())
        {
            ++result.removed;
            dropRecord (rec);
        }
        else
        {
            result.stayingInPlace.push_back ({ now.device, now.inode, now.size, now.modTimeMs });
        }
    }
    ::close (folder);
    return result;
}
// Shifts the review's clock by that many milliseconds, for tests of holds that have ended.
void setClockOffsetForTesting (juce::int64 ms)
{
    clockOffset = ms;
}
} // namespace InputHold
