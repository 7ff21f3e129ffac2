// Result fields "1000" to "1042": file facts, measurements and compliance rounding.
#include <gtest/gtest.h>

#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"

#include <cmath>

namespace
{
using Key = ResultField::Key;

// Reads one result field by key through ResultField::get. The returned juce::var is cast to int,
// bool, double or int64 at each call site.
juce::var field (const Job& job, int key) { return ResultField::get (job, key); }

/** -23 +- 1 LUFS target, -1 dBTP limit, short-term limit -18 (active), momentary off,
    loudness range limit 20 LU. */
std::unique_ptr<ProcessingProfile> makeProfile()
{
    // The name given here is what the profileName field reports later ("Test R128").
    auto p = std::make_unique<ProcessingProfile> ("Test R128", "", false, true);
    // Target -23 LUFS with a 1 LU tolerance. After rounding to tenths, the passing window is -24.0
    // to -22.0: -24.04 rounds to -24.0 and passes, while -24.06 rounds to -24.1 and fails.
    p->values.add (new ProcessingValue ("Integrated Loudness", "Integrated Loudness",
                                        { -23.0f, "LUFS", -70.0f, 0.0f }, { 1.0f, "LU", 0.0f, 5.0f }));
    // Upper limit of -1 dBTP. A peak of -0.96 rounds onto -1.0 and passes; -0.94 rounds to -0.9
    // and fails.
    p->values.add (new ProcessingValue ("Max. True Peak", "", { -1.0f, "dBTP", -20.0f, 0.0f }));
    // The input's -19 LUFS passes this -18 limit, and -17.9 fails it.
    p->values.add (new ProcessingValue ("Max. Short-Term", "", { -18.0f, "LUFS", -70.0f, 0.0f }));
    auto* momentary = new ProcessingValue ("Max. Momentary", "", { -30.0f, "LUFS", -70.0f, 0.0f });
    // Switched off for both scanning and normalising, so the job's -10 LUFS momentary maximum
    // still counts as compliant.
    momentary->setActivOnScanning (false);
    momentary->setActivOnNormalizing (false);
    p->values.add (momentary);
    // Must stay at index 4, because the unmeasured-side test removes it by that index.
    p->values.add (new ProcessingValue ("Max. Loudness Range", "", { 20.0f, "LU", 0.0f, 50.0f }));
    return p;
}

/** Replaces the per-channel maxima only; the loudness values stay. */
void setPeaksDb (ResultHolder& r, std::initializer_list<double> dbs)
{
    // Converts dB to linear amplitude as 10^(dB/20) and stores it as float; for example, -6 dB
    // gives about 0.501. The expected peak in the compliance test repeats the float cast so the dB
    // values match exactly.
    r.maxTruePeakPerChannel.clear();
    for (double db : dbs)
        r.maxTruePeakPerChannel.add ({ (float) std::pow (10.0, db / 20.0), 0.0 });
}

/** A measured stereo job that complies with makeProfile() on the input side. */
std::unique_ptr<Job> makeMeasuredJob()
{
    auto job = std::make_unique<Job>();
    job->fileLocations.inputFile = "/m/Take.wav";
    job->streamInfo.sampleRate = 48000.0;
    // 90 seconds at 48 kHz.
    job->streamInfo.lengthInSamples = 48000 * 90;
    // Mask 3 gives two channels in stereo layout.
    job->streamInfo.wavMultiChannelMask = 3;
    job->streamInfo.formatName = "WAV file";
    job->profile = makeProfile();
    // Gives the input side two channels, which the overshoot test indexes as 0 and 1.
    job->inputResults.resize (2);
    setPeaksDb (job->inputResults, { -3.0, -2.0 });
    // -23.2 sits inside the -24 to -22 window, and the -3/-2 dBTP peaks are under the -1 limit.
    job->inputResults.il = -23.2f;
    job->inputResults.msl = -19.0f;
    job->inputResults.mml = -10.0f; // far above -30: momentary is switched off
    job->inputResults.lr = 8.0f;
    return job;
}
} // namespace

TEST (ResultFields, ChannelFactsFromTheMask)
{
    struct Case
    {
        int mask;
        bool multiMono;
        int channels;
        const char* config;
        bool recognised;
    };
    // The channel count follows the mask's bits, and a mask of 0 reads as one mono channel.
    // channelMask reports the mask unchanged, even 0x10003, whose bit 16 is left out of the count.
    // Whether a layout is recognised is judged only for multi-mono streams.
    const Case cases[] = {
        { 0, false, 1, "1.0", true },
        { 1, false, 1, "1.0", true },
        { 3, false, 2, "2.0", true },
        { 63, false, 6, "5.1", true },
        { 0x10003, false, 2, "2.0", true }, // bits above 15 do not count
        { 11, true, 3, "2.1", true },       // L R LFE: without LFE it is the stereo layout
        { 5, true, 2, "2.0", false },       // L C is no standard layout
        { 5, false, 2, "2.0", true },       // a single file's layout is its own
        { 8, true, 1, "0.1", false },
    };
    for (auto& c : cases)
    {
        // Labels any failure with the mask of the case being checked.
        SCOPED_TRACE (c.mask);
        Job job;
        job.streamInfo.wavMultiChannelMask = c.mask;
        job.streamInfo.multiMonoStream = c.multiMono;
        job.streamInfo.sampleRate = 44100.0;
        // 441000 samples at 44100 Hz give the 10 second duration every case expects.
        job.streamInfo.lengthInSamples = 441000;
        collectResultFields (job);
        EXPECT_EQ ((int) field (job, Key::numChannels), c.channels);
        EXPECT_EQ (field (job, Key::channelConfiguration).toString(), c.config);
        EXPECT_EQ ((int) field (job, Key::channelMask), c.mask);
        EXPECT_EQ ((bool) field (job, Key::channelLayoutRecognised), c.recognised);
        EXPECT_DOUBLE_EQ ((double) field (job, Key::durationSec), 10.0);
    }
}

TEST (ResultFields, RoundingToTenthsWithTiesToEven)
{
    struct Case
    {
        double in, out;
    };
    // Ties go to the even tenth: -1.25 gives -1.2 and -1.35 gives -1.4, and 0.05 gives 0.0 while
    // 0.15 gives 0.2. The cleared loudness rounds to 0.0.
    const Case cases[] = {
        { -1.25, -1.2 }, { -1.35, -1.4 }, { -1.04, -1.0 }, { -0.96, -1.0 }, { -0.94, -0.9 }, { -24.04, -24.0 }, { -24.06, -24.1 }, { 0.05, 0.0 }, { 0.15, 0.2 }, { (double) ResultHolder::clearedLoudness, 0.0 }, // the cleared loudness: nothing measured
    };
    for (auto& c : cases)
        EXPECT_DOUBLE_EQ (roundForCompliance (c.in), c.out) << c.in;

    // Infinities come back unchanged, which lets a silent channel's minus infinity dBTP reach the
    // limit comparison as it is.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ (roundForCompliance (-inf), -inf);
    EXPECT_EQ (roundForCompliance (inf), inf);
}

TEST (ResultFields, ComplianceAgainstLimitsAndWindows)
{
    struct Case
    {
        double peakDb;
        float il;
        bool peakOk;
        bool ilOk;
    };
    const Case cases[] = {
        { -1.04, -23.0f, true, true },
        { -0.96, -24.04f, true, true },   // both round onto the edge
        { -0.94, -24.06f, false, false }, // both round beyond it
        { -5.0, -22.0f, true, true },     // target + tolerance is inside
        { -5.0, -21.94f, true, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.peakDb);
        auto job = makeMeasuredJob();
        // The first channel sits 6 dB below the second, so it always passes. The channel mask is
        // then 3 when both channels pass and 1 (bit 0 only) when the second fails.
        setPeaksDb (job->inputResults, { c.peakDb - 6.0, c.peakDb });
        job->inputResults.il = c.il;
        collectResultFields (*job);
        EXPECT_EQ ((bool) field (*job, Key::inputTruePeakCompliant), c.peakOk);
        EXPECT_EQ ((bool) field (*job, Key::inputIntegratedCompliant), c.ilOk);
        EXPECT_EQ ((bool) field (*job, Key::inputMaxMomentaryCompliant), true); // switched off
        EXPECT_EQ ((juce::int64) field (*job, Key::inputTruePeakChannelMask), c.peakOk ? 3 : 1);
        EXPECT_EQ ((bool) field (*job, Key::inputCompliant), c.peakOk && c.ilOk);
        // The integer form is 1 exactly when the whole input side complies, otherwise 0.
        EXPECT_EQ (getResultFieldAsInt1012 (*job), c.peakOk && c.ilOk ? 1 : 0);
        // The reported true peak is the louder channel's. The expectation recomputes it through
        // the same float amplitude that was stored.
        EXPECT_DOUBLE_EQ ((double) field (*job, Key::inputTruePeakDb), 20.0 * std::log10 ((double) (float) std::pow (10.0, c.peakDb / 20.0)));
    }

    auto job = makeMeasuredJob();
    collectResultFields (*job);
    EXPECT_DOUBLE_EQ ((double) field (*job, Key::targetLoudness), -23.0);
    EXPECT_EQ (field (*job, Key::profileName).toString(), "Test R128");
    EXPECT_TRUE ((bool) field (*job, Key::inputMaxShortTermCompliant));
    EXPECT_TRUE ((bool) field (*job, Key::inputLoudnessRangeCompliant));
    // 0.1 LU over the -18 limit, which is enough to make the whole input side non-compliant.
    job->inputResults.msl = -17.9f;
    collectResultFields (*job);
    EXPECT_FALSE ((bool) field (*job, Key::inputMaxShortTermCompliant));
    EXPECT_FALSE ((bool) field (*job, Key::inputCompliant));
}

TEST (ResultFields, SilentChannelPassesEveryTruePeakLimit)
{
    // A digitally silent channel measures minus infinity dBTP: below any upper limit.
    auto job = makeMeasuredJob();
    job->inputResults.resize (2);
    // Zero amplitude converts to minus infinity dB, which lies below any upper limit.
    job->inputResults.maxTruePeakPerChannel.add ({ 0.0f, 0.0 });
    job->inputResults.maxTruePeakPerChannel.add ({ 0.0f, 0.0 });
    collectResultFields (*job);
    EXPECT_EQ ((double) field (*job, Key::inputTruePeakDb), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE ((bool) field (*job, Key::inputTruePeakCompliant));
    EXPECT_EQ ((juce::int64) field (*job, Key::inputTruePeakChannelMask), 3);

    // One silent channel and one loud one: only the silent one is within.
    job->inputResults.maxTruePeakPerChannel.set (1, { 1.0f, 0.0 });
    collectResultFields (*job);
    EXPECT_FALSE ((bool) field (*job, Key::inputTruePeakCompliant));
    EXPECT_EQ ((juce::int64) field (*job, Key::inputTruePeakChannelMask), 1);
}

TEST (ResultFields, UnmeasuredSideAndProfileEdgeCases)
{
    // No profile and no measurement: every value is still at its cleared default.
    Job job;
    job.streamInfo.wavMultiChannelMask = 3;
    collectResultFields (job);
    EXPECT_EQ ((double) field (job, Key::inputTruePeakDb), -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((int) field (job, Key::inputOvershoots), 0);
    EXPECT_EQ ((double) field (job, Key::inputIntegrated), (double) ResultHolder::clearedLoudness);
    // Without a profile the compliance fields are not written at all, and the integer form then
    // reads 0. The normalised field is written regardless.
    EXPECT_FALSE (job.resultFields.contains (ResultField::id (Key::inputCompliant))); // no profile, no compliance
    EXPECT_EQ (getResultFieldAsInt1012 (job), 0);
    EXPECT_TRUE (job.resultFields.contains (ResultField::id (Key::normalised)));

    // With a profile, the cleared loudness counts as 0.0: it misses the -23 window.
    job.profile = makeProfile();
    // The cleared loudness rounds to 0.0, which lies outside -24 to -22 and above the -18
    // short-term limit.
    collectResultFields (job);
    EXPECT_FALSE ((bool) field (job, Key::inputIntegratedCompliant));
    EXPECT_FALSE ((bool) field (job, Key::inputMaxShortTermCompliant));
    EXPECT_FALSE ((bool) field (job, Key::inputCompliant));

    // A profile without one of the values treats it as complying.
    auto measured = makeMeasuredJob();
    // 40 LU exceeds the 20 LU limit.
    measured->inputResults.lr = 40.0f;
    collectResultFields (*measured);
    EXPECT_FALSE ((bool) field (*measured, Key::inputLoudnessRangeCompliant));
    // Index 4 is the loudness-range value in makeProfile().
    measured->profile->values.remove (4);
    // Clears the fields so the check below cannot pass on a value left from the previous
    // collection.
    measured->resultFields.clear();
    collectResultFields (*measured);
    EXPECT_TRUE ((bool) field (*measured, Key::inputLoudnessRangeCompliant));
    EXPECT_TRUE ((bool) field (*measured, Key::inputCompliant));
}

TEST (ResultFields, OvershootsCountOverMeasuredChannels)
{
    auto job = makeMeasuredJob();
    // Overshoots are counted across channels: 1 on channel 0 plus 2 on channel 1 gives 3. The
    // output side, never measured, gives 0.
    job->inputResults.overShotsPerChannel[0]->add (new ResultHolder::Overshoot { 1.1f, 10.0 });
    job->inputResults.overShotsPerChannel[1]->add (new ResultHolder::Overshoot { 1.2f, 20.0 });
    job->inputResults.overShotsPerChannel[1]->add (new ResultHolder::Overshoot { 1.3f, 30.0 });
    collectResultFields (*job);
    EXPECT_EQ ((int) field (*job, Key::inputOvershoots), 3);
    EXPECT_EQ ((int) field (*job, Key::outputOvershoots), 0);
}

TEST (ResultFields, ResetKeepsOrClearsTheScan)
{
    auto job = makeMeasuredJob();
    job->outputResults.resize (2);
    setPeaksDb (job->outputResults, { -1.5, -1.5 });
    job->outputResults.il = -23.0f;
    job->hasSuccessfullyBeenNormalized = true;
    job->limiterHasBeenUsed = true;
    job->inputProgress = 1.0f;
    job->outputProgress = 1.0f;
    job->processingDurationInSec = 4.0f;
    // A field no collection writes. It disappears on reset, showing that the reset rebuilds the
    // field set.
    job->resultFields.set ("stale", 1);
    collectResultFields (*job);

    // Taken before the reset so the reset's update stamp can be checked as not earlier.
    const auto before = juce::Time::currentTimeMillis();
    // true keeps the input scan, its progress and the processing duration. It clears the output
    // side, the normalised and limiter flags, and the output progress.
    resetJobResults (*job, true);
    EXPECT_FALSE (job->resultFields.contains ("stale"));
    EXPECT_DOUBLE_EQ ((double) field (*job, Key::inputIntegrated), (double) -23.2f);
    // The input peak is still the -2 dBTP channel.
    EXPECT_LT ((double) field (*job, Key::inputTruePeakDb), -1.9);
    EXPECT_EQ ((double) field (*job, Key::outputTruePeakDb), -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) field (*job, Key::outputIntegrated), (double) ResultHolder::clearedLoudness);
    EXPECT_EQ ((int) field (*job, Key::outputOvershoots), 0);
    EXPECT_FALSE ((bool) field (*job, Key::normalised));
    EXPECT_FALSE ((bool) field (*job, Key::limiterUsed));
    EXPECT_EQ (job->outputProgress.load(), 0.0f);
    EXPECT_EQ (job->inputProgress.load(), 1.0f);
    EXPECT_FLOAT_EQ ((float) (double) field (*job, Key::processingDurationSec), 4.0f);
    EXPECT_GE (job->lastUpdateTime.load(), before);

    // false also drops the input scan: channel count back to -1, input progress to 0, and the
    // duration to 0.
    resetJobResults (*job, false);
    EXPECT_EQ (job->inputResults.numChannels, -1);
    EXPECT_EQ ((double) field (*job, Key::inputIntegrated), (double) ResultHolder::clearedLoudness);
    EXPECT_EQ (job->inputProgress.load(), 0.0f);
    EXPECT_EQ ((double) field (*job, Key::processingDurationSec), 0.0);
}

TEST (ResultFields, ViewsShareTheFieldsTheyWereGivenAndKeepThemWhenTheJobChanges)
{
    // The table keeps a view of every job: its fields are the job's own, not a copy.
    auto job = makeMeasuredJob();
    collectResultFields (*job);
    const auto id = ResultField::id (Key::inputIntegrated);
    // Two views and a snapshot of the same job. The pointer checks below show that all of them
    // share the job's field storage at that moment.
    const auto first = makeJobView (*job);
    const auto second = makeJobView (*job);
    const auto snapshot = makeJobSnapshot (*job);
    ASSERT_NE (first.resultFields.getVarPointer (id), nullptr);
    EXPECT_EQ (first.resultFields.getVarPointer (id), job->resultFields.getVarPointer (id));
    EXPECT_EQ (second.resultFields.getVarPointer (id), job->resultFields.getVarPointer (id));
    EXPECT_EQ (snapshot.view.resultFields.getVarPointer (id), job->resultFields.getVarPointer (id));

    // A later change of the job leaves the views as they were, field for field and in order.
    juce::StringArray before;
    // Records every field as name=value, in order, for comparison after the job changes.
    for (auto& f : first.resultFields)
        before.add (f.name.toString() + "=" + f.value.toString());
    job->inputResults.il = -30.5f;
    // The job's fields change after the views were taken. The views must keep the earlier values,
    // so collecting has to leave the shared storage as it was.
    collectResultFields (*job);
    job->resultFields.set ("extra", 2);
    // Bumps the job's update stamp.
    job->lastUpdateTime = job->lastUpdateTime.load() + 1; // a change reaches views with its stamp
    juce::StringArray kept;
    for (auto& f : first.resultFields)
        kept.add (f.name.toString() + "=" + f.value.toString());
    EXPECT_EQ (kept, before);
    EXPECT_DOUBLE_EQ ((double) first.getResultField (Key::inputIntegrated), (double) -23.2f);
    EXPECT_FALSE (first.resultFields.contains ("extra"));
    // A new view sees the changed loudness and the added field.
    EXPECT_DOUBLE_EQ ((double) makeJobView (*job).getResultField (Key::inputIntegrated), -30.5);
    EXPECT_EQ ((int) makeJobView (*job).resultFields["extra"], 2);
    // The job now holds exactly one field more than the first view: "extra".
    EXPECT_EQ (job->resultFields.size(), first.resultFields.size() + 1);

    // Absent fields read as void; clearing the job's fields leaves the views theirs.
    EXPECT_TRUE (first.resultFields["absent"].isVoid());
    // Clearing the job's fields leaves the view's fields at their earlier count.
    job->resultFields.clear();
    EXPECT_TRUE (job->resultFields.isEmpty());
    EXPECT_EQ (kept.size(), first.resultFields.size());
}
