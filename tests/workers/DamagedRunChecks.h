#pragma once
// A job whose input was damaged once it was imported, run through Scan & Normalize by the
// real engine: it fails saying where its input cannot be read, and writes no output. Where
// the damage lies is told by ffmpeg's decode of the file against that of the undamaged one.
#include "tests/core/ImportFixtures.h"

#include <vector>

namespace damagedrun
{
/** ffmpeg's decode of a file as interleaved floats. */
inline std::vector<float> ffmpegDecode (const juce::File& f)
{
    using importtest::quoted;
    const auto raw = f.getParentDirectory().getSiblingFile ("decoded").getChildFile (f.getParentDirectory().getFileName() + "-" + f.getFileName() + ".f32");
    raw.getParentDirectory().createDirectory();
    if (! importtest::run ("ffmpeg -nostdin -v quiet -y -i " + quoted (f) + " -f f32le -c:a pcm_f32le " + quoted (raw)))
        return {};
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

/** The first frame where two decodes part (-1 when one is a prefix of the other). */
inline juce::int64 firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t channels = 2)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::abs (a[i] - b[i]) > 1.0e-6f)
            return (juce::int64) (i / channels);
    return -1;
}

/** The job over `input` (the last one, when there are several); null when there is none. */
inline Job* jobOver (Core& core, const juce::File& input)
{
    Job* job = nullptr;
    for (auto* j : core.getJobList().getJobsSnapshot())
        if (containsInputFile (j->fileLocations, input))
            job = j;
    return job;
}

/** Runs Scan & Normalize and waits for the run to end; then `job` has failed reading
    `input`, its reason ending in `ending` (": the Ogg stream is damaged at 0:02.0"), and no
    WAV file was written in `outputFolder` nor beside the input. */
inline void expectRunFailsReading (Core& core, Job& job, const juce::File& input, const juce::String& ending, const juce::File& outputFolder)
{
    core.setProcessingWithNormalizing (true);
    core.startProcessing (true);
    ASSERT_TRUE (coretest::pumpUntil ([&core] { return (core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    const auto reason = getJobFailureReason (job);
    EXPECT_TRUE (job.errorsOccured.load());
    EXPECT_TRUE (reason.startsWith ("The input file " + input.getFullPathName() + " cannot be read")) << reason;
    EXPECT_TRUE (reason.endsWith (ending)) << reason << " (expected to end in \"" << ending << "\")";
    EXPECT_FALSE (job.hasSuccessfullyBeenNormalized.load());
    EXPECT_EQ (job.jobState.load() & JobState::normalised, 0);
    EXPECT_EQ (outputFolder.findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
    EXPECT_EQ (input.getParentDirectory().findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
}
} // namespace damagedrun
