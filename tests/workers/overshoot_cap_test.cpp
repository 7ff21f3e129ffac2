// A clipped file: nearly every oversampled value is an overshoot. The records kept are
// capped per channel and side, the count stays exact, and the report says how many more
// there were; ordinary results keep their exact form.
#include "tests/workers/WorkerTestSupport.h"

#include "core/jobs/ResultFields.h"

using namespace kelvane::test;

TEST (OvershootCap, AClippedFileKeepsAtMostTheCapAndTheExactCount)
{
    const juce::File dir (juce::String (makeFreshTempDir ("overshoot-cap")));
    const int frames = 48000 * 8;
    juce::AudioBuffer<float> square (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            square.setSample (c, i, ((i / 24) % 2) == 0 ? 1.0f : -1.0f); // 1 kHz at full scale
    const auto file = dir.getChildFile ("clipped.wav");
    writeWav (file, square, 48000.0, 16, 3);

    Worker worker;
    RecordingListener listener;
    auto job = makeJob (file, 3);
    runJob (worker, *job, listener);
    ASSERT_EQ (job->jobState.load(), JobState::scanned);

    const auto& r = job->inputResults;
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (r.overShotsPerChannel[c]->size(), ResultHolder::maxStoredOverShots) << c;
        EXPECT_GT (r.getNumOverShots (c), (juce::int64) ResultHolder::maxStoredOverShots) << c;
    }
    const auto total = r.getNumOverShots (0) + r.getNumOverShots (1);
    EXPECT_EQ ((juce::int64) job->resultFields[juce::Identifier (juce::String ((int) ResultField::inputOvershoots))], total);

    // The stored form keeps the exact count.
    juce::XmlElement e ("InputResults");
    r.writeToXml (e);
    ResultHolder back;
    back.readFromXml (e);
    EXPECT_EQ (back.getNumOverShots (0), r.getNumOverShots (0));
    EXPECT_EQ (back.overShotsPerChannel[0]->size(), ResultHolder::maxStoredOverShots);
}

TEST (OvershootCap, OrdinaryRecordsAreWrittenAsBefore)
{
    ResultHolder r;
    r.resize (1);
    r.addOverShot (0, { 1.5f, 10.0 });
    r.addOverShot (0, { 1.25f, 20.5 });
    juce::XmlElement e ("R");
    r.writeToXml (e);
    const auto* ch = e.getChildByName ("overShotsPerChannel")->getChildByName ("Ch0");
    EXPECT_EQ (ch->getNumAttributes(), 0); // no count unless records were left out
    EXPECT_EQ (ch->getAllSubText(), "1.500000000000:10.000000000000;1.250000000000:20.500000000000;");
    EXPECT_EQ (r.getNumOverShots (0), 2);
    EXPECT_EQ (r.getNumOverShotsNotKept(), 0);
}
