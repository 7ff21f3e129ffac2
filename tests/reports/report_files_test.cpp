// Where per-file reports go, what is never overwritten, and what a failed write leaves.
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "reports/FileReport.h"
#include "tests/reports/ReportTestJobs.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace reporttest;

namespace
{
/** Sets the folder settings for one test and restores the defaults afterwards. */
struct ScopedFolderSettings
{
    explicit ScopedFolderSettings (std::initializer_list<std::pair<const char*, juce::String>> attributes)
    {
        juce::XmlElement e ("IOProvider");
        for (auto& a : attributes)
            e.setAttribute (a.first, a.second);
        provider.restoreState (e);
    }
    ~ScopedFolderSettings() { IOProvider::resetToDefaults(); }

    IOProvider provider;
};

juce::String readText (const juce::File& f)
{
    return f.loadFileAsString();
}

/** The result fields as "key=value" texts (var equality treats -inf as unequal to itself). */
juce::StringArray fieldTexts (const Job& job)
{
    juce::StringArray texts;
    for (auto& nv : job.resultFields)
        texts.add (nv.name.toString() + "=" + nv.value.toString());
    return texts;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (ReportFiles, PathsBesideTheAudioInTheCollectionFolderAndForWatchFolderJobs)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-paths"));
    const auto collection = dir.getChildFile ("R");
    const auto watchOut = dir.getChildFile ("W");
    ScopedFolderSettings folders ({ { IOProviderKeys::watchfolderOutputDir, watchOut.getFullPathName() } });

    ReportManager beside;
    ReportManager collected;
    collected.setUseReportPerFileCollectionPath (true);
    collected.setReportPerFileCollectionPath (collection);

    auto take = makeNormalised (dir, "Take");
    auto group = makeMultiMono (dir);

    EXPECT_EQ (beside.getReportBasePath (makeJobView (*take), true), dir.getChildFile ("in/Take.wav"));
    EXPECT_EQ (beside.getReportBasePath (makeJobView (*take), false), dir.getChildFile ("out/Take_Compliant.wav"));
    EXPECT_EQ (collected.getReportBasePath (makeJobView (*take), true), collection.getChildFile ("Take.wav"));
    EXPECT_EQ (collected.getReportBasePath (makeJobView (*take), false), collection.getChildFile ("Compliant/Take.wav"));
    EXPECT_EQ (beside.getReportBasePath (makeJobView (*group), true), dir.getChildFile ("mm/Mix.wav"));
    EXPECT_EQ (collected.getReportBasePath (makeJobView (*group), true), collection.getChildFile ("Mix~.wav"));

    // The collection folder is created with its parents on the first report.
    const auto written = collected.writeReportsForJob (makeJobSnapshot (*take));
    ASSERT_TRUE (written.scanReport.wasWritten()) << written.scanReport.getMessage();
    ASSERT_TRUE (written.outputReport.has_value());
    ASSERT_TRUE (written.outputReport->wasWritten()) << written.outputReport->getMessage();
    EXPECT_EQ (written.scanReport.getFile(), collection.getChildFile ("Take.txt"));
    EXPECT_EQ (written.outputReport->getFile(), collection.getChildFile ("Compliant/Take.txt"));

    // Watch-folder jobs: by input compliance ("1012") and by successful normalisation.
    take->isWatchfolderJob = true;
    ASSERT_EQ (getResultFieldAsInt1012 (*take), 0);
    EXPECT_EQ (beside.getReportBasePath (makeJobView (*take), true), watchOut.getChildFile ("non_compliant/Take.wav"));
    EXPECT_EQ (beside.getReportBasePath (makeJobView (*take), false), watchOut.getChildFile ("Take_Compliant_Compliant.wav"));
    auto scan = makeCompliantScan (dir);
    scan->isWatchfolderJob = true;
    EXPECT_EQ (collected.getReportBasePath (makeJobView (*scan), true), watchOut.getChildFile ("Take_Compliant.wav"));
    const auto watchReport = beside.writeFileReport (makeJobSnapshot (*scan), true);
    EXPECT_EQ (watchReport.getFile(), watchOut.getChildFile ("Take_Compliant.txt"));
    EXPECT_EQ (ReportManager::getWatchFolderReportFile (juce::File ("/elsewhere/Take.wav"), false),
               watchOut.getChildFile ("non_compliant/Take.wav"));
}

// Without a watch output folder the watch folder's outputs go to the output folder, and so
// do their reports: an empty report path would fail every watch-folder report.
TEST (ReportFiles, WatchFolderReportsFollowTheOutputsWithoutAWatchOutputFolder)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-watch-fallback"));
    const auto out = dir.getChildFile ("Out");
    ScopedFolderSettings folders ({ { IOProviderKeys::outputDir, out.getFullPathName() } });
    ASSERT_EQ (IOProvider::getWatchfolderOutputDir(), juce::File());

    auto scan = makeCompliantScan (dir);
    scan->isWatchfolderJob = true;
    ReportManager manager;
    const auto report = manager.writeFileReport (makeJobSnapshot (*scan), true);
    ASSERT_TRUE (report.wasWritten()) << report.getMessage();
    EXPECT_EQ (report.getFile(), out.getChildFile ("Take_Compliant.txt"));
    EXPECT_EQ (ReportManager::getWatchFolderReportFile (juce::File ("/elsewhere/Take.wav"), false),
               out.getChildFile ("non_compliant/Take.wav"));
}

TEST (ReportFiles, OutputSideReportFollowsEveryOutputRule)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-rules"));
    const auto out = dir.getChildFile ("Out");
    struct Rule
    {
        int type;
        juce::String expected;
    };
    const auto inFolder = dir.getChildFile ("in").getFullPathName();
    const Rule rules[] = {
        { 0, dir.getChildFile ("in/Compliant/Take.txt").getFullPathName() },
        { 1, out.getChildFile ("Take_Compliant.txt").getFullPathName() },
        { 2, out.getChildFile ("Take (" + inFolder.replaceCharacter ('/', '_') + ").txt").getFullPathName() },
    };
    for (auto& rule : rules)
    {
        SCOPED_TRACE (rule.type);
        ScopedFolderSettings folders ({ { IOProviderKeys::outputDir, out.getFullPathName() },
                                        { IOProviderKeys::outputPathGenerationType, juce::String (rule.type) },
                                        { IOProviderKeys::normalizedFileNameAddition, "_Compliant" } });
        auto job = makeNormalised (dir, "Take");
        job->fileLocations.outputFile = computeOutputFilePath (*job);
        ReportManager manager;
        const auto result = manager.writeFileReport (makeJobSnapshot (*job), false);
        ASSERT_TRUE (result.wasWritten()) << result.getMessage();
        EXPECT_EQ (result.getFile().getFullPathName(), rule.expected);
    }
}

TEST (ReportFiles, StateDecidesWhatIsWritten)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-state"));
    ReportManager manager;

    auto fresh = makeJob (dir.getChildFile ("music/New.wav").getFullPathName(), 48000.0, 1.0, 3);
    EXPECT_EQ (manager.writeFileReport (makeJobSnapshot (*fresh), true).getMessage(), "Not analyzed yet");

    // A job that failed to start (state 1): its input-side report says why; there is no
    // output to report on.
    auto failed = makeCompliantScan (dir);
    failed->jobState = JobState::aborted;
    markJobFailed (*failed, "The input file cannot be read when its job starts");
    failed->normalise = true;
    const auto both = manager.writeReportsForJob (makeJobSnapshot (*failed));
    ASSERT_TRUE (both.scanReport.wasWritten()) << both.scanReport.getMessage();
    EXPECT_FALSE (both.outputReport.has_value());
    EXPECT_TRUE (dir.getChildFile ("music/Take.txt").loadFileAsString().contains ("\nProcessing failed: The input file cannot be read when its job starts\n"));
    EXPECT_EQ (manager.writeFileReport (makeJobSnapshot (*failed), false).getMessage(), "Not normalized yet");
    dir.getChildFile ("music/Take.txt").deleteFile();

    // Scan run: only the input side. Normalise run, scanned but not normalised: a message.
    auto scanned = makeCompliantScan (dir);
    const auto scanOnly = manager.writeReportsForJob (makeJobSnapshot (*scanned));
    EXPECT_TRUE (scanOnly.scanReport.wasWritten());
    EXPECT_FALSE (scanOnly.outputReport.has_value());
    scanned->normalise = true;
    const auto notYet = manager.writeReportsForJob (makeJobSnapshot (*scanned));
    EXPECT_TRUE (notYet.scanReport.wasWritten());
    ASSERT_TRUE (notYet.outputReport.has_value());
    EXPECT_EQ (notYet.outputReport->getMessage(), "Not normalized yet");
}

TEST (ReportFiles, OnlyOurOwnReportIsReplaced)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-replace"));
    auto job = makeCompliantScan (dir);
    ReportManager manager;
    const auto music = dir.getChildFile ("music");
    ASSERT_TRUE (music.createDirectory());

    // The user's own "Take.txt" stays; the report goes to the first free " (n)".
    const auto notes = music.getChildFile ("Take.txt");
    ASSERT_TRUE (notes.replaceWithText ("my session notes\n", false, false, "\n"));
    ASSERT_TRUE (music.getChildFile ("Take (1).txt").replaceWithText ("******* kelvane Report ****** (not quite)\n", false, false, "\n"));

    const auto first = manager.writeFileReport (makeJobSnapshot (*job), true);
    ASSERT_TRUE (first.wasWritten()) << first.getMessage();
    EXPECT_EQ (first.getFile(), music.getChildFile ("Take (2).txt"));
    EXPECT_EQ (readText (notes), "my session notes\n");

    // Writing again replaces our report at "Take (2).txt".
    job->inputResults.il = -23.4f;
    collectResultFields (*job);
    const auto second = manager.writeFileReport (makeJobSnapshot (*job), true);
    EXPECT_EQ (second.getFile(), music.getChildFile ("Take (2).txt"));
    EXPECT_TRUE (readText (second.getFile()).contains ("-0.4 LU / -23.4 LUFS"));
    EXPECT_EQ (namesIn (music), juce::StringArray ({ "Take (1).txt", "Take (2).txt", "Take.txt" }));

    // An old report of ours at the plain name is replaced in place.
    auto other = makeNonCompliantScan (dir);
    const auto loudFirst = manager.writeFileReport (makeJobSnapshot (*other), true);
    const auto loudSecond = manager.writeFileReport (makeJobSnapshot (*other), true);
    EXPECT_EQ (loudFirst.getFile(), music.getChildFile ("Loud.txt"));
    EXPECT_EQ (loudSecond.getFile(), music.getChildFile ("Loud.txt"));

    // A folder that has the report's name is not ours either.
    auto mix = makeMultiMono (dir);
    ASSERT_TRUE (dir.getChildFile ("mm/Mix.txt").createDirectory());
    EXPECT_EQ (manager.writeFileReport (makeJobSnapshot (*mix), true).getFile(), dir.getChildFile ("mm/Mix (1).txt"));
}

// song.flac and song.mp3 of one folder both make "song.txt" (beside the audio, and in the
// collection folder alike): the job that comes second must not replace the first one's report.
TEST (ReportFiles, AnotherJobsReportGetsTheNextFreeNameAndAJobReplacesOnlyItsOwn)
{
    for (const bool collected : { false, true })
    {
        SCOPED_TRACE (collected ? "collection folder" : "beside the audio");
        const juce::File dir (kelvane::test::makeFreshTempDir ("report-two-jobs"));
        const auto folder = collected ? dir.getChildFile ("R") : dir.getChildFile ("music");
        ReportManager manager;
        manager.setUseReportPerFileCollectionPath (collected);
        manager.setReportPerFileCollectionPath (dir.getChildFile ("R"));

        // Jobs of the list: an identifier, and the time each was added.
        auto listed = [&] (const char* name, int id, juce::int64 added) {
            auto job = makeCompliantScan (dir);
            job->fileLocations.inputFile = dir.getChildFile ("music").getChildFile (name).getFullPathName();
            job->identifier = JobIdentifier (id);
            job->addedTime = added;
            return job;
        };
        auto write = [&] (const Job& job) {
            const auto r = manager.writeFileReport (makeJobSnapshot (job), true);
            EXPECT_TRUE (r.wasWritten()) << r.getMessage();
            return r.getFile();
        };
        auto reportOf = [] (const juce::File& report) { return readText (report).fromFirstOccurrenceOf ("file: song.", false, false).upToFirstOccurrenceOf ("\n", false, false); };

        auto flac = listed ("song.flac", 0, 1000);
        auto mp3 = listed ("song.mp3", 1, 1001);
        EXPECT_EQ (write (*flac), folder.getChildFile ("song.txt"));
        EXPECT_EQ (write (*mp3), folder.getChildFile ("song (1).txt"));
        EXPECT_EQ (reportOf (folder.getChildFile ("song.txt")), "flac");
        EXPECT_EQ (reportOf (folder.getChildFile ("song (1).txt")), "mp3");

        // Each job's own earlier report is replaced in place.
        EXPECT_EQ (write (*mp3), folder.getChildFile ("song (1).txt"));
        EXPECT_EQ (write (*flac), folder.getChildFile ("song.txt"));
        EXPECT_EQ (namesIn (folder).size(), 2) << namesIn (folder).joinIntoString (", ");

        // Once a job has left the list its report is one of ours like any other: a new job
        // (given the freed identifier) replaces it, as before.
        flac.reset();
        auto wav = listed ("song.wav", 0, 2000);
        EXPECT_EQ (write (*wav), folder.getChildFile ("song.txt"));
        EXPECT_EQ (reportOf (folder.getChildFile ("song.txt")), "wav");
        EXPECT_EQ (reportOf (folder.getChildFile ("song (1).txt")), "mp3");
    }
}

TEST (ReportFiles, UncreatableFolderGivesTheSystemMessage)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-nofolder"));
    const auto blocker = dir.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));

    ReportManager manager;
    manager.setUseReportPerFileCollectionPath (true);
    manager.setReportPerFileCollectionPath (blocker.getChildFile ("Reports"));
    auto job = makeCompliantScan (dir);

    const auto result = manager.writeFileReport (makeJobSnapshot (*job), true);
    EXPECT_FALSE (result.wasWritten());
    EXPECT_TRUE (result.getMessage().isNotEmpty());
    EXPECT_NE (result.getMessage(), "Failure on writing report file.");
    EXPECT_EQ (readText (blocker), "a file where a folder should be");

    // An unset collection folder is refused instead of writing at the root of the disk.
    manager.setReportPerFileCollectionPath ({});
    EXPECT_FALSE (manager.writeFileReport (makeJobSnapshot (*job), true).wasWritten());
}

/** For its lifetime the process acts as an unprivileged user, so that a folder's permissions
    hold for it as they do for a user (root passes over them): set only around a call made on
    the test's thread, with the program's files made beforehand. */
struct ScopedUnprivileged
{
    ScopedUnprivileged() : dropped (::geteuid() == 0 && ::setegid (nobody) == 0 && ::seteuid (nobody) == 0) {}
    ~ScopedUnprivileged()
    {
        if (dropped)
        {
            EXPECT_EQ (::seteuid (0), 0);
            EXPECT_EQ (::setegid (0), 0);
        }
    }
    bool unprivileged() const { return dropped || ::geteuid() != 0; }

    static constexpr uid_t nobody = 65534;
    const bool dropped;
};

TEST (ReportFiles, AReadOnlyFolderGivesTheCauseTheWriteMet)
{
    // The collection folder read-only, and a folder inside it to be made there: both say
    // that permission was denied, not that some file or folder is missing.
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-readonly"));
    ASSERT_EQ (::chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);
    const auto readOnly = dir.getChildFile ("readonly");
    ASSERT_TRUE (readOnly.createDirectory());
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0555), 0);
    auto job = makeCompliantScan (dir);
    const auto snapshot = makeJobSnapshot (*job);

    struct Case
    {
        juce::File folder;
        juce::String message;
    };
    const Case cases[] = {
        { readOnly, "Permission denied" },
        { readOnly.getChildFile ("Reports"), "Cannot create the folder " + readOnly.getChildFile ("Reports").getFullPathName() + ": Permission denied" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName());
        ReportManager manager;
        manager.setUseReportPerFileCollectionPath (true);
        manager.setReportPerFileCollectionPath (c.folder);
        ReportResult result = ReportResult::failed ({});
        {
            ScopedUnprivileged user;
            ASSERT_TRUE (user.unprivileged()) << "the test cannot act as a user that permissions hold for";
            result = manager.writeFileReport (snapshot, true);
        }
        EXPECT_FALSE (result.wasWritten());
        EXPECT_EQ (result.getMessage(), c.message);
    }
    EXPECT_EQ (readOnly.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0755);
}

TEST (ReportFiles, FullDiskLeavesNoReportAndKeepsTheResults)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-full"));
    auto job = makeNonCompliantScan (dir);
    const auto music = dir.getChildFile ("music");
    ASSERT_TRUE (music.createDirectory());
    // An earlier report of ours stays as it was when the new one cannot be written.
    ReportManager manager;
    const auto earlier = manager.writeFileReport (makeJobSnapshot (*job), true);
    ASSERT_TRUE (earlier.wasWritten());
    const auto earlierText = readText (earlier.getFile());

    // A long overshoot list makes the report far larger than the space left.
    for (int i = 0; i < 20000; ++i)
        addOvershoot (job->inputResults, i % 2, 1.1f, 4000000.0 + i * 441.0); // 10 ms apart
    collectResultFields (*job);
    const auto fieldsBefore = fieldTexts (*job);

    {
        ScopedFileSizeLimit full (16 * 1024);
        const auto result = manager.writeFileReport (makeJobSnapshot (*job), true);
        EXPECT_FALSE (result.wasWritten());
        EXPECT_EQ (result.getMessage(), "Failure on writing report file.");
    }

    EXPECT_EQ (readText (earlier.getFile()), earlierText);
    EXPECT_EQ (namesIn (music), juce::StringArray ({ "Loud.txt" })); // no temporary file left
    EXPECT_EQ (fieldTexts (*job), fieldsBefore);
    EXPECT_EQ (job->inputResults.overShotsPerChannel[0]->size(), 10003);

    // With room, the long table is written whole: one row per overshoot here.
    const auto result = manager.writeFileReport (makeJobSnapshot (*job), true);
    ASSERT_TRUE (result.wasWritten());
    const auto lines = juce::StringArray::fromLines (readText (result.getFile()));
    int rows = 0;
    for (auto& l : lines)
        rows += l.contains (" ms:") ? 1 : 0;
    EXPECT_EQ (rows, 4 + 20000); // the five first overshoots take four rows
}

TEST (ReportFiles, NamesWithCharactersOtherSystemsRefuse)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-names"));
    const juce::String name = juce::CharPointer_UTF8 ("Take: \"A?*|<>\" \xf0\x9f\x8e\xb5 #1");
    auto job = makeCompliantScan (dir);
    job->fileLocations.inputFile = dir.getChildFile ("music/" + name + ".wav").getFullPathName();

    ReportManager manager;
    const auto result = manager.writeFileReport (makeJobSnapshot (*job), true);
    ASSERT_TRUE (result.wasWritten()) << result.getMessage();
    EXPECT_EQ (result.getFile().getFileName(), name + ".txt");
    EXPECT_TRUE (result.getFile().loadFileAsString().contains ("file: " + name + ".wav\n"));

    // A name too long for the file system: a message, nothing else happens.
    job->fileLocations.inputFile = dir.getChildFile ("music/" + juce::String::repeatedString ("x", 300) + ".wav").getFullPathName();
    const auto tooLong = manager.writeFileReport (makeJobSnapshot (*job), true);
    EXPECT_FALSE (tooLong.wasWritten());
    EXPECT_TRUE (tooLong.getMessage().isNotEmpty());
}

TEST (ReportFiles, SettingsAreStoredAndRestored)
{
    const auto defaultFolder = ReportManager::getDefaultReportFolder();
    EXPECT_EQ (defaultFolder, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("kelvane/Reports"));

    ReportManager manager;
    juce::XmlElement empty ("ReportManager");
    manager.restoreState (empty);
    EXPECT_EQ (manager.getReportPerFileCollectionPath(), defaultFolder);
    EXPECT_EQ (manager.getSummaryReportPath(), defaultFolder);
    EXPECT_FALSE (manager.getCreateReportPerFile());
    EXPECT_FALSE (manager.getCreateSummaryReport());
    EXPECT_FALSE (manager.getUseReportPerFileCollectionPath());

    struct Flag
    {
        const char* text;
        bool expected;
    };
    const Flag flags[] = { { "1", true }, { "true", true }, { " yes", true }, { "T", true }, { "Y", true }, { "0", false }, { "false", false }, { "2", false }, { "", false } };
    for (auto& f : flags)
    {
        juce::XmlElement e ("ReportManager");
        e.setAttribute (ReportManager::Keys::createReportPerFile, f.text);
        e.setAttribute (ReportManager::Keys::createSummaryReport, f.text);
        e.setAttribute (ReportManager::Keys::useReportPerFileCollectionPath, f.text);
        manager.restoreState (e);
        EXPECT_EQ (manager.getCreateReportPerFile(), f.expected) << f.text;
        EXPECT_EQ (manager.getCreateSummaryReport(), f.expected) << f.text;
        EXPECT_EQ (manager.getUseReportPerFileCollectionPath(), f.expected) << f.text;
    }

    // A present but empty folder attribute gives an empty path.
    juce::XmlElement blank ("ReportManager");
    blank.setAttribute (ReportManager::Keys::summaryReportPath, "");
    manager.restoreState (blank);
    EXPECT_EQ (manager.getSummaryReportPath(), juce::File());

    // Folders are stored as they are, without asking the disk; switches as 0 or 1.
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-settings"));
    manager.setReportPerFileCollectionPath (dir);
    manager.setSummaryReportPath (dir.getChildFile ("gone"));
    manager.setCreateReportPerFile (true);
    manager.setCreateSummaryReport (false);
    manager.setUseReportPerFileCollectionPath (true);
    juce::XmlElement saved ("ReportManager");
    manager.saveState (saved);
    EXPECT_EQ (saved.getStringAttribute (ReportManager::Keys::reportPerFileCollectionPath), dir.getFullPathName());
    EXPECT_EQ (saved.getStringAttribute (ReportManager::Keys::summaryReportPath), dir.getChildFile ("gone").getFullPathName());
    EXPECT_EQ (saved.getStringAttribute (ReportManager::Keys::createReportPerFile), "1");
    EXPECT_EQ (saved.getStringAttribute (ReportManager::Keys::createSummaryReport), "0");
    EXPECT_EQ (saved.getStringAttribute (ReportManager::Keys::useReportPerFileCollectionPath), "1");

    // At the next start a folder that no longer exists falls back to the default; one that
    // is back by then is kept.
    ReportManager restored;
    restored.restoreState (saved);
    EXPECT_EQ (restored.getReportPerFileCollectionPath(), dir);
    EXPECT_EQ (restored.getSummaryReportPath(), defaultFolder);
    ASSERT_TRUE (dir.getChildFile ("gone").createDirectory());
    restored.restoreState (saved);
    EXPECT_EQ (restored.getSummaryReportPath(), dir.getChildFile ("gone"));
    EXPECT_TRUE (restored.getCreateReportPerFile());
    EXPECT_EQ (juce::String (manager.getName()), "ReportManager");
}

// A report is written under a hidden temporary name first: "." + the report's name +
// ".kelvTemp" + a number. For a report whose name comes near the limit of 255 bytes, only
// as much of the name is kept as fits, cut between two characters.
TEST (ReportFiles, TemporaryNamesFitWhateverTheReportsName)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("report-temp-names"));
    const char* stems[] = { "x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "a\xf0\x9d\x84\x9e\xc3\xa9" };
    for (auto* stem : stems)
    {
        for (int bytes : { 20, 240, 250, 255 })
        {
            // The report's name: the stem repeated, padded with "y", then ".txt".
            juce::String name;
            while ((int) (name + juce::String::fromUTF8 (stem)).getNumBytesAsUTF8() <= bytes - 4)
                name += juce::String::fromUTF8 (stem);
            while ((int) name.getNumBytesAsUTF8() < bytes - 4)
                name += "y";
            name += ".txt";
            SCOPED_TRACE (name.toStdString());
            ASSERT_EQ ((int) name.getNumBytesAsUTF8(), bytes);

            const auto temp = FileReport::makeTemporarySibling (dir.getChildFile (name)).getFileName();
            const std::string t = temp.toStdString(), n = name.toStdString();
            EXPECT_LE (t.size(), 255u);
            ASSERT_EQ (t[0], '.');
            const auto mark = t.rfind (".kelvTemp");
            ASSERT_NE (mark, std::string::npos);
            EXPECT_TRUE (juce::String (t.substr (mark + 9)).containsOnly ("0123456789abcdef"));

            // What is kept of the name: its start, whole characters, as much as fits.
            const auto kept = t.substr (1, mark - 1);
            EXPECT_EQ (n.compare (0, kept.size(), kept), 0);
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (kept.c_str(), (int) kept.size()));
            if (kept.size() < n.size())
            {
                const auto nextCharacter = juce::String::fromUTF8 (n.c_str() + kept.size()).substring (0, 1);
                EXPECT_GT (t.size() + nextCharacter.getNumBytesAsUTF8(), 255u);
            }
        }
    }

    // The longest report name is written through it.
    auto job = makeCompliantScan (dir);
    job->fileLocations.inputFile = dir.getChildFile ("music/" + juce::String::repeatedString ("z", 251) + ".wav").getFullPathName();
    ReportManager manager;
    const auto result = manager.writeFileReport (makeJobSnapshot (*job), true);
    ASSERT_TRUE (result.wasWritten()) << result.getMessage();
    EXPECT_EQ (result.getFile().getFileName(), juce::String::repeatedString ("z", 251) + ".txt");
    EXPECT_EQ (namesIn (result.getFile().getParentDirectory()), juce::StringArray ({ result.getFile().getFileName() }));
}
