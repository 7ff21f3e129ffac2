// A report per file whose folder is on a read-only file system, run through the real engine:
// the job is scanned, and its failure text says the cause the report's write met (the file
// system is read-only), not that a folder is missing.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/HostRequirement.h"

#include "reports/ReportManager.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace coretest;

namespace
{
/** A small read-only file system mounted at a folder, unmounted however the test ends. */
struct ReadOnlyMount
{
    explicit ReadOnlyMount (const juce::File& at)
        : path (at.getFullPathName())
        , mounted (::mount ("tmpfs", path.toRawUTF8(), "tmpfs", MS_RDONLY, "size=64k") == 0)
        , error (mounted ? juce::String() : juce::String (std::strerror (errno)))
    {
    }
    ~ReadOnlyMount()
    {
        if (mounted)
            ::umount (path.toRawUTF8());
    }

    const juce::String path;
    const bool mounted;
    const juce::String error;
};
} // namespace

TEST (ReportFolder, AReadOnlyFolderGivesTheCauseTheReportsWriteMet)
{
    IOProvider::resetToDefaults();
    const juce::File dir (juce::String (kelvane::test::makeFreshTempDir ("report-folder")));
    const auto readOnly = dir.getChildFile ("readonly");
    ASSERT_TRUE (readOnly.createDirectory());
    const ReadOnlyMount mount (readOnly);
    KELVANE_REQUIRE_HOST (mount.mounted, "KELVANE_ALLOW_NO_MOUNT", "no read-only mount here (" + mount.error + ")");

    struct Case
    {
        juce::File folder;
        juce::String why;
    };
    const Case cases[] = {
        { readOnly, "Read-only file system" },
        { readOnly.getChildFile ("Reports"), "Cannot create the folder " + readOnly.getChildFile ("Reports").getFullPathName() + ": Read-only file system" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName());
        const auto input = writeWav (dir.getChildFile ("in").getChildFile ("take" + juce::String (++n) + ".wav"), 1.0, 2, 48000.0, -26.0f, 16);
        KelvaneEngine engine ({ dir.getChildFile ("config" + juce::String (n)), {} });
        engine.startUp();
        auto& core = engine.getCore();
        engine.getIOProvider().setOutputDir (dir.getChildFile ("out"));
        auto& reports = engine.getReportManager();
        reports.setCreateReportPerFile (true);
        reports.setUseReportPerFileCollectionPath (true);
        reports.setReportPerFileCollectionPath (c.folder);
        ASSERT_EQ (core.importFiles (input, true, false).getErrorCode(), 0);
        auto* job = core.getJobList().getJobsSnapshot().getFirst();

        core.startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return (core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 60000));
        // The note comes once the report's writing has ended.
        ASSERT_TRUE (pumpUntil ([&] { return getJobFailureReason (*job).isNotEmpty(); }, 60000));
        EXPECT_EQ (job->jobState.load(), JobState::scanned);
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_EQ (getJobFailureReason (*job), "The input report was not written: " + c.why);
        engine.shutdown();
    }
    IOProvider::resetToDefaults();
}
