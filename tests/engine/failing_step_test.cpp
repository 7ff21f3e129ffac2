// A thread that throws ends its job, never the run: a throw planted at each step of one job
// (reading, writing, placing, checking; an allocation failure among them) through the real
// engine and its workers fails that job with its reason and lets the run end. The other jobs
// finish, nothing of the failed job stays under a final name or in the temporary folder, its
// output side reads as never measured, its input is as it was, and every worker is handed back.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include "workers/TemporaryFiles.h"

#include <new>
#include <stdexcept>

using namespace coretest;

namespace
{
constexpr const char* plantedMessage = "planted failure";

struct Case
{
    const char* label;
    bool normalise;
    JobStep step;
    bool outOfMemory;
    const char* reasonPart; // what the failed job's reason must say
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

struct FailingStep : ::testing::TestWithParam<Case>, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine (EngineSetup { "failing-step" }.withWorkers ([this] {
            auto worker = std::make_unique<Worker>();
            worker->stepHook = [this] (JobStep step, Job& job) { maybeThrow (step, job); };
            return worker;
        }));
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (2);
    }

    void TearDown() override { stopEngine(); }

    void maybeThrow (JobStep step, Job& job)
    {
        if (step != GetParam().step || job.jobName != "victim.wav")
            return;
        // A normalise run's reads are planted in its normalising pass, a scan run's in its scan.
        if (step == JobStep::read && GetParam().normalise && (job.jobState.load() & JobState::normalising) == 0)
            return;
        if (thrown.exchange (true))
            return;
        if (GetParam().outOfMemory)
            throw std::bad_alloc();
        throw std::runtime_error (plantedMessage);
    }

    static juce::Array<juce::File> filesIn (const juce::File& folder)
    {
        juce::Array<juce::File> found;
        folder.findChildFiles (found, juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        return found;
    }

    std::atomic<bool> thrown { false };
};

TEST_P (FailingStep, FailsOnlyItsJobWithTheReasonAndTheRunEnds)
{
    const auto& c = GetParam();
    // Quiet takes are normalised; in a scan run, takes at the target are copied as compliant.
    const float level = c.normalise ? -32.0f : -26.0f;
    const juce::StringArray names { "first.wav", "victim.wav", "last.wav" };
    juce::MemoryBlock victimBytes;
    for (auto& name : names)
    {
        const auto file = writeWav (dir.getChildFile ("in").getChildFile (name), 2.0, 2, 48000.0, level, 24);
        ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
        if (name == "victim.wav")
            file.loadFileAsData (victimBytes);
    }

    core->setProcessingWithNormalizing (c.normalise);
    core->setDisableSavingCompliantsOnScan (false);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000)) << "the run never ended";
    ASSERT_TRUE (thrown.load());

    EXPECT_EQ (core->getScheduler().getNumRunningWorkers(), 0);
    EXPECT_TRUE (core->getJobList().getInProcessIdentifiers().isEmpty());

    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        SCOPED_TRACE (job->jobName);
        EXPECT_FALSE (job->inProcess.load());
        if (job->jobName == "victim.wav")
        {
            EXPECT_TRUE (job->errorsOccured.load());
            EXPECT_TRUE (getJobFailureReason (*job).contains (c.reasonPart)) << getJobFailureReason (*job);
            EXPECT_NE (job->jobState.load() & JobState::aborted, 0);
            EXPECT_EQ (job->jobState.load() & JobState::normalised, 0);
            EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
            for (auto& out : getOutputFilePaths (job->fileLocations))
                EXPECT_FALSE (out.exists()) << out.getFullPathName();
            // No output of it exists: its output side reads as never measured, not as what
            // the meters held when the pass failed.
            if (c.normalise)
            {
                EXPECT_EQ (job->outputResults.numChannels, -1);
                EXPECT_EQ ((double) ResultField::get (*job, ResultField::outputIntegrated), (double) ResultHolder::clearedLoudness);
            }
            juce::MemoryBlock now;
            juce::File (job->fileLocations.inputFile).loadFileAsData (now);
            EXPECT_TRUE (now == victimBytes);
        }
        else
        {
            EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
            EXPECT_EQ (job->jobState.load(), c.normalise ? (JobState::scanned | JobState::normalised) : JobState::scanned);
            for (auto& out : getOutputFilePaths (job->fileLocations))
                EXPECT_TRUE (out.existsAsFile()) << out.getFullPathName();
        }
    }

    // Only the two good jobs' outputs are anywhere in the output folder, and no temporary
    // output is left behind.
    auto outputs = filesIn (dir.getChildFile ("out"));
    EXPECT_EQ (outputs.size(), 2);
    for (auto& f : outputs)
        EXPECT_FALSE (f.getFileName().startsWith ("victim")) << f.getFullPathName();
    juce::File temporaryFolder;
    ASSERT_TRUE (TemporaryFiles::getPrivateFolder (temporaryFolder).wasOk());
    for (auto& f : filesIn (temporaryFolder))
        EXPECT_FALSE (f.getFileName().endsWith (TemporaryFiles::normaliseSuffix)) << f.getFullPathName();

    // The failed job runs again after a reset, and then succeeds.
    thrown = true;
    ASSERT_TRUE (core->resetJobs());
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000));
    for (auto* job : core->getJobList().getJobsSnapshot())
        EXPECT_FALSE (job->errorsOccured.load()) << job->jobName << ": " << getJobFailureReason (*job);
}

INSTANTIATE_TEST_SUITE_P (
    EachStep, FailingStep,
    ::testing::Values (Case { "NormaliseRead", true, JobStep::read, false, plantedMessage },
                       Case { "NormaliseReadOutOfMemory", true, JobStep::read, true, "memory" },
                       Case { "NormaliseWrite", true, JobStep::write, false, plantedMessage },
                       Case { "NormaliseWriteOutOfMemory", true, JobStep::write, true, "memory" },
                       Case { "NormalisePlace", true, JobStep::place, false, plantedMessage },
                       Case { "NormalisePlaceOutOfMemory", true, JobStep::place, true, "memory" },
                       Case { "NormaliseCheck", true, JobStep::check, false, plantedMessage },
                       Case { "NormaliseCheckOutOfMemory", true, JobStep::check, true, "memory" },
                       Case { "ScanRead", false, JobStep::read, false, plantedMessage },
                       Case { "ScanCopyPlace", false, JobStep::place, false, plantedMessage },
                       Case { "ScanCopyCheckOutOfMemory", false, JobStep::check, true, "memory" }),
    [] (const ::testing::TestParamInfo<Case>& caseInfo) { return std::string (caseInfo.param.label); });
} // namespace
