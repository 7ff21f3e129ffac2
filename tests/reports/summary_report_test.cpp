// The summary report: whole texts, its UTF-16 form, names, clashes and failures.
#include "reports/SummaryReport.h"
#include "tests/reports/ReportTestJobs.h"

using namespace reporttest;

namespace
{
/** The expected UTF-16 little-endian bytes, with the byte-order mark, of a fixture. */
juce::MemoryBlock expectedUtf16 (const juce::String& fixture, const juce::File& dir)
{
    // The fixture is stored as UTF-8 and is decoded here so it can be re-encoded the way the
    // summary file stores its text.
    const auto utf8 = expectedBytes (fixture, dir);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (utf8.getData()), (int) utf8.getSize());
    juce::MemoryBlock out;
    // FF FE is the little-endian byte-order mark the summary file starts with.
    out.append ("\xff\xfe", 2);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // getAndAdvance decodes one whole code point, however many UTF-8 bytes it took.
        const auto c = (juce::uint32) p.getAndAdvance();
        // Writes one 16-bit unit, low byte first.
        const auto put = [&out] (juce::uint32 unit) { const char b[2] = { (char) (unit & 0xff), (char) (unit >> 8) }; out.append (b, 2); };
        // Code points above the basic plane become a surrogate pair: U+1F3B5 minus 0x10000 is
        // 0xF3B5, whose top ten bits 0x3C give D83C and whose low ten bits 0x3B5 give DFB5.
        if (c >= 0x10000)
        {
            put (0xD800 + ((c - 0x10000) >> 10));
            put (0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            put (c);
    }
    return out;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

/** The text of a summary file after its byte-order mark; surrogate pairs are joined. */
juce::String decodeUtf16 (const juce::MemoryBlock& bytes)
{
    // Anything shorter than the byte-order mark decodes to an empty string.
    if (bytes.getSize() < 2)
        return {};
    const auto* units = reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (static_cast<const char*> (bytes.getData()) + 2);
    // A trailing odd byte is dropped by the integer division.
    const auto numUnits = (bytes.getSize() - 2) / 2;
    // Reading through the UTF-16 pointer range joins each surrogate pair into one character.
    return juce::String (juce::CharPointer_UTF16 (units), juce::CharPointer_UTF16 (units + numUnits));
}

std::string hex (const juce::MemoryBlock& b)
{
    // toHexString separates bytes with spaces, so a failing comparison shows where the bytes
    // differ, and the byte search in the last test relies on that spacing.
    return juce::String::toHexString (b.getData(), (int) b.getSize()).toStdString();
}

// Every test gets a fresh folder, a job table the manager reads jobs through, the fixed clock, and
// a summary folder two levels down that does not exist yet.
struct SummaryFixture
{
    SummaryFixture()
        : dir (kelvane::test::makeFreshTempDir ("summary"))
    {
        // The manager finds jobs only through this access, and the table counts each lookup in
        // asked.
        manager.setJobAccess (table.access());
        manager.setClockForTesting (fixedNow);
        // The folder is not created here; writing a summary has to create it, and when nothing is
        // written it must stay absent.
        manager.setSummaryReportPath (dir.getChildFile ("sums/deeper"));
    }

    juce::File dir;
    JobTable table;
    ReportManager manager;
};
} // namespace

TEST (SummaryReport, ScanSummaryMatchesTheExpectedText)
{
    SummaryFixture f;
    // A never-started job first: it has no profile and is not compliant.
    auto fresh = makeJob (f.dir.getChildFile ("music/New.wav").getFullPathName(), 48000.0, 1.0, 3);
    auto take = makeCompliantScan (f.dir);
    auto mix = makeMultiMono (f.dir);
    f.table.add (*fresh, 0);
    f.table.add (*take, 1);
    f.table.add (*mix, 2);

    // Identifier 7 is not in the table, so the summary covers the three known jobs, giving "2 of
    // 3" because the fresh job is not compliant.
    const auto result = f.manager.writeSummaryReport ({ JobIdentifier (0), JobIdentifier (7), JobIdentifier (1), JobIdentifier (2) }, true);
    ASSERT_TRUE (result.wasWritten()) << result.getMessage();
    // The missing folder was created with its parents; the name carries the local time.
    EXPECT_EQ (result.getFile(), f.dir.getChildFile ("sums/deeper/Kelvane_Scan_Summary_11122026_153947.txt"));
    EXPECT_EQ (hex (bytesOf (result.getFile())), hex (expectedUtf16 ("summary_scan.txt", f.dir)));
    EXPECT_EQ (f.table.asked, 4); // each identifier once, the unknown one included

    const auto bytes = bytesOf (result.getFile());
    ASSERT_GT (bytes.getSize(), 4u);
    EXPECT_EQ ((juce::uint8) bytes[0], 0xFF);
    EXPECT_EQ ((juce::uint8) bytes[1], 0xFE);
    const auto text = decodeUtf16 (bytes);
    EXPECT_TRUE (text.contains ("\n2 of 3 file(s) are COMPLIANT\n"));
    // "A" of "COMPLIANT" is stored as 41 00.
    const auto indexOfA = text.indexOf ("COMPLIANT") + 6;
    EXPECT_EQ ((juce::uint8) bytes[(size_t) (2 + 2 * indexOfA)], 0x41);
    EXPECT_EQ ((juce::uint8) bytes[(size_t) (3 + 2 * indexOfA)], 0x00);

    // The same kind again within the same second is refused; the other kind is not.
    const auto again = f.manager.writeSummaryReport ({ JobIdentifier (1) }, true);
    EXPECT_FALSE (again.wasWritten());
    EXPECT_EQ (again.getMessage(), "File already exist!");
    EXPECT_EQ (hex (bytesOf (result.getFile())), hex (expectedUtf16 ("summary_scan.txt", f.dir)));
    // A normalise summary has a different prefix, so its name does not clash.
    const auto other = f.manager.writeSummaryReport ({ JobIdentifier (1) }, false);
    ASSERT_TRUE (other.wasWritten()) << other.getMessage();
    EXPECT_EQ (other.getFile().getFileName(), "Kelvane_Normalize_Summary_11122026_153947.txt");
}

TEST (SummaryReport, NormaliseSummaryListsOutputsThenInputs)
{
    SummaryFixture f;
    auto speech = makeNormalised (f.dir);
    auto broken = makeFailedNormalise (f.dir);
    f.table.add (*speech, 3);
    f.table.add (*broken, 4);

    const auto result = f.manager.writeSummaryReport ({ JobIdentifier (3), JobIdentifier (4) }, false);
    ASSERT_TRUE (result.wasWritten()) << result.getMessage();
    EXPECT_EQ (hex (bytesOf (result.getFile())), hex (expectedUtf16 ("summary_normalise.txt", f.dir)));

    // Multi-mono on a normalise run: indexed output and input lines.
    auto mix = makeMultiMono (f.dir);
    // With an output path set, the entry lists each channel's output name with its index, then the
    // shared output folder and processing time, then each corresponding input with the input
    // folder, and ends in a blank line.
    mix->fileLocations.outputFile = f.dir.getChildFile ("out/Mix_Compliant.wav").getFullPathName();
    const auto entry = SummaryReport::writeSummaryEntry (makeJobView (*mix), false);
    EXPECT_EQ (entry, "file (0): Mix_Compliant_L.wav\nfile (1): Mix_Compliant_R.wav\nfile (2): Mix_Compliant_C.wav\n"
                      "path: "
                   + f.dir.getChildFile ("out").getFullPathName() + "\nprocessing time: 0.500000 s\n"
                                                                    "Corresponding Input File (0): Mix_L.wav\nCorresponding Input File (1): Mix_R.wav\n"
                                                                    "Corresponding Input File (2): Mix_C.wav\ncorresponding input file path: "
                   + f.dir.getChildFile ("mm").getFullPathName() + "\n\n");
}

TEST (SummaryReport, ComplianceNeedsAMeasuredJobThatDidNotFail)
{
    // One case per row: job state bits, the error flag, the stored compliance field, the kind of
    // run and the expected result.
    struct Case
    {
        int state;
        bool errors;
        int field;
        bool scanRun;
        bool expected;
    };
    // field: -1 absent, 0 false, 1 true
    const Case cases[] = {
        { JobState::scanned, false, 1, true, true },
        { JobState::scanned, false, 0, true, false },
        { JobState::scanned, false, -1, true, true },       // measured, without the field
        { JobState::notProcessed, false, -1, true, false }, // never measured
        { JobState::notProcessed, false, 1, true, false },
        { JobState::aborted, true, 1, true, false },                         // failed to start
        { JobState::scanned | JobState::normalised, true, 1, false, false }, // output failed
        { JobState::scanned, false, 1, false, false },                       // not normalised in a normalise run
        { JobState::scanned | JobState::normalised, false, 1, false, true },
        { JobState::scanned | JobState::writingReport, false, 1, true, true },
    };
    for (auto& c : cases)
    {
        Job job;
        job.jobState = c.state;
        job.errorsOccured = c.errors;
        // A scan run reads the input-side field, a normalise run the output-side one.
        const auto key = ResultField::id (c.scanRun ? ResultField::inputCompliant : ResultField::outputCompliant);
        // -1 leaves the field unset, so the absent case can be told apart from false.
        if (c.field >= 0)
            job.resultFields.set (key, c.field == 1);
        // From the rows: the job must have been scanned and must not have failed, a normalise run
        // also needs the normalised bit, an absent field counts as compliant once measured, and a
        // stored false always loses.
        EXPECT_EQ (SummaryReport::isCompliant (makeJobView (job), c.scanRun), c.expected)
            << "state " << c.state << " errors " << c.errors << " field " << c.field << " scan " << c.scanRun;
    }
}

TEST (SummaryReport, ProfileFallsBackToTheCurrentOne)
{
    SummaryFixture f;
    auto fresh = makeJob (f.dir.getChildFile ("music/New.wav").getFullPathName(), 48000.0, 1.0, 3);
    f.table.add (*fresh, 0);
    // The fresh job has no profile of its own, so the summary prints the table's current profile.
    f.table.current = makeProfileB();

    const auto result = f.manager.writeSummaryReport ({ JobIdentifier (0) }, true);
    ASSERT_TRUE (result.wasWritten()) << result.getMessage();
    const auto text = decodeUtf16 (bytesOf (result.getFile()));
    EXPECT_TRUE (text.contains ("\nprofile: Test Normalise\n")) << text;
    EXPECT_TRUE (text.contains ("\n0 of 1 file(s) are COMPLIANT\n"));
}

TEST (SummaryReport, NothingToReportAndFailures)
{
    SummaryFixture f;
    auto take = makeCompliantScan (f.dir);
    f.table.add (*take, 1);

    // No identifier matches: an empty message, nothing written.
    const auto none = f.manager.writeSummaryReport ({ JobIdentifier (5) }, true);
    EXPECT_FALSE (none.wasWritten());
    EXPECT_TRUE (none.getMessage().isEmpty());
    EXPECT_FALSE (f.manager.writeSummaryReport ({}, true).wasWritten());
    EXPECT_FALSE (f.dir.getChildFile ("sums").exists());

    // An uncreatable folder: the folder creation's message.
    const auto blocker = f.dir.getChildFile ("blocker");
    // A plain file named blocker means blocker/sub cannot be created as a folder.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    f.manager.setSummaryReportPath (blocker.getChildFile ("sub"));
    const auto uncreatable = f.manager.writeSummaryReport ({ JobIdentifier (1) }, true);
    EXPECT_FALSE (uncreatable.wasWritten());
    EXPECT_TRUE (uncreatable.getMessage().isNotEmpty());

    // A full disk: the write failure message and no file under the summary's name.
    const auto folder = f.dir.getChildFile ("full");
    ASSERT_TRUE (folder.createDirectory());
    f.manager.setSummaryReportPath (folder);
    {
        // Under this size limit the summary cannot be written in full, so the write fails.
        ScopedFileSizeLimit limit (256);
        const auto full = f.manager.writeSummaryReport ({ JobIdentifier (1) }, true);
        EXPECT_FALSE (full.wasWritten());
        EXPECT_EQ (full.getMessage(), "Failure on writing summary file.");
    }
    // Counted after the limit is lifted: no partial or temporary file was left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST (SummaryReport, NamesBeyondTheBasicPlaneSurviveUtf16)
{
    SummaryFixture f;
    auto take = makeCompliantScan (f.dir);
    // A character beyond the basic plane plus a colon and quotes in the file name.
    const juce::String name = juce::CharPointer_UTF8 ("Take \xf0\x9f\x8e\xb5: \"1\"");
    take->fileLocations.inputFile = f.dir.getChildFile ("music/" + name + ".wav").getFullPathName();
    f.table.add (*take, 1);

    const auto result = f.manager.writeSummaryReport ({ JobIdentifier (1) }, true);
    ASSERT_TRUE (result.wasWritten()) << result.getMessage();
    const auto bytes = bytesOf (result.getFile());
    // Entries are numbered, and the decoded name must match the original character for character.
    EXPECT_TRUE (decodeUtf16 (bytes).contains ("1) file: " + name + ".wav\n"));
    // U+1F3B5 as the pair D83C DFB5, little-endian.
    EXPECT_NE (hex (bytes).find ("3c d8 b5 df"), std::string::npos);
}
