// Per-file report texts: whole reports compared with the expected texts, and the column,
// level and time rules they are made of.
#include "reports/FileReport.h"
#include "tests/reports/ReportTestJobs.h"

using namespace reporttest;

namespace
{
struct FixtureCase
{
    const char* fixture;
    std::unique_ptr<Job> (*make) (const juce::File&);
    // Passed unchanged as the second argument of writeFileReport and writeReportBody; the
    // normalised job shows its effect, giving an in/ report when true and an out/ report when
    // false.
    bool scanSide;
    const char* reportPath; // relative to the test folder
};

// Named wrapper so both normalised rows can point make at a plain function taking the folder.
std::unique_ptr<Job> normalised (const juce::File& d) { return makeNormalised (d); }
} // namespace

TEST (FileReportText, WholeReportsMatchTheExpectedTexts)
{
    // The normalised job appears twice, once for each side, and the failed normalise still has to
    // produce an output-side report.
    const FixtureCase cases[] = {
        { "scan_compliant.txt", makeCompliantScan, true, "music/Take.txt" },
        { "scan_not_compliant.txt", makeNonCompliantScan, true, "music/Loud.txt" },
        { "normalised_input.txt", normalised, true, "in/Speech.txt" },
        { "normalised_output.txt", normalised, false, "out/Speech_Compliant.txt" },
        { "multimono.txt", makeMultiMono, true, "mm/Mix.txt" },
        { "failed_output.txt", makeFailedNormalise, false, "out/Broken_Compliant.txt" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        // Each case gets its own fresh folder, so reports from earlier cases cannot sit beside
        // this one and spoil the one-file count below.
        const juce::File dir (kelvane::test::makeFreshTempDir ("report-text"));
        auto job = c.make (dir);
        ReportManager manager;
        // The fixed clock makes the creation-time line come out the same as in the fixture.
        manager.setClockForTesting (fixedNow);

        const auto result = manager.writeFileReport (makeJobSnapshot (*job), c.scanSide);
        ASSERT_TRUE (result.wasWritten()) << result.getMessage();
        // The report's location is derived from the job by the manager, so this checks the naming
        // as well as the text.
        EXPECT_EQ (result.getFile(), dir.getChildFile (c.reportPath));

        juce::MemoryBlock actual;
        ASSERT_TRUE (result.getFile().loadFileAsData (actual));
        // Compared as text so a mismatch prints readable lines instead of raw bytes.
        EXPECT_EQ (asText (actual), asText (expectedBytes (c.fixture, dir)));

        // The string form is the same text without the terminating zero byte.
        const auto text = manager.writeReportBody (makeJobSnapshot (*job), c.scanSide);
        // The file is one byte longer than the UTF-8 string because the terminating zero byte is
        // written into it.
        EXPECT_EQ ((size_t) text.getNumBytesAsUTF8() + 1, actual.getSize());

        // Only the file bytes: no other file was left beside it (no temporary file).
        EXPECT_EQ (result.getFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}

TEST (FileReportText, LevelsColumnsAndTimes)
{
    // Minus sign followed by U+221E, the text expected for any level below the printable floor.
    const auto inf = juce::String ("-") + juce::String::charToString ((juce::juce_wchar) 0x221E);
    struct Level
    {
        bool absolute;
        float value, reference;
        const char* unit;
        juce::String expected;
    };
    // Worked cases: -160.0 still prints, -160.05 falls below it and prints as minus infinity;
    // relative levels subtract the reference, so -23.04 - (-23.0) = -0.04 prints "-0.0" keeping
    // its sign, -183.0 gives exactly -160.0, and -183.1 gives -160.1, below the floor; negative
    // infinity and the lowest float also print as minus infinity; 0.26 rounds to one decimal as
    // 0.3.
    const Level levels[] = {
        { true, -160.0f, 0.0f, "LUFS", "-160.0 LUFS" },
        { true, -160.05f, 0.0f, "LUFS", inf + " LUFS" },
        { false, -23.04f, -23.0f, "LU", "-0.0 LU" },
        { false, -183.0f, -23.0f, "LU", "-160.0 LU" },
        { false, -183.1f, -23.0f, "LU", inf + " LU" },
        { true, -std::numeric_limits<float>::infinity(), 0.0f, "dBTP", inf + " dBTP" },
        { true, std::numeric_limits<float>::lowest(), 0.0f, "LUFS", inf + " LUFS" },
        { true, 0.26f, 0.0f, "dBTP", "0.3 dBTP" },
    };
    for (auto& l : levels)
        EXPECT_EQ (FileReport::formatLevel (l.absolute, l.unit, l.value, l.reference), l.expected) << l.value;

    // Each result is the width plus the last argument long, e.g. "Time" in 18 columns plus 3 gives
    // 7 spaces before and 10 after, 21 in all; text longer than the width comes back uncut, as the
    // 27-column case shows.
    EXPECT_EQ (FileReport::padToColumn ("Time", 18, 1, 3), "       Time          ");
    EXPECT_EQ (FileReport::padToColumn ("-", 12, 1, 2), "     -        ");
    EXPECT_EQ (FileReport::padToColumn ("Channel #0", 12, 2, 2), "  Channel #0  ");
    EXPECT_EQ (FileReport::padToColumn ("Max. True Peak at Channel 10", 27, 0, 0), "Max. True Peak at Channel 10");
    // Columns count characters, not bytes: "∞" is one character.
    EXPECT_EQ (FileReport::padToColumn (inf, 4, 2, 0), "  " + inf);

    // 83250 ms splits into 1 m, 23 s and 250 ms; minutes are padded to three digits but not cut,
    // so 60,000,001 ms gives 1000 minutes.
    EXPECT_EQ (FileReport::formatOvershootTime (83250), "001 m 23 s 250 ms:");
    EXPECT_EQ (FileReport::formatOvershootTime (0), "000 m 00 s 000 ms:");
    EXPECT_EQ (FileReport::formatOvershootTime (1000LL * 60 * 1000 + 1), "1000 m 00 s 001 ms:");
    EXPECT_EQ (FileReport::formatZeroPadded (7, 3), "007");

    const juce::File dir (kelvane::test::makeFreshTempDir ("report-lines"));
    auto job = makeCompliantScan (dir);
    ReportManager manager;
    manager.setClockForTesting (fixedNow);
    const auto lines = juce::StringArray::fromLines (manager.writeReportBody (makeJobSnapshot (*job), true));
    // The label is padded with 13 spaces so its colon lines up with the other labels; the
    // compliant scan job lasts 20 s.
    EXPECT_TRUE (lines.contains ("audio duration" + juce::String::repeatedString (" ", 13) + " : 00:00:20 [hh:mm:ss]"));
    EXPECT_TRUE (lines.contains ("Report has been created on: 11 Dec 2026 3:39:47pm"));
    EXPECT_TRUE (lines.contains (juce::String ("kelvane Version: ") + KELVANE_VERSION_STRING));
    // A relative value and the absolute one share the line, the relative one in LU before the
    // slash.
    EXPECT_TRUE (lines.contains ("      Integrated Loudness         : -0.0 LU / -23.0 LUFS"));
}

TEST (FileReportText, CarriageReturnsAreDroppedAndLinesEndInOneLineFeed)
{
    juce::MemoryOutputStream m;
    // "a\r\nb\r" becomes "a\nb\n": every carriage return is removed and each line ends in exactly
    // one line feed.
    FileReport::writeLine (m, "a\r\nb\r");
    EXPECT_EQ (m.toString(), "a\nb\n");

    const juce::File dir (kelvane::test::makeFreshTempDir ("report-cr"));
    auto job = makeCompliantScan (dir);
    // The carriage return inside the file name is removed when the name is printed, so the report
    // shows "OddName.wav".
    job->fileLocations.inputFile = dir.getChildFile ("music/Odd\rName.wav").getFullPathName();
    ReportManager manager;
    const auto text = manager.writeReportBody (makeJobSnapshot (*job), true);
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.contains ("\nfile: OddName.wav\n"));
}

TEST (FileReportText, OvershootCountsAndTableEdges)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-table"));
    ReportManager manager;

    // Three overshoots: the count reads 3.000000.
    auto job = makeNonCompliantScan (dir);
    // Removing the last two overshoots of channel 0 leaves three in total.
    job->inputResults.overShotsPerChannel[0]->removeLast (2);
    // The result fields are rebuilt from the trimmed list before the snapshot is taken, so the
    // printed count follows the list; it is printed with six decimals.
    collectResultFields (*job);
    auto text = manager.writeReportBody (makeJobSnapshot (*job), true);
    EXPECT_TRUE (text.contains ("      Number of True Peak Errors  : 3.000000\n"));

    // No overshoot: no table, the text ends with the last per-channel line.
    auto quiet = makeCompliantScan (dir);
    text = manager.writeReportBody (makeJobSnapshot (*quiet), true);
    EXPECT_TRUE (text.endsWith ("      Max. True Peak at Channel 1 : -2.5 dBTP\n"));
    // "Time" is the overshoot table's header, so its absence shows that no table was written.
    EXPECT_FALSE (text.contains ("Time"));

    // A true-peak value active only when normalising shows only in the output-side report.
    auto both = makeNormalised (dir);
    // The same job reported from both sides: the scan side has no true-peak line, the output side
    // prints it with two decimals after padding.
    EXPECT_FALSE (manager.writeReportBody (makeJobSnapshot (*both), true).contains ("Max. True Peak       :"));
    EXPECT_TRUE (manager.writeReportBody (makeJobSnapshot (*both), false).contains ("      Max. True Peak       :   -2.00 dBTP\n"));
}
