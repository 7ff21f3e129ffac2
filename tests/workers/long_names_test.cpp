// Inputs whose names come near the file system's limit of 255 bytes, run through the real
// engine with a report per file: every name the program makes from an input's name (the
// report, its hidden temporary file, the output and its " (n)") either fits or the job's
// failure text says why. Nothing goes missing without a word, nothing is left behind, and
// no file of the user's is touched.
#include "tests/core/CoreTestSupport.h"

#include "reports/FileReport.h"
#include "reports/ReportManager.h"

using namespace coretest;

namespace
{
// A 997 Hz sine of peak P dBFS in both channels of a stereo file reads P LUFS (BS.1770, as
// EBU Tech 3341 case 1 uses it): -23 is compliant with the default profile (-23 +- 1), -33
// is not. writeWav takes the level of the sine's mean square, 3.01 dB below its peak.
constexpr float compliantLevel = -23.0f - 3.0103f;
constexpr float quietLevel = -33.0f - 3.0103f;

/** `stem` repeated (whole characters only) to `bytes` bytes, then ".wav". */
juce::String inputName (const juce::String& stem, int bytes)
{
    juce::String name;
    const auto room = bytes - 4;
    while ((int) (name + stem).getNumBytesAsUTF8() <= room)
        name += stem;
    while ((int) name.getNumBytesAsUTF8() < room)
        name += "a";
    return name + ".wav";
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

struct Case
{
    const char* what;
    const char* stem;     // repeated to make the input's name (UTF-8)
    int bytes;            // the input name's length
    bool normalise;       // a normalise run (else a scan run that saves compliant copies)
    float level;          // of the input's sine
    bool reportNameTaken; // a note of the user's has the report's name
    bool jobFails;        // because no output name fits
    bool reportWritten;   // else the failure text says why
};
} // namespace

TEST (LongInputNames, EveryDerivedNameFitsOrTheJobSaysWhy)
{
    const Case cases[] = {
        // The report's name fits; its hidden temporary name would not, were it not cut.
        { "not compliant, scan run", "a", 250, false, quietLevel, false, false, true },
        { "two-byte characters, scan run", "\xc3\xa9", 250, false, quietLevel, false, false, true },
        { "four-byte characters, scan run", "\xf0\x9d\x84\x9e", 250, false, quietLevel, false, false, true },
        { "the longest name, scan run", "b", 255, false, quietLevel, false, false, true },
        // The compliant copy would be named "..._Compliant.wav": 260 bytes.
        { "compliant copy saved by a scan run", "a", 250, false, compliantLevel, false, true, true },
        // The normalised output likewise.
        { "normalise run", "a", 250, true, quietLevel, false, true, true },
        { "three-byte characters, normalise run", "\xe2\x82\xac", 250, true, quietLevel, false, true, true },
        // The report's own name is taken by a note of the user's: its " (1)" would be 257 bytes.
        { "the report's name taken", "a", 253, false, quietLevel, true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = inputName (juce::String::fromUTF8 (c.stem), c.bytes);
        ASSERT_EQ ((int) name.getNumBytesAsUTF8(), c.bytes);

        IOProvider::resetToDefaults();
        const juce::File dir (juce::String (kelvane::test::makeFreshTempDir ("longnames")));
        const auto inFolder = dir.getChildFile ("in"), outFolder = dir.getChildFile ("out");
        const auto input = writeWav (inFolder.getChildFile (name), 1.0, 2, 48000.0, c.level, 16);
        ASSERT_TRUE (input.existsAsFile());
        juce::MemoryBlock inputBytes;
        ASSERT_TRUE (input.loadFileAsData (inputBytes));

        const auto reportFile = input.withFileExtension ("txt");
        if (c.reportNameTaken)
        {
            // Written directly: the framework's replaceWithText goes through a temporary name
            // longer than the file's own.
            juce::FileOutputStream notes (reportFile);
            ASSERT_TRUE (notes.openedOk());
            notes << "my own notes";
        }
        const auto before = filesIn (inFolder);

        KelvaneEngine engine ({ dir.getChildFile ("config"), {} });
        engine.startUp();
        auto& core = engine.getCore();
        engine.getIOProvider().setOutputDir (outFolder);
        engine.getReportManager().setCreateReportPerFile (true);
        core.setProcessingWithNormalizing (c.normalise);

        const auto imported = core.importFiles (input, true, false);
        ASSERT_EQ (imported.getErrorCode(), 0) << imported.detail;
        const auto jobs = core.getJobList().getJobsSnapshot();
        ASSERT_EQ (jobs.size(), 1);
        auto* job = jobs.getFirst();

        core.startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return (core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 60000));

        const auto failure = getJobFailureReason (*job);
        const auto recordedReport = [job] { const juce::ScopedLock sl (job->lock); return job->reportFiles.inputFile; }();
        EXPECT_EQ (job->errorsOccured.load(), c.jobFails) << failure;
        if (c.jobFails)
        {
            EXPECT_TRUE (failure.startsWith ("The output file name would be longer than the 255 bytes a file name may have: "))
                << failure;
            EXPECT_TRUE (failure.contains (outFolder.getFullPathName())) << failure;
        }
        else
        {
            EXPECT_EQ (job->jobState.load(), JobState::scanned);
        }

        if (c.reportWritten)
        {
            // Beside the input, under the input's name with ".txt", and the job knows it.
            EXPECT_TRUE (reportFile.existsAsFile()) << failure;
            EXPECT_TRUE (reportFile.loadFileAsString().startsWith (FileReport::headerLine));
            EXPECT_EQ (recordedReport, reportFile.getFullPathName());
            if (c.jobFails)
            {
                EXPECT_TRUE (reportFile.loadFileAsString().contains ("Processing failed: " + failure));
            }
            else
            {
                EXPECT_EQ (failure, juce::String());
            }
        }
        else
        {
            EXPECT_EQ (failure, "The input report was not written: The report file name would be longer than the 255 bytes "
                                "a file name may have: "
                                    + reportFile.getFullPathName() + " (with a number added; the shorter names are taken)");
            EXPECT_EQ (recordedReport, juce::String());
            EXPECT_EQ (reportFile.loadFileAsString(), "my own notes");
        }

        // The input is as it was, and beside it only the report is new: no temporary file of
        // the report, no copy under another name.
        juce::MemoryBlock nowBytes;
        ASSERT_TRUE (input.loadFileAsData (nowBytes));
        EXPECT_TRUE (nowBytes == inputBytes);
        auto expected = before;
        if (c.reportWritten)
            expected.addIfNotAlreadyThere (reportFile.getFileName());
        expected.sort (false);
        EXPECT_EQ (filesIn (inFolder), expected);
        // Nothing could be placed in the output folder, and nothing half-made stays there.
        EXPECT_EQ (filesIn (outFolder), juce::StringArray());

        engine.shutdown();
    }
    IOProvider::resetToDefaults();
}

// A report that could not be written leaves a note in the failure text of a job that did not
// fail. When a later run fails the job, its reason comes first, and the note of the earlier
// run is not repeated: only that of the reports written for the failure follows.
TEST (LongInputNames, ALaterFailuresReasonComesBeforeTheNotesOfUnwrittenReports)
{
    IOProvider::resetToDefaults();
    const juce::File dir (juce::String (kelvane::test::makeFreshTempDir ("longnames")));
    const auto outFolder = dir.getChildFile ("out");
    const auto input = writeWav (dir.getChildFile ("in").getChildFile (inputName ("a", 253)), 1.0, 2, 48000.0, quietLevel, 16);
    const auto reportFile = input.withFileExtension ("txt");
    {
        juce::FileOutputStream notes (reportFile);
        ASSERT_TRUE (notes.openedOk());
        notes << "my own notes";
    }

    KelvaneEngine engine ({ dir.getChildFile ("config"), {} });
    engine.startUp();
    auto& core = engine.getCore();
    engine.getIOProvider().setOutputDir (outFolder);
    engine.getReportManager().setCreateReportPerFile (true);
    ASSERT_EQ (core.importFiles (input, true, false).getErrorCode(), 0);
    auto* job = core.getJobList().getJobsSnapshot().getFirst();
    const auto runEnds = [&] { return pumpUntil ([&] { return (core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 60000); };
    const auto note = "The input report was not written: The report file name would be longer than the 255 bytes a file name may have: "
                    + reportFile.getFullPathName() + " (with a number added; the shorter names are taken)";

    core.startProcessing (true); // a scan run: the job is scanned, its report cannot be written
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_FALSE (job->errorsOccured.load());
    EXPECT_EQ (getJobFailureReason (*job), note);

    core.setProcessingWithNormalizing (true); // the normalised output's name does not fit
    core.startProcessing (true);
    ASSERT_TRUE (runEnds());
    EXPECT_TRUE (job->errorsOccured.load());
    const auto failure = getJobFailureReason (*job);
    const auto output = outFolder.getChildFile (input.getFileNameWithoutExtension() + "_Compliant.wav");
    EXPECT_EQ (failure, "The output file name would be longer than the 255 bytes a file name may have: " + output.getFullPathName() + "; " + note);

    EXPECT_EQ (reportFile.loadFileAsString(), "my own notes");
    engine.shutdown();
    IOProvider::resetToDefaults();
}
