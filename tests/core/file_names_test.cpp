// Names from folder listings are used only as the exact bytes the listing gave: the one name
// check, a table of byte forms planted as real files and listed as the watch folder lists
// them, how a refused name is shown, and the resolved-path checks made before acting on a file.
#include "core/files/FileModTime.h"
#include "core/files/FileNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
// Each row is one name: a label, the raw bytes, whether they are exact UTF-8, and, for a refused
// name, its expected display form.
struct NameCase
{
    const char* label;
    std::string bytes;
    bool exact;
    const char* shown; // escapedForDisplay of a refused name
};

// In the expected display form, a refused byte appears as a backslash, x and two upper-case hex
// digits. The last row shows that a literal backslash beside such a byte is doubled.
const NameCase nameCases[] = {
    { "plain ASCII", "take.wav", true, "" },
    { "two-byte letters", "gr\xc3\xb6\xc3\x9f" "e \xc3\xa9.wav", true, "" },
    { "three-byte sign", "\xe2\x82\xac 100.wav", true, "" },
    { "four-byte sign", "\xf0\x9f\x8e\xb5.wav", true, "" },
    { "last code point U+10FFFF", "\xf4\x8f\xbf\xbf.wav", true, "" },
    { "U+D7FF just below the surrogates", "\xed\x9f\xbf.wav", true, "" },
    { "a newline inside", "line\nbreak.wav", true, "" },
    { "a newline at the end", "take.wav\n", true, "" },
    { "percent, spaces, plus and hash", "100% + #1.wav", true, "" },
    { "a backslash", "a\\b.wav", true, "" },
    { "overlong '/' (C0 AF)", "sub\xc0\xaf..\xc0\xaf..\xc0\xafvictim.wav", false,
      "sub\\xC0\\xAF..\\xC0\\xAF..\\xC0\\xAFvictim.wav" },
    { "overlong '/' in three bytes", "a\xe0\x80\xaf" "b.wav", false, "a\\xE0\\x80\\xAFb.wav" },
    { "overlong '/' in four bytes", "a\xf0\x80\x80\xaf" "b.wav", false, "a\\xF0\\x80\\x80\\xAFb.wav" },
    { "overlong '.' (C0 AE)", "\xc0\xae\xc0\xae", false, "\\xC0\\xAE\\xC0\\xAE" },
    { "overlong NUL (C0 80)", "victim.wav\xc0\x80.x", false, "victim.wav\\xC0\\x80.x" },
    { "C1 lead", "a\xc1\xbf.wav", false, "a\\xC1\\xBF.wav" },
    { "lone continuation byte", "x\x80.wav", false, "x\\x80.wav" },
    { "sequence cut by the end", "take\xc3", false, "take\\xC3" },
    { "sequence cut by ASCII", "\xe2\x82.wav", false, "\\xE2\\x82.wav" },
    { "high surrogate (ED A0 80)", "a\xed\xa0\x80.wav", false, "a\\xED\\xA0\\x80.wav" },
    { "low surrogate (ED B0 80)", "a\xed\xb0\x80.wav", false, "a\\xED\\xB0\\x80.wav" },
    { "above U+10FFFF", "a\xf4\x90\x80\x80.wav", false, "a\\xF4\\x90\\x80\\x80.wav" },
    { "F5 lead", "a\xf5\x80\x80\x80", false, "a\\xF5\\x80\\x80\\x80" },
    { "FF FE", "bad\xff\xfe" "name.wav", false, "bad\\xFF\\xFEname.wav" },
    { "a backslash beside a bad byte", "a\\\xff", false, "a\\\\\\xFF" },
};

std::string rawOf (const juce::String& s)
{
    // Returns the string's UTF-8 bytes so that comparisons are byte for byte.
    return s.toRawUTF8();
}

/** Text holding exactly these bytes, valid or not (the two-pointer form copies them as they
    are; the one-pointer form would decode them). */
juce::String rawText (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

bool plant (const std::string& path)
{
    // The raw bytes go straight to open, so even a refused name is created on disk exactly as
    // given. An existing file is truncated.
    const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure, so the assertion stops the test when a name cannot be
    // planted with its content.
    const bool written = ::write (fd, "data", 4) == 4;
    ::close (fd);
    return written;
}
} // namespace

TEST (FileNames, OneCheckForEveryNameFromOutside)
{
    const std::string folder = kelvane::test::makeFreshTempDir ("names");
    // Refused names are planted too, so the listing has the chance to return them and must leave
    // them out.
    for (auto& c : nameCases)
        ASSERT_TRUE (plant (folder + "/" + c.bytes)) << c.label;

    std::vector<FileModTime::FolderEntry> listed;
    ASSERT_TRUE (FileModTime::listTopLevelFiles (juce::String::fromUTF8 (folder.c_str()), listed));

    for (auto& c : nameCases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (FileNames::isExactUtf8 (c.bytes.data(), c.bytes.size()), c.exact);

        // The name is read up to its terminating NUL. A value comes back only for exact names.
        const auto text = FileNames::textOfName (c.bytes.c_str());
        ASSERT_EQ (text.has_value(), c.exact);
        if (c.exact)
        {
            // An accepted name keeps its exact bytes as text, with nothing normalised or replaced.
            EXPECT_EQ (rawOf (*text), c.bytes);
            EXPECT_TRUE (FileNames::isExactUtf8 (*text));
            EXPECT_EQ (rawOf (FileNames::pathForDisplay (*text)), c.bytes) << "a good name is shown as it is";
        }
        else
        {
            EXPECT_EQ (rawOf (FileNames::escapedForDisplay (c.bytes.data(), c.bytes.size())), std::string (c.shown));
            // The bad bytes are still detected after being carried inside a juce::String built by
            // rawText.
            EXPECT_FALSE (FileNames::isExactUtf8 (rawText (folder + "/" + c.bytes))) << "the same bytes held as text";
            // Only the bad bytes are escaped; the "/in/" prefix stays as it is.
            EXPECT_EQ (rawOf (FileNames::pathForDisplay (rawText ("/in/" + c.bytes))), "/in/" + std::string (c.shown));
        }

        // The watch folder's listing offers a good name by its exact bytes and never a bad one.
        int found = 0;
        // Entries are matched by exact bytes: a good name must appear once and a bad one never.
        for (auto& e : listed)
            found += rawOf (e.path) == folder + "/" + c.bytes ? 1 : 0;
        EXPECT_EQ (found, c.exact ? 1 : 0);
    }
    size_t exactCases = 0;
    for (auto& c : nameCases)
        exactCases += c.exact ? 1 : 0;
    // With the listing's size equal to the count of exact rows, no refused name can have come back
    // in another form.
    EXPECT_EQ (listed.size(), exactCases) << "nothing else is listed (no name turned into another)";

    // The explicit length lets a NUL in the middle be tested. An empty span counts as exact.
    EXPECT_FALSE (FileNames::isExactUtf8 ("a\0b", 3)) << "a NUL inside";
    EXPECT_TRUE (FileNames::isExactUtf8 ("", 0));
}

TEST (FileNames, AnEntryIsResolvedByItsFolderAndKeepsItsName)
{
    const juce::File root (juce::String (kelvane::test::makeFreshTempDir ("entries")));
    const auto watch = root.getChildFile ("watch");
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (watch.createDirectory().wasOk() && elsewhere.createDirectory().wasOk());
    // The link "watch/link" points to "elsewhere", and "watch-link" beside the watch folder points
    // to the folder itself.
    ASSERT_TRUE (elsewhere.createSymbolicLink (watch.getChildFile ("link"), true));
    ASSERT_TRUE (watch.createSymbolicLink (root.getChildFile ("watch-link"), true));
    // Expectations are built from the resolved folders, so they hold wherever the temporary
    // folder's path leads.
    const auto realWatch = FileModTime::resolvePath (watch.getFullPathName());
    const auto realElsewhere = FileModTime::resolvePath (elsewhere.getFullPathName());

    struct Case
    {
        const char* label;
        juce::String path;
        juce::String resolved; // empty: refused
        bool directlyInWatch;
        bool belowWatch;
    };
    // The folders leading to an entry are resolved, but the last component is kept as it is:
    // "link" stays the entry, while a path through it lands in "elsewhere".
    const Case cases[] = {
        { "a file of the folder", watch.getFullPathName() + "/a.wav", realWatch + "/a.wav", true, true },
        { "by a link to the folder", root.getFullPathName() + "/watch-link/a.wav", realWatch + "/a.wav", true, true },
        { "a link in the folder is itself the entry", watch.getFullPathName() + "/link", realWatch + "/link", true, true },
        { "through a link in the folder", watch.getFullPathName() + "/link/a.wav", realElsewhere + "/a.wav", false, false },
        { "beside the folder", root.getFullPathName() + "/a.wav", FileModTime::resolvePath (root.getFullPathName()) + "/a.wav", false, false },
        { "a folder that does not exist", watch.getFullPathName() + "/none/a.wav", {}, false, false },
        { "a name that is not exact UTF-8", rawText ("/tmp/sub\xc0\xaf..\xc0\xaf" "a.wav"), {}, false, false },
        { "a relative path", "watch/a.wav", {}, false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto resolved = FileNames::resolvedEntryPath (c.path);
        EXPECT_EQ (resolved, c.resolved);
        // The watch folder is given unresolved here. true means the entry must lie directly in it,
        // false means anywhere below it.
        EXPECT_EQ (FileNames::entryLiesIn (resolved, watch.getFullPathName(), true), c.directlyInWatch);
        EXPECT_EQ (FileNames::entryLiesIn (resolved, watch.getFullPathName(), false), c.belowWatch);
    }

    EXPECT_TRUE (FileNames::entryLiesIn (realWatch + "/sub/a.wav", watch.getFullPathName(), false));
    EXPECT_FALSE (FileNames::entryLiesIn (realWatch + "/sub/a.wav", watch.getFullPathName(), true));
    // A sibling whose name starts with the folder's name, "watch2", is not inside it.
    EXPECT_FALSE (FileNames::entryLiesIn (realWatch + "2/a.wav", watch.getFullPathName(), false)) << "a sibling with a longer name";
    // The two-argument form refuses a name that is empty, a dot entry or holds a slash.
    for (auto* name : { "", ".", "..", "a/b" })
        EXPECT_TRUE (FileNames::resolvedEntryPath (watch.getFullPathName(), name).isEmpty()) << name;
}
