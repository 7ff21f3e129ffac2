// The processing-profile exchange file: its byte layout, writing with checks, and
// reading that reads any element the core reads, clamps what the core clamps, and refuses
// every damaged or hostile file.
#include <gtest/gtest.h>

#include "core/settings/BuiltInProfiles.h"
#include "core/settings/ProfileExchangeFile.h"
#include "tests/core/CraftedProfiles.h"
#include "tests/support/TestSupport.h"

#include <zlib.h>

#include <csignal>
#include <functional>
#include <limits>
#include <cmath>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

using ProfileExchangeFile::ReadError;

namespace
{
// Wraps the support helper's directory path in a juce::File, so each test can build child files
// and folders under a folder that carries its own tag.
juce::File freshFolder (const std::string& tag)
{
    return juce::File (kelvane::test::makeFreshTempDir (tag));
}

// Copies the EBU R128 2011 built-in under the given name. The default name holds an ampersand,
// angle brackets and double quotes, so the writer's escaping is exercised. The description holds a
// non-ASCII letter, an apostrophe and a tab. Three numbers are changed and one flag is cleared, so
// a round trip cannot pass by reproducing the built-in alone.
std::unique_ptr<ProcessingProfile> customProfile (const juce::String& name = "Radio & <Web> \"night\"")
{
    auto p = ProcessingProfile::createCopy (*createProfileEbuR128_2011(), name);
    // Built with fromUTF8 because the literal holds raw UTF-8 bytes. The layout test expects this
    // letter and the tab to be written as numeric character references.
    p->description = juce::String::fromUTF8 ("M\xc3\xbcller's mix\tfor 'late' shows");
    p->findValue ("Integrated Loudness")->getValue().value = -16.25f;
    p->findValue ("Integrated Loudness")->getTolerance().value = 0.5f;
    p->findValue ("Max. True Peak")->setActivOnScanning (false);
    p->findValue ("Limiter AttackTime")->getValue().value = 0.003f;
    return p;
}

// The pointer-plus-length constructor copies every byte, embedded NULs included, which the layout
// checks on the trailing NUL depend on.
std::string toString (const juce::MemoryBlock& b)
{
    return std::string (static_cast<const char*> (b.getData()), b.getSize());
}

// Uses EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
// returning void. A failed load is recorded and gives an empty string, so the caller's comparison
// fails too.
std::string readBytes (const juce::File& f)
{
    juce::MemoryBlock b;
    EXPECT_TRUE (f.loadFileAsData (b)) << f.getFullPathName();
    return toString (b);
}

// This helper returns void, so ASSERT_TRUE may be used here. On failure it leaves only this
// helper, not the calling test.
void writeBytes (const juce::File& f, const std::string& bytes)
{
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size())) << f.getFullPathName();
}

// Independent of the product's reader: plain zlib, reporting how much input the stream used.
std::string inflateWhole (const std::string& in, size_t* consumed = nullptr)
{
    // windowBits 15 accepts zlib framing only, so gzip or raw deflate input makes inflate fail
    // here rather than being decoded. The single Z_FINISH call needs the whole stream and enough
    // output space at once. Z_STREAM_END therefore means the stream ended and its Adler-32
    // checksum matched.
    z_stream s {};
    EXPECT_EQ (inflateInit2 (&s, 15), Z_OK);
    // A fixed 4 MiB of output. An expansion larger than this cannot reach Z_STREAM_END, and the
    // EXPECT above records that.
    std::string out (4 * 1024 * 1024, '\0');
    s.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (in.data()));
    s.avail_in = (uInt) in.size();
    s.next_out = reinterpret_cast<Bytef*> (out.data());
    s.avail_out = (uInt) out.size();
    EXPECT_EQ (inflate (&s, Z_FINISH), Z_STREAM_END);
    // total_out is the number of bytes actually produced, so the zero padding of the buffer is
    // dropped.
    out.resize (s.total_out);

    // total_in counts only the bytes up to the end of the stream. If it is smaller than in.size(),
    // something follows the stream.
    if (consumed != nullptr)
        *consumed = s.total_in;

    inflateEnd (&s);
    return out;
}

// windowBits 15: zlib framing, 31: gzip framing, -15: raw deflate.
std::string deflateText (const std::string& text, int windowBits = 15, int level = Z_DEFAULT_COMPRESSION)
{
    // Memory level 8 and the default strategy are zlib's own defaults. With windowBits 15 and the
    // default level, the output matches what zlib's plain defaults give, which the layout test
    // compares against the written file.
    z_stream s {};
    EXPECT_EQ (deflateInit2 (&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound, called after init, accounts for the chosen wrapper. The extra 64 bytes are
    // slack so one Z_FINISH call always completes.
    std::string out (deflateBound (&s, (uLong) text.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (text.data()));
    s.avail_in = (uInt) text.size();
    s.next_out = reinterpret_cast<Bytef*> (out.data());
    s.avail_out = (uInt) out.size();
    EXPECT_EQ (deflate (&s, Z_FINISH), Z_STREAM_END);
    out.resize (s.total_out);
    deflateEnd (&s);
    return out;
}

// Passes the string's data and exact length, so embedded NULs and bytes after the stream reach the
// reader unchanged. The result code is written through the pointer.
std::unique_ptr<ProcessingProfile> readData (const std::string& bytes, const juce::String& name, ReadError& error)
{
    return ProfileExchangeFile::readProfileData (bytes.data(), bytes.size(), name, &error);
}

// The expanded text of a valid file, for cases that alter it and compress again.
std::string validText()
{
    // Writes a custom profile named "Stored" and expands it, so the text ends in the writer's
    // single NUL. Several hostile cases rewrite profileName="Stored" in this text.
    return inflateWhole (toString (ProfileExchangeFile::createFileData (*customProfile ("Stored"))));
}

std::string replaced (std::string s, const std::string& from, const std::string& to)
{
    // Only the first occurrence is replaced. A pattern that is absent records a failure and leaves
    // the text as it was, so a case never quietly tests the unmodified file.
    const auto pos = s.find (from);
    EXPECT_NE (pos, std::string::npos) << from;

    if (pos != std::string::npos)
        s.replace (pos, from.size(), to);

    return s;
}

// Replaces the "value" of one record ("Value" or "Tolerance") of the named value.
std::string withRecordAttribute (const std::string& text, const std::string& valueName,
                                 const std::string& record, const std::string& attribute,
                                 const std::string& newValue)
{
    auto s = text;
    // Finds the value by its name attribute, then the first record tag of the given kind after it,
    // then that attribute after the record. It relies on the writer placing each value's records
    // after its name. Example: ("Ignore Heads", "Value", "value", "1000") locates name="Ignore
    // Heads", then "<Value ", then value=", and swaps the text between the quotes for 1000.
    const auto at = s.find ("name=\"" + valueName + "\"");
    EXPECT_NE (at, std::string::npos) << valueName;
    const auto rec = s.find ("<" + record + " ", at);
    const auto attr = s.find (attribute + "=\"", rec);
    // The 2 skips the equals sign and the opening quote, so start is the first character of the
    // old content and end is its closing quote.
    const auto start = attr + attribute.size() + 2;
    const auto end = s.find ('"', start);
    s.replace (start, end - start, newValue);
    return s;
}

// Every number finite and inside the built-in range of its name; exactly the built-in names.
void expectSafeCustomProfile (const ProcessingProfile& p)
{
    // Checks a complete custom profile. isStandardProfile must be false and isRemovable true
    // whatever the file claimed, and the name must pass the same check the reader uses.
    EXPECT_FALSE (p.isStandardProfile);
    EXPECT_TRUE (p.isRemovable);
    EXPECT_TRUE (ProfileExchangeFile::isAcceptableProfileName (p.name)) << p.name;
    // With the count equal to the number of built-in names and every name found below, the profile
    // holds each built-in name exactly once and nothing else. For example, 13 entries covering 13
    // distinct names leave no room for a duplicate or an extra name.
    ASSERT_EQ (p.values.size(), BuiltInProfiles::getValueNames().size());

    for (const auto& name : BuiltInProfiles::getValueNames())
    {
        const auto* v = p.findValue (name);
        ASSERT_NE (v, nullptr) << name;
        ProcessingValue::Value vr, tr, dv, dt;
        // getReference gives the allowed range of the value record in vr and of the tolerance
        // record in tr. The loop below reads their min and max.
        ASSERT_TRUE (BuiltInProfiles::getReference (name, vr, tr, dv, dt));

        // The value, min and max of a record must each be finite and lie inside the reference
        // range. An imported 1000.5 for Ignore Heads therefore passes only because the reader
        // clamps it to 1000, as a hostile case below checks.
        auto expectWithin = [&] (const ProcessingValue::Value& r, const ProcessingValue::Value& range) {
            for (float f : { r.value, r.min, r.max })
            {
                EXPECT_TRUE (std::isfinite (f)) << name;
                EXPECT_GE (f, range.min) << name;
                EXPECT_LE (f, range.max) << name;
            }
        };

        expectWithin (v->getValue(), vr);
        expectWithin (v->getTolerance(), tr);
    }
}

// Whatever a file gives: a custom profile, every number finite, and inside the built-in
// range wherever the value's name has one.
void expectSafeProfile (const ProcessingProfile& p)
{
    // A weaker check for hostile and fuzzed input. Values may be missing or carry unknown names,
    // and for a name getReference does not know, only finiteness is required.
    EXPECT_FALSE (p.isStandardProfile);
    EXPECT_TRUE (p.isRemovable);
    EXPECT_TRUE (ProfileExchangeFile::isAcceptableProfileName (p.name)) << p.name;

    for (auto* v : p.values)
    {
        ProcessingValue::Value vr, tr, dv, dt;
        const bool known = BuiltInProfiles::getReference (v->getName(), vr, tr, dv, dt);

        auto expectWithin = [&] (const ProcessingValue::Value& r, const ProcessingValue::Value& range) {
            for (float f : { r.value, r.min, r.max })
            {
                EXPECT_TRUE (std::isfinite (f)) << v->getName();
                if (known)
                {
                    EXPECT_GE (f, range.min) << v->getName();
                    EXPECT_LE (f, range.max) << v->getName();
                }
            }
        };

        expectWithin (v->getValue(), vr);
        expectWithin (v->getTolerance(), tr);
    }
}

// Lists files and folders directly in the folder, sorted case-sensitively (sort(false) does not
// ignore case). Comparing two such lists shows whether a write left a temporary or partial file
// behind.
juce::StringArray folderEntries (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false)) // hidden ones too
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
} // namespace

//==============================================================================
TEST (ProfileExchangeFileLayout, OneZlibStreamOfTheDeclaredXmlWithCrLfAndTrailingNul)
{
    // 0x78 0x9c is the zlib header that zlib writes for a 32 KiB window at its default level.
    const auto data = toString (ProfileExchangeFile::createFileData (*customProfile()));
    ASSERT_GE (data.size(), 2u);
    EXPECT_EQ ((unsigned char) data[0], 0x78);
    EXPECT_EQ ((unsigned char) data[1], 0x9c);

    size_t consumed = 0;
    const auto text = inflateWhole (data, &consumed);
    // consumed equals the file size, so the file is exactly one stream with nothing after it.
    EXPECT_EQ (consumed, data.size()) << "nothing may follow the stream";

    // zlib's defaults (level -1, window 15, memory level 8, default strategy) give the same bytes.
    EXPECT_EQ (deflateText (text), data);

    // The XML declaration, one empty line in CRLF form, then the root start tag with profileName
    // as its first attribute.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ProcessingProfile profileName=\"";
    ASSERT_EQ (text.compare (0, head.size(), head), 0) << text.substr (0, 80);
    const std::string tail = "\r\n</ProcessingProfile>\r\n";
    // The text must be longer than the closing tail plus its NUL, so that the tail comparison
    // below starts inside the text.
    ASSERT_GT (text.size(), tail.size() + 1);
    EXPECT_EQ (text.back(), '\0');
    // find returns the first NUL. Matching the last index means the trailing NUL is the only one.
    EXPECT_EQ (text.find ('\0'), text.size() - 1) << "one NUL, at the end";
    EXPECT_EQ (text.compare (text.size() - 1 - tail.size(), tail.size(), tail), 0);

    // Starts at 1 so text[i - 1] is always valid. Every LF must be preceded by CR, so the text
    // holds no bare line ends.
    for (size_t i = 1; i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            EXPECT_EQ (text[i - 1], '\r') << "bare line feed at " << i;
        }
    }

    // Attributes in their order, escaped; the start tag wraps past 60 characters; children
    // indented by two spaces per level.
    const auto startTag = text.substr (head.size() - 32, text.find ('>', head.size()) - head.size() + 32);
    // The start tag is cut from 32 characters before the end of head, which is where
    // "<ProcessingProfile profileName=\"" begins. profileName is then found at offset 19 in the
    // cut, which is greater than the initial 0. Each later attribute must also be found strictly
    // after the one before it.
    size_t last = 0;

    // Ampersand, angle brackets and double quotes become named entities, the apostrophe stays as
    // it is, and the non-ASCII letter and the tab become numeric references. numValues="13" is the
    // number of values in the custom profile.
    for (auto* attr : { "profileName=\"Radio &amp; &lt;Web&gt; &quot;night&quot;\"",
                        "profileDescription=\"M&#252;ller's mix&#9;for 'late' shows\"",
                        "isStandardProfile=\"0\"", "isRemovable=\"1\"", "numValues=\"13\"" })
    {
        const auto at = startTag.find (attr);
        ASSERT_NE (at, std::string::npos) << attr << " in " << startTag;
        EXPECT_GT (at, last) << attr;
        last = at;
    }

    // A CRLF inside the start tag shows that the long tag was wrapped onto a new line.
    EXPECT_NE (startTag.find ("\r\n"), std::string::npos) << "long start tag continues on a new line";
    // Children are indented by two spaces and their records by four. Ignore Heads comes first,
    // directly after the start tag.
    EXPECT_NE (text.find (">\r\n  <ProcessingValue name=\"Ignore Heads\""), std::string::npos);
    EXPECT_NE (text.find ("\r\n    <Value value="), std::string::npos);
    EXPECT_NE (text.find ("\r\n    <Tolerance value="), std::string::npos);
}

// Covers the custom profile and a renamed copy of every built-in. Each is written, read back under
// its own name, compared, and written again. Identical bytes show that the writer's output depends
// only on the content, and that the reader keeps everything the writer wrote.
TEST (ProfileExchangeFileRoundTrip, ExportImportExportIsByteForByteForEveryStandard)
{
    const auto folder = freshFolder ("roundtrip");
    auto builtIns = BuiltInProfiles::createAll();
    std::vector<std::unique_ptr<ProcessingProfile>> profiles;
    profiles.push_back (customProfile());

    for (auto* b : builtIns)
        profiles.push_back (ProcessingProfile::createCopy (*b, b->name + " copy"));

    for (const auto& p : profiles)
    {
        SCOPED_TRACE (p->name);
        const auto first = folder.getChildFile ("first.kelvaneProfile");
        const auto second = folder.getChildFile ("second.kelvaneProfile");
        ASSERT_TRUE (writeProfileFile (*p, first));

        // error starts as something other than none, so the later EXPECT shows that a successful
        // read sets it to none.
        ReadError error = ReadError::badText;
        auto read = readProfileFile (first, p->name, &error);
        ASSERT_NE (read, nullptr) << (int) error;
        EXPECT_EQ (error, ReadError::none);
        EXPECT_EQ (read->name, p->name);
        EXPECT_EQ (read->description, p->description);
        EXPECT_TRUE (read->hasSameValues (*p));
        expectSafeCustomProfile (*read);

        // The second file is written from the profile that was read back. Byte equality with the
        // first file proves nothing was lost or reordered on import.
        ASSERT_TRUE (writeProfileFile (*read, second));
        EXPECT_EQ (readBytes (first), readBytes (second));
    }
}

// The extension is replaced, not appended. "a.txt" maps to "a.kelvaneProfile", and no confirmation
// is needed while that file does not yet exist.
TEST (ProfileExchangeFileExport, ExtensionIsReplacedAndTheCallerCanSeeAnUnnamedTargetExists)
{
    const auto folder = freshFolder ("extension");
    const auto profile = customProfile();

    const auto txt = folder.getChildFile ("a.txt");
    EXPECT_EQ (ProfileExchangeFile::getTargetFile (txt), folder.getChildFile ("a.kelvaneProfile"));
    EXPECT_FALSE (ProfileExchangeFile::targetNeedsConfirmation (txt));
    ASSERT_TRUE (writeProfileFile (*profile, txt));
    EXPECT_FALSE (txt.exists());
    EXPECT_EQ (readBytes (folder.getChildFile ("a.kelvaneProfile")),
               toString (ProfileExchangeFile::createFileData (*profile)));

    // a.kelvaneProfile now exists: choosing a.txt again would replace a file the user did
    // not name; choosing it by its own name was already confirmed by the chooser.
    EXPECT_TRUE (ProfileExchangeFile::targetNeedsConfirmation (txt));
    // Asking again for a file chosen under its own name would ask the user a second time.
    EXPECT_FALSE (ProfileExchangeFile::targetNeedsConfirmation (folder.getChildFile ("a.kelvaneProfile")));

    // A name without an extension gets the profile extension added, and no file is created under
    // the bare name.
    const auto bare = folder.getChildFile ("myprofile");
    ASSERT_TRUE (writeProfileFile (*profile, bare));
    EXPECT_TRUE (folder.getChildFile ("myprofile.kelvaneProfile").existsAsFile());
    EXPECT_FALSE (bare.exists());
}

// The old content, 20000 bytes, is longer than any written profile here. A write that failed to
// truncate would leave its tail visible, and the folder list shows that no side file remains.
TEST (ProfileExchangeFileExport, OverwritingLeavesExactlyOneStreamAndFailuresLeaveTheOldFile)
{
    const auto folder = freshFolder ("overwrite");
    const auto target = folder.getChildFile ("p.kelvaneProfile");
    const auto profile = customProfile();
    const std::string old (20000, 'x');
    writeBytes (target, old);

    ASSERT_TRUE (writeProfileFile (*profile, target));
    EXPECT_EQ (readBytes (target), toString (ProfileExchangeFile::createFileData (*profile)));
    EXPECT_EQ (folderEntries (folder), juce::StringArray ("p.kelvaneProfile"));

    // Unwritable targets: a folder in the way, a missing parent, a file as parent.
    const auto asFolder = folder.getChildFile ("dir.kelvaneProfile");
    // A folder with the profile's name blocks the write. The folder must survive the failed
    // attempt.
    ASSERT_TRUE (asFolder.createDirectory());
    EXPECT_FALSE (writeProfileFile (*profile, asFolder));
    EXPECT_TRUE (asFolder.isDirectory());
    EXPECT_FALSE (writeProfileFile (*profile, folder.getChildFile ("missing/p.kelvaneProfile")));
    EXPECT_FALSE (writeProfileFile (*profile, target.getChildFile ("p.kelvaneProfile")));
    // A default juce::File has an empty path, which must be refused too.
    EXPECT_FALSE (writeProfileFile (*profile, juce::File()));

    // A disk that fills up during the write (file size limit): the old content stays,
    // and no temporary file is left behind.
    writeBytes (target, old);
    const auto before = folderEntries (folder);
    {
        // RLIMIT_FSIZE caps how large this process may make a file. Going past the cap raises
        // SIGXFSZ, which terminates the process by default. Ignoring the signal makes the write
        // fail with an error instead.
        struct rlimit saved
        {};
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
        auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit tiny = saved;
        // A 64-byte cap cannot hold the profile file, so the write has to fail partway through, as
        // a full disk would.
        tiny.rlim_cur = 64;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tiny), 0);
        const bool written = writeProfileFile (*profile, target);
        // The limit and the handler are restored before anything is checked. An EXPECT failure
        // therefore never leaves the rest of the test run under the tiny limit.
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
        EXPECT_FALSE (written);
    }
    // The old bytes are intact and the folder listing is unchanged, so the failed write neither
    // replaced the target nor left a temporary file.
    EXPECT_EQ (readBytes (target), old);
    EXPECT_EQ (folderEntries (folder), before);
}

TEST (ProfileExchangeFileImport, TheNameIsTheCallersAndTheProfileIsAlwaysCustom)
{
    const auto folder = freshFolder ("names");
    auto quiet = ProcessingProfile::createCopy (*createProfileAtsc85(), "Quiet");
    const auto loud = folder.getChildFile ("Loud.kelvaneProfile");
    ASSERT_TRUE (writeProfileFile (*quiet, loud));

    // The caller's name, here taken from the file name, wins over the stored name "Quiet".
    auto read = readProfileFile (loud, loud.getFileNameWithoutExtension());
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->name, "Loud");
    EXPECT_TRUE (read->hasSameValues (*quiet));

    // An empty name falls back to the name stored in the file.
    read = readProfileFile (loud, {});
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->name, "Quiet") << "the stored name only when none is given";

    // A file that claims to be a built-in profile still gives a removable custom one.
    auto standard = createProfileEbuR128_2014();
    // A built-in profile is written unchanged, so its text really carries the standard flag 1 and
    // the removable flag 0, as the two ASSERTs confirm before it is read.
    const auto claimed = folder.getChildFile ("claimed.kelvaneProfile");
    ASSERT_TRUE (writeProfileFile (*standard, claimed));
    const auto claimedText = inflateWhole (readBytes (claimed));
    ASSERT_NE (claimedText.find ("isStandardProfile=\"1\""), std::string::npos);
    ASSERT_NE (claimedText.find ("isRemovable=\"0\""), std::string::npos);
    read = readProfileFile (claimed, "Mine");
    ASSERT_NE (read, nullptr);
    expectSafeCustomProfile (*read);
    EXPECT_TRUE (read->hasSameValues (*standard));
}

TEST (ProfileExchangeFileImport, FilesThatAreNotRegularOrTooLargeAreRefusedWithoutWaiting)
{
    const auto folder = freshFolder ("files");
    ReadError error {};

    // A missing path, a folder, and /dev/zero, a device that never ends, are all reported as
    // unreadable.
    EXPECT_EQ (readProfileFile (folder.getChildFile ("absent.kelvaneProfile"), "x", &error), nullptr);
    EXPECT_EQ (error, ReadError::unreadable);
    EXPECT_EQ (readProfileFile (folder, "x", &error), nullptr);
    EXPECT_EQ (error, ReadError::unreadable);
    EXPECT_EQ (readProfileFile (juce::File ("/dev/zero"), "x", &error), nullptr);
    EXPECT_EQ (error, ReadError::unreadable);

    const auto fifo = folder.getChildFile ("fifo.kelvaneProfile");
    // A FIFO with no writer would block an ordinary open for reading. The read must refuse it
    // without opening it that way.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (readProfileFile (fifo, "x", &error), nullptr); // would block if opened for reading as usual
    EXPECT_EQ (error, ReadError::unreadable);

    // A valid stream padded past the size limit.
    auto bytes = toString (ProfileExchangeFile::createFileData (*customProfile()));
    // Padding the valid stream with NULs to one byte over the limit makes the file tooLarge,
    // decided from its size alone.
    bytes.resize (ProfileExchangeFile::maxCompressedBytes + 1, '\0');
    const auto big = folder.getChildFile ("big.kelvaneProfile");
    writeBytes (big, bytes);
    EXPECT_EQ (readProfileFile (big, "x", &error), nullptr);
    EXPECT_EQ (error, ReadError::tooLarge);

    // At exactly the limit the same file is accepted. The limit is inclusive, and the NUL padding
    // after the stream is not read.
    bytes.resize (ProfileExchangeFile::maxCompressedBytes);
    writeBytes (big, bytes);
    EXPECT_NE (readProfileFile (big, "x", &error), nullptr) << "bytes after the stream are ignored";
}

//==============================================================================
struct HostileCase
{
    // Label shown through SCOPED_TRACE when a case fails.
    const char* what;
    std::string bytes;
    // The name passed by the caller. An empty name asks for the stored one.
    juce::String name;
    std::optional<ReadError> expected;                            // nullopt: accepted
    std::function<void (const ProcessingProfile&)> accepted = {}; // what an accepted profile holds
};

// Returns NaN when the value is missing, so any equality check against a number also fails, after
// the EXPECT_NE has already named the value.
float targetOf (const ProcessingProfile& p, const char* name)
{
    const auto* v = p.findValue (name);
    EXPECT_NE (v, nullptr) << name;
    return v != nullptr ? v->getValue().value : std::nanf ("");
}

TEST (ProfileExchangeFileImport, HostileFilesAreRefusedAndHarmlessVariantsAccepted)
{
    // text ends in the NUL and body leaves it off. file compresses text with zlib defaults, which
    // gives the same bytes the writer produces.
    const auto text = validText();
    const auto body = text.substr (0, text.size() - 1); // without the NUL
    const auto file = deflateText (text);
    const auto z = [] (const std::string& t) { return deflateText (t); };
    // Compresses the valid text after changing one attribute of one record of the named value.
    const auto v = [&] (const std::string& value, const std::string& record, const std::string& attr, const std::string& n) { return z (withRecordAttribute (text, value, record, attr, n)); };

    std::string flippedChecksum = file;
    // The last byte belongs to the Adler-32 trailer of the zlib stream. Flipping its lowest bit
    // keeps the stream complete but makes its checksum wrong, which separates damagedStream from
    // truncatedStream.
    flippedChecksum.back() = (char) (flippedChecksum.back() ^ 0x01);

    std::string bomb = body;
    // The body followed by maxExpandedBytes spaces expands past the limit by the length of the
    // body, yet it compresses to very little.
    bomb.append (ProfileExchangeFile::maxExpandedBytes, ' ');
    std::string fullSize = text;
    // Padding after the NUL up to exactly maxExpandedBytes is accepted, so the expansion limit is
    // inclusive.
    fullSize.resize (ProfileExchangeFile::maxExpandedBytes, ' ');

    std::string deep;
    // 100000 opening tags nested inside one another. The case expects badText, not notXml.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    std::string manyAttributes = "<ProcessingProfile ";
    // 5000 empty attributes on a single root start tag.
    for (int i = 0; i < 5000; ++i)
        manyAttributes += "a" + std::to_string (i) + "=\"\" ";
    manyAttributes += "/>";

    std::string manyReferences;
    // 9000 references, 45000 characters. The accepted "some references" case takes substr(0, 5 *
    // 1000), which is exactly 1000 whole references.
    for (int i = 0; i < 9000; ++i)
        manyReferences += "&amp;";

    // An internal DTD declaring an entity that refers to itself twice. Any declared entity is
    // expected to be refused as badText.
    const std::string laughs = "<?xml version=\"1.0\"?>\r\n<!DOCTYPE p [<!ENTITY a \"&a;&a;\">]>\r\n"
        + body.substr (body.find ("<ProcessingProfile"));

    // The FF FE byte-order mark followed by each character and a zero byte, which is little-endian
    // UTF-16 text.
    auto utf16 = std::string ("\xff\xfe");
    for (char c : body)
        utf16 += std::string { c, '\0' };

    // The "Max. Momentary" value taken out, and the count told so.
    auto withoutMomentary = replaced (text, "numValues=\"13\"", "numValues=\"12\"");
    // Cuts from the start of the Max. Momentary element up to the Max. Short-Term element. This
    // relies on Short-Term following Momentary in the written order. The count was already set to
    // 12 to match.
    const auto momentary = withoutMomentary.find ("<ProcessingValue name=\"Max. Momentary\"");
    withoutMomentary.erase (momentary, withoutMomentary.find ("<ProcessingValue name=\"Max. Short-Term\"") - momentary);

    // Groups of cases. First, stream framing: only zlib framing is taken, while trailing streams
    // or garbage and other compression levels are accepted. Then text encoding and XML limits.
    // Then the element, where tag and value names are matched regardless of case, numValues must
    // match the children, and values a run needs must be present and unique. Then numbers:
    // non-finite ones are refused, out-of-range ones are refused where a run reads them and
    // clamped elsewhere. Last, the caller's or the stored name.
    const std::vector<HostileCase> cases = {
        // The file as stored
        { "empty file", "", "n", ReadError::notZlib },
        { "plain XML", body, "n", ReadError::notZlib },
        { "gzip of the same text", deflateText (text, 31), "n", ReadError::notZlib },
        { "truncated by its checksum", file.substr (0, file.size() - 4), "n", ReadError::truncatedStream },
        { "truncated in half", file.substr (0, file.size() / 2), "n", ReadError::truncatedStream },
        { "header only", file.substr (0, 2), "n", ReadError::truncatedStream },
        { "checksum damaged", flippedChecksum, "n", ReadError::damagedStream },
        { "expands past the limit", z (bomb), "n", ReadError::expandedTooLarge },
        { "expands to exactly the limit", z (fullSize), "n", std::nullopt },
        { "second stream after the first", file + file, "n", std::nullopt },
        { "garbage after the stream", file + "garbage", "n", std::nullopt },
        { "stronger compression level", deflateText (text, 15, 9), "n", std::nullopt },
        // The text
        { "no NUL at the end", z (body), "n", std::nullopt },
        { "text after the NUL ignored", z (text + "<junk"), "n", std::nullopt },
        { "UTF-8 byte-order mark", z ("\xef\xbb\xbf" + text), "n", std::nullopt },
        { "invalid UTF-8", z (replaced (text, "mix", "m\xc3\x28x")), "n", ReadError::badText },
        { "overlong UTF-8", z (replaced (text, "mix", "m\xc0\xafx")), "n", ReadError::badText },
        { "UTF-16", z (utf16), "n", ReadError::badText },
        { "entity declarations", z (laughs), "n", ReadError::badText },
        { "unknown entity", z (replaced (text, "mix", "&ext;")), "n", ReadError::badText },
        { "character reference to NUL", z (replaced (text, "mix", "&#0;")), "n", ReadError::badText },
        { "character reference beyond Unicode", z (replaced (text, "mix", "&#x110000;")), "n", ReadError::badText },
        { "deep nesting", z (deep), "n", ReadError::badText },
        { "thousands of attributes", z (manyAttributes), "n", ReadError::badText },
        { "thousands of references", z (replaced (text, "mix", manyReferences)), "n", ReadError::badText },
        { "some references", z (replaced (text, "mix", manyReferences.substr (0, 5 * 1000))), "n", std::nullopt },
        { "not XML", z ("hello\0"), "n", ReadError::notXml },
        { "unclosed elements", z (body.substr (0, body.size() - 120)), "n", ReadError::notXml },
        { "comment kept", z (replaced (text, "<ProcessingProfile", "<!-- made by hand --><ProcessingProfile")), "n", std::nullopt },
        // The element: read as the core reads a stored profile, whatever its tag and values
        { "other root tag", z (replaced (replaced (text, "<ProcessingProfile", "<Profile"), "</ProcessingProfile>", "</Profile>")), "n", std::nullopt },
        { "root tag in other case", z (replaced (replaced (text, "<ProcessingProfile", "<processingprofile"), "</ProcessingProfile>", "</processingprofile>")), "n", std::nullopt },
        { "no profileName", z (replaced (text, "profileName=\"Stored\"", "")), "n", ReadError::noProfileName },
        { "numValues too small", z (replaced (text, "numValues=\"13\"", "numValues=\"12\"")), "n", ReadError::badValueCount },
        { "numValues too large", z (replaced (text, "numValues=\"13\"", "numValues=\"14\"")), "n", ReadError::badValueCount },
        { "numValues with trailing text, read as the core reads it", z (replaced (text, "numValues=\"13\"", "numValues=\"13x\"")), "n", std::nullopt },
        { "numValues missing", z (replaced (text, "numValues=\"13\"", "")), "n", ReadError::badValueCount },
        { "zero values", z ("<?xml version=\"1.0\"?><ProcessingProfile profileName=\"a\" numValues=\"0\"/>"), "n", ReadError::cannotRun },
        { "one value missing", z (withoutMomentary), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_EQ (p.values.size(), 12); EXPECT_EQ (p.findValue ("Max. Momentary"), nullptr); } },
        { "more values than a profile holds", z (replaced (replaced (text, "numValues=\"13\"", "numValues=\"14\""), "</ProcessingProfile>", "<Extra name=\"x\"/></ProcessingProfile>")), "n", ReadError::badValueCount },
        { "unknown value name", z (replaced (text, "name=\"Max. Momentary\"", "name=\"Max. Momentery\"")), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_NE (p.findValue ("Max. Momentery"), nullptr); EXPECT_EQ (p.findValue ("Max. Momentary"), nullptr); } },
        { "a value a run reads misspelt", z (replaced (text, "name=\"Max. True Peak\"", "name=\"Max. True Peek\"")), "n", ReadError::cannotRun },
        { "value name in other case", z (replaced (text, "name=\"Ignore Heads\"", "name=\"ignore heads\"")), "n", std::nullopt },
        { "duplicate value name", z (replaced (text, "name=\"Max. Momentary\"", "name=\"Max. Short-Term\"")), "n", ReadError::cannotRun },
        { "other child tag", z (replaced (replaced (text, "<ProcessingValue name=\"Ignore Heads\"", "<Anything name=\"Ignore Heads\""), "</ProcessingValue>", "</Anything>")), "n", std::nullopt },
        // Numbers: not finite refused; out of range refused where a run or the judgement reads
        // them (it would clamp them), clamped by the core's rule elsewhere
        { "NaN value", v ("Integrated Loudness", "Value", "value", "nan"), "n", ReadError::nonFiniteNumber },
        { "NaN value of an unknown name", z (replaced (withRecordAttribute (text, "Max. True Peak", "Value", "value", "NaN"), "name=\"Max. True Peak\"", "name=\"Mine\"")), "n", ReadError::nonFiniteNumber },
        { "infinite value", v ("Integrated Loudness", "Value", "value", "inf"), "n", ReadError::nonFiniteNumber },
        { "negative infinity in a tolerance", v ("Integrated Loudness", "Tolerance", "value", " -Infinity"), "n", ReadError::nonFiniteNumber },
        { "NaN in a range", v ("Max. True Peak", "Value", "range", "-60;nan"), "n", ReadError::nonFiniteNumber },
        { "huge value", v ("Max. True Peak", "Value", "value", "1e300"), "n", ReadError::cannotRun },
        { "beyond float", v ("AbsoluteLoudnessThreshold", "Value", "value", "-1e39"), "n", ReadError::cannotRun },
        { "beyond double", v ("Max. True Peak", "Value", "value", "-1e999"), "n", ReadError::cannotRun },
        { "at the lowest float", v ("AbsoluteLoudnessThreshold", "Value", "value", "-3.40282347e38"), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_EQ (targetOf (p, "AbsoluteLoudnessThreshold"), std::numeric_limits<float>::lowest()); } },
        { "huge value of an unknown name", z (replaced (withRecordAttribute (text, "Max. Momentary", "Value", "value", "1e300"), "name=\"Max. Momentary\"", "name=\"Mine\"")), "n", std::nullopt },
        { "above the built-in range", v ("Ignore Heads", "Value", "value", "1000.5"), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_EQ (targetOf (p, "Ignore Heads"), 1000.0f); } },
        { "at the built-in bound", v ("Ignore Heads", "Value", "value", "1000"), "n", std::nullopt },
        { "trailing text on a number", v ("Ignore Heads", "Value", "value", "3abc"), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_EQ (targetOf (p, "Ignore Heads"), 3.0f); } },
        { "empty number takes the default", v ("Ignore Heads", "Value", "value", ""), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_EQ (targetOf (p, "Ignore Heads"), 3.0f); } },
        { "tolerance above range", v ("Integrated Loudness", "Tolerance", "value", "11"), "n", ReadError::cannotRun },
        { "tolerance above the range of a value no run reads", v ("Max. True Peak", "Tolerance", "value", "11"), "n", std::nullopt },
        { "range of three", v ("Max. True Peak", "Value", "range", "-60;0;10"), "n", std::nullopt },
        { "reversed range", v ("Max. True Peak", "Value", "range", "10;-60"), "n", std::nullopt },
        { "range beyond the built-in one", v ("Max. True Peak", "Value", "range", "-60;100"), "n", std::nullopt,
          [] (const ProcessingProfile& p) { EXPECT_EQ (p.findValue ("Max. True Peak")->getValue().max, 10.0f); } },
        { "no Tolerance record", z (replaced (text, "<Tolerance value=", "<Other value=")), "n", std::nullopt },
        { "standard flag", z (replaced (replaced (text, "isStandardProfile=\"0\"", "isStandardProfile=\"1\""), "isRemovable=\"1\"", "isRemovable=\"0\"")), "n", std::nullopt },
        // The name
        { "name with a slash", file, "a/b", ReadError::badName },
        { "name with a tab", file, "a\tb", ReadError::badName },
        { "name with a C1 control", file, juce::String::fromUTF8 ("a\xc2\x85"
                                                                  "b"),
          ReadError::badName },
        { "blank name", file, "   ", ReadError::badName },
        { "stored name with a slash", z (replaced (text, "profileName=\"Stored\"", "profileName=\"../x\"")), "", ReadError::badName },
        { "stored name with a control", z (replaced (text, "profileName=\"Stored\"", "profileName=\"a&#10;b\"")), "", ReadError::badName },
        { "empty stored name", z (replaced (text, "profileName=\"Stored\"", "profileName=\"\"")), "", ReadError::badName },
        { "unicode name", file, juce::String::fromUTF8 ("Sp\xc3\xa4tabend"), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // error is reset for each case, so an accepted case must leave it at none.
        ReadError error = ReadError::none;
        auto profile = readData (c.bytes, c.name, error);

        if (! c.expected.has_value())
        {
            ASSERT_NE (profile, nullptr) << "refused with " << (int) error;
            EXPECT_EQ (error, ReadError::none);
            // Every accepted case passes "n", so the profile must carry the caller's name, not
            // "Stored".
            EXPECT_EQ (profile->name, c.name);
            expectSafeProfile (*profile);
            if (c.accepted)
                c.accepted (*profile);
            continue;
        }

        // A refused case must give both no profile and exactly the expected error.
        EXPECT_EQ (profile, nullptr);
        EXPECT_EQ (error, *c.expected) << "got " << (int) error;
    }
}

// A profile a run cannot use is not taken in, and the refusal names what it lacks or repeats,
// as the run itself would; one that a run can use is taken in as it stands, however few of
// the other values it holds.
TEST (ProfileExchangeFileImport, AProfileARunCannotUseIsRefusedNamingWhatItLacks)
{
    // Each crafted profile is written with the real writer and read back. An empty whyNot marks a
    // profile that a run can use.
    for (const auto& c : crafted::cases())
    {
        SCOPED_TRACE (c.what.toStdString());
        const auto profile = crafted::make (c, "Crafted");
        const auto bytes = toString (ProfileExchangeFile::createFileData (*profile));
        // error and reason start with stale contents. Success must therefore set error to none and
        // clear reason, and a refusal must overwrite both.
        ReadError error = ReadError::badText;
        juce::String reason = "stale";
        auto read = ProfileExchangeFile::readProfileData (bytes.data(), bytes.size(), "Imported", &error, &reason);

        if (c.whyNot.isEmpty())
        {
            ASSERT_NE (read, nullptr) << "refused with " << (int) error << ": " << reason;
            EXPECT_EQ (error, ReadError::none);
            EXPECT_TRUE (reason.isEmpty());
            EXPECT_EQ (read->name, "Imported");
            // Same count and same values: nothing missing is filled in from a built-in, and
            // nothing is dropped.
            EXPECT_EQ (read->values.size(), profile->values.size());
            EXPECT_TRUE (read->hasSameValues (*profile));
            continue;
        }

        EXPECT_EQ (read, nullptr);
        EXPECT_EQ (error, ReadError::cannotRun) << "got " << (int) error;
        // The refusal gives the same reason text the crafted case records for a run.
        EXPECT_EQ (reason, c.whyNot);
    }
}

// Random damage to the compressed bytes and to the text: never a crash, and whatever
// is accepted is a complete, safe custom profile.
TEST (ProfileExchangeFileImport, RandomDamageNeverGivesAnUnsafeProfile)
{
    const auto text = validText();
    const auto file = deflateText (text);
    // A fixed seed makes the 1500 damaged inputs the same on every run, so any failure can be
    // reproduced.
    juce::Random random (20240611);
    // XML punctuation, digits, number characters, whitespace, an embedded NUL and a 0xff byte.
    // Using sizeof minus 1 leaves out only the literal's own terminator.
    const char alphabet[] = "<>&;\"'/=#x0123456789.-e \r\n\0\xff";
    int accepted = 0;
    // The framework's parser complains about the damaged names it is given.
    const kelvane::test::AllowedFrameworkAssertions damaged { "juce_XmlElement.cpp" };

    for (int i = 0; i < 1500; ++i)
    {
        std::string bytes;

        // Every third input flips 1 to 4 compressed bytes, XORing each with 1 to 255 so the byte
        // always changes. The others damage the text 1 to 6 times and compress it again, so the
        // damage gets past zlib and reaches the parser.
        if (i % 3 == 0)
        {
            bytes = file;
            for (int k = 0, n = 1 + random.nextInt (4); k < n; ++k)
                bytes[(size_t) random.nextInt ((int) bytes.size())] ^= (char) (1 + random.nextInt (255));
        }
        else
        {
            auto t = text;
            for (int k = 0, n = 1 + random.nextInt (6); k < n; ++k)
            {
                const auto pos = (size_t) random.nextInt ((int) t.size());

                switch (random.nextInt (4))
                {
                    // The four kinds of damage: replace one character, erase up to 39, duplicate
                    // up to 199 following characters, or insert one character. substr and erase
                    // stop at the end of the text.
                    case 0: t[pos] = alphabet[random.nextInt ((int) sizeof (alphabet) - 1)]; break;
                    case 1: t.erase (pos, (size_t) random.nextInt (40)); break;
                    case 2: t.insert (pos, t.substr (pos, (size_t) random.nextInt (200))); break;
                    default: t.insert (pos, 1, alphabet[random.nextInt ((int) sizeof (alphabet) - 1)]); break;
                }
            }
            bytes = deflateText (t);
        }

        ReadError error = ReadError::none;

        // An accepted input must be a safe profile, and a refused one must report a reason other
        // than none.
        if (auto p = readData (bytes, "Fuzz", error))
        {
            ++accepted;
            expectSafeProfile (*p);
        }
        else
        {
            EXPECT_NE (error, ReadError::none);
        }
    }

    // Over 1500 inputs, some text damage only touches blanks or the description, so at least one
    // must still be accepted.
    EXPECT_GT (accepted, 0) << "harmless changes (blanks, description text) must still import";
}
