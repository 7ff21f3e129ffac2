// kelvane-crash-reporter: started by a crashing kelvane as
//     kelvane-crash-reporter --dir=<Crash Reports folder> --annotation=<key>=<value> ...
// It receives the crash records in <dir>/Pending that have not been received yet (only the
// one named by --record=<name>.crash when that is given: kelvane offers a record that was
// never received again at its next start) and
// writes a receipt beside each one ("<name>.received": the record's name and every
// argument exactly as it arrived). kelvane removes received records at its next start;
// records without a receipt stay.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const char* const programName = "kelvane-crash-reporter";
const std::string recordSuffix = ".crash";
const std::string receiptSuffix = ".received";

bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWith (const std::string& s, const std::string& prefix)
{
    return s.compare (0, prefix.size(), prefix) == 0;
}

bool isRealFolder (const std::string& path)
{
    struct stat st
    {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

bool isRegularFile (const std::string& path)
{
    struct stat st
    {};
    return ::lstat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

bool exists (const std::string& path)
{
    struct stat st
    {};
    return ::lstat (path.c_str(), &st) == 0;
}

/** One argument per line: a backslash and a line break are the only characters escaped. */
std::string escaped (const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool writeAll (int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write (fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

enum class Receipt
{
    written,
    alreadyThere, // another sibling (a crash's own, or an offer at a start) received it first
    failed
};

/** Writes the receipt under a temporary name of this process and links it to its final name,
    which fails when a receipt is there already: two siblings at work on the same folder at
    once never both receive one record. */
Receipt writeReceipt (const std::string& pending, const std::string& recordName, const std::vector<std::string>& args)
{
    const std::string stem = recordName.substr (0, recordName.size() - recordSuffix.size());
    const std::string receipt = pending + "/" + stem + receiptSuffix;
    const std::string part = receipt + "." + std::to_string (::getpid()) + ".part";

    std::string text = std::string (programName) + " receipt\nrecord: " + recordName
        + "\narguments: " + std::to_string (args.size()) + "\n";
    for (const auto& a : args)
        text += escaped (a) + "\n";

    const int fd = ::open (part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Receipt::failed;
    bool ok = writeAll (fd, text) && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    auto result = Receipt::failed;
    if (ok)
    {
        if (::link (part.c_str(), receipt.c_str()) == 0)
            result = Receipt::written;
        else if (errno == EEXIST)
            result = Receipt::alreadyThere;
    }
    ::unlink (part.c_str());
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);

    std::string dir, onlyRecord;
    int dirCount = 0, recordCount = 0;
    for (const auto& a : args)
    {
        if (startsWith (a, "--dir="))
            dir = a.substr (6), ++dirCount;
        else if (startsWith (a, "--record="))
            onlyRecord = a.substr (9), ++recordCount;
    }

    // A record offered again at a later start comes alone, named without a folder.
    if (recordCount > 1 || (recordCount == 1 && (onlyRecord.find ('/') != std::string::npos || ! endsWith (onlyRecord, recordSuffix))))
    {
        std::fprintf (stderr, "usage: %s --dir=<crash reports folder> [--record=<name>.crash] [--annotation=<key>=<value> ...]\n", programName);
        return 2;
    }

    if (dirCount != 1 || dir.empty() || dir[0] != '/')
    {
        std::fprintf (stderr, "usage: %s --dir=<crash reports folder> [--record=<name>.crash] [--annotation=<key>=<value> ...]\n", programName);
        return 2;
    }

    const std::string pending = dir + "/Pending";
    if (! isRealFolder (dir) || ! isRealFolder (pending))
    {
        std::fprintf (stderr, "%s: no crash records folder at %s\n", programName, pending.c_str());
        return 1;
    }

    DIR* folder = ::opendir (pending.c_str());
    if (folder == nullptr)
    {
        std::fprintf (stderr, "%s: cannot read %s: %s\n", programName, pending.c_str(), std::strerror (errno));
        return 1;
    }
    std::vector<std::string> records;
    while (const dirent* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        if (endsWith (name, recordSuffix) && name.size() > recordSuffix.size() && isRegularFile (pending + "/" + name)
            && (onlyRecord.empty() || name == onlyRecord))
            records.push_back (name);
    }
    ::closedir (folder);

    int result = 0;
    for (const auto& name : records)
    {
        const std::string stem = name.substr (0, name.size() - recordSuffix.size());
        if (exists (pending + "/" + stem + receiptSuffix))
            continue; // received before

        const auto receipt = writeReceipt (pending, name, args);
        if (receipt == Receipt::written)
        {
            std::fprintf (stderr, "%s: received crash record %s/%s\n", programName, pending.c_str(), name.c_str());
        }
        else if (receipt == Receipt::failed)
        {
            std::fprintf (stderr, "%s: could not write a receipt for %s/%s\n", programName, pending.c_str(), name.c_str());
            result = 1;
        }
    }
    return result;
}
