#include "core/jobs/ResultFields.h"

#include "core/jobs/Job.h"

#include <array>
#include <cmath>
#include <limits>

namespace ResultField
{
juce::Identifier id (int key)
{
    // Made once: building an identifier takes the framework's global string-pool lock,
    // which every worker refreshing its fields would otherwise contend for.
    constexpr int first = jobState, last = processingDurationSec;
    static const auto known = [] {
        std::array<juce::Identifier, last - first + 1> ids;
        for (int k = first; k <= last; ++k)
            ids[(size_t) (k - first)] = juce::Identifier (juce::String (k));
        return ids;
    }();
    if (key >= first && key <= last)
        return known[(size_t) (key - first)];
    return juce::Identifier (juce::String (key));
}

juce::var get (const Job& job, int key)
{
    const juce::ScopedLock sl (job.lock);
    if (auto* v = job.resultFields.getVarPointer (id (key)))
        return *v;
    return {};
}
} // namespace ResultField

namespace
{
// Profile value names looked up for the compliance fields.
constexpr const char* integratedLoudnessName = "Integrated Loudness";
constexpr const char* maxTruePeakName = "Max. True Peak";
constexpr const char* maxShortTermName = "Max. Short-Term";
constexpr const char* maxMomentaryName = "Max. Momentary";
constexpr const char* maxLoudnessRangeName = "Max. Loudness Range";

// Channel masks (without the LFE bit) whose channel files form a known layout.
constexpr int standardLayouts[] = { 4, 3, 7, 259, 51, 263, 55, 1543, 311, 1799, 247, 1591, 22071, 22263 };

constexpr int lfeBit = 1 << 3;

double toDb (double linear)
{
    return 20.0 * std::log10 (linear);
}

double maxTruePeakDb (const ResultHolder& r)
{
    float largest = 0.0f;
    for (auto& m : r.maxTruePeakPerChannel)
        largest = juce::jmax (largest, m.val);
    return toDb (largest); // no channels: log10 (0) = minus infinity
}

juce::var overshootCount (const ResultHolder& r)
{
    juce::int64 count = 0;
    for (int i = 0; i < juce::jmin (r.numChannels, r.overShotsPerChannel.size()); ++i)
        count += r.getNumOverShots (i); // exact, also where not every record was kept
    if (count <= std::numeric_limits<int>::max())
        return (int) count;
    return count;
}

struct ComplianceTest
{
    const ProcessingValue* value; // null: the profile lacks it, which counts as complying
    bool activeFlag;

    bool passes (double measuredDb) const
    {
        return value == nullptr || ! activeFlag || isWithinProcessingValue (roundForCompliance (measuredDb), *value);
    }
};

ComplianceTest makeTest (const ProcessingProfile& profile, const char* name, bool inputSide)
{
    auto* v = profile.findValue (name);
    if (v == nullptr)
        return { nullptr, false };
    return { v, inputSide ? v->isActivOnScanning() : v->isActivOnNormalizing() };
}

juce::int64 truePeakChannelMask (const ResultHolder& r, int numChannels, const ProcessingValue* limit)
{
    juce::int64 mask = 0;
    for (int i = 0; i < numChannels; ++i)
    {
        const float peak = i < r.maxTruePeakPerChannel.size() ? r.maxTruePeakPerChannel.getReference (i).val : 0.0f;
        if (limit == nullptr || isWithinProcessingValue (roundForCompliance (toDb (peak)), *limit))
            mask |= (juce::int64) 1 << i;
    }
    return mask;
}

void setField (juce::NamedValueSet& fields, int key, const juce::var& value)
{
    fields.set (ResultField::id (key), value);
}

/** The keys of one side's measured values. */
struct MeasuredFieldKeys
{
    int truePeakDb, overshoots, integrated, maxShortTerm, maxMomentary, loudnessRange;
};

constexpr MeasuredFieldKeys inputSideKeys { ResultField::inputTruePeakDb, ResultField::inputOvershoots,
                                            ResultField::inputIntegrated, ResultField::inputMaxShortTerm,
                                            ResultField::inputMaxMomentary, ResultField::inputLoudnessRange };
constexpr MeasuredFieldKeys outputSideKeys { ResultField::outputTruePeakDb, ResultField::outputOvershoots,
                                             ResultField::outputIntegrated, ResultField::outputMaxShortTerm,
                                             ResultField::outputMaxMomentary, ResultField::outputLoudnessRange };

/** Sets one side's measured values (in this order); gives its largest true peak in dB. */
double setMeasuredFields (juce::NamedValueSet& fields, const ResultHolder& r, const MeasuredFieldKeys& keys)
{
    const double peak = maxTruePeakDb (r);
    setField (fields, keys.truePeakDb, peak);
    setField (fields, keys.overshoots, overshootCount (r));
    setField (fields, keys.integrated, (double) r.il);
    setField (fields, keys.maxShortTerm, (double) r.msl);
    setField (fields, keys.maxMomentary, (double) r.mml);
    setField (fields, keys.loudnessRange, (double) r.lr);
    return peak;
}
} // namespace

double roundForCompliance (double valueDb)
{
    if (std::isinf (valueDb) || std::isnan (valueDb))
        return valueDb; // -inf passes every upper limit; +inf and NaN pass nothing

    const double tenths = std::nearbyint (valueDb * 10.0); // default rounding: ties to even
    if (tenths < (double) std::numeric_limits<juce::int32>::min() || tenths > (double) std::numeric_limits<juce::int32>::max())
        return 0.0; // the cleared loudness value: measured nothing
    return (double) (juce::int32) tenths / 10.0;
}

bool isWithinProcessingValue (double rounded, const ProcessingValue& pv)
{
    const auto& target = pv.getValue();
    const auto& tol = pv.getTolerance();
    const double v = target.value;
    const bool noTolerance = tol.value == 0.0f && tol.unit.isEmpty()
        && std::abs (tol.min) < 0.0001f && std::abs (tol.max) < 0.0001f;
    if (noTolerance)
        return v >= rounded;
    const double t = tol.value;
    return v - t <= rounded && rounded <= v + t;
}

void collectResultFields (Job& job)
{
    const juce::ScopedLock sl (job.lock);
    // Built on a copy and put back whole: the views of the job share the set they were given.
    auto f = job.resultFields.toNamedValueSet();
    const auto& info = job.streamInfo;
    const int mask = info.wavMultiChannelMask;
    const int numChannels = StreamInfo::numChannelsForMask (mask);
    const bool hasLfe = (mask & lfeBit) != 0;

    setField (f, ResultField::jobState, job.jobState.load());
    setField (f, ResultField::inputFile, job.fileLocations.inputFile);
    // No sample rate means no known duration; dividing would give NaN.
    setField (f, ResultField::durationSec, info.sampleRate > 0.0 ? (double) info.lengthInSamples / info.sampleRate : 0.0);
    setField (f, ResultField::multiMono, info.multiMonoStream);
    setField (f, ResultField::sampleRate, info.sampleRate);
    setField (f, ResultField::numChannels, numChannels);
    setField (f, ResultField::channelConfiguration,
              juce::String (numChannels - (hasLfe ? 1 : 0)) + "." + (hasLfe ? "1" : "0"));
    setField (f, ResultField::channelMask, mask);
    setField (f, ResultField::formatName, info.formatName);

    const auto& in = job.inputResults;
    const auto& out = job.outputResults;
    const double inPeak = setMeasuredFields (f, in, inputSideKeys);
    const double outPeak = setMeasuredFields (f, out, outputSideKeys);
    setField (f, ResultField::processingDurationSec, (double) job.processingDurationInSec.load());

    bool layoutKnown = true;
    if (info.multiMonoStream)
    {
        const int withoutLfe = (mask & 0xffff) & ~lfeBit;
        layoutKnown = std::find (std::begin (standardLayouts), std::end (standardLayouts), withoutLfe) != std::end (standardLayouts);
    }
    setField (f, ResultField::channelLayoutRecognised, layoutKnown);
    setField (f, ResultField::limiterUsed, job.limiterHasBeenUsed.load());

    if (auto* profile = job.profile.get())
    {
        if (auto* il = profile->findValue (integratedLoudnessName))
            setField (f, ResultField::targetLoudness, (double) il->getValue().value);
        setField (f, ResultField::profileName, profile->name);

        // The input side is judged by the flags for scanning, the output side by those for normalising.
        const auto passes = [&profile] (const char* name, bool inputSide, double measured) {
            return makeTest (*profile, name, inputSide).passes (measured);
        };
        const bool tpInOk = passes (maxTruePeakName, true, inPeak), tpOutOk = passes (maxTruePeakName, false, outPeak);
        const bool ilInOk = passes (integratedLoudnessName, true, in.il), ilOutOk = passes (integratedLoudnessName, false, out.il);
        const bool stInOk = passes (maxShortTermName, true, in.msl), stOutOk = passes (maxShortTermName, false, out.msl);
        const bool moInOk = passes (maxMomentaryName, true, in.mml), moOutOk = passes (maxMomentaryName, false, out.mml);
        const bool lrInOk = passes (maxLoudnessRangeName, true, in.lr), lrOutOk = passes (maxLoudnessRangeName, false, out.lr);

        const auto* tpLimit = profile->findValue (maxTruePeakName);
        setField (f, ResultField::inputTruePeakCompliant, tpInOk);
        setField (f, ResultField::outputTruePeakCompliant, tpOutOk);
        setField (f, ResultField::inputTruePeakChannelMask, truePeakChannelMask (in, numChannels, tpLimit));
        setField (f, ResultField::outputTruePeakChannelMask, truePeakChannelMask (out, numChannels, tpLimit));
        setField (f, ResultField::inputIntegratedCompliant, ilInOk);
        setField (f, ResultField::outputIntegratedCompliant, ilOutOk);
        setField (f, ResultField::inputMaxShortTermCompliant, stInOk);
        setField (f, ResultField::outputMaxShortTermCompliant, stOutOk);
        setField (f, ResultField::inputMaxMomentaryCompliant, moInOk);
        setField (f, ResultField::outputMaxMomentaryCompliant, moOutOk);
        setField (f, ResultField::inputLoudnessRangeCompliant, lrInOk);
        setField (f, ResultField::outputLoudnessRangeCompliant, lrOutOk);
        setField (f, ResultField::inputCompliant, tpInOk && ilInOk && stInOk && moInOk && lrInOk);
        setField (f, ResultField::outputCompliant, tpOutOk && ilOutOk && stOutOk && moOutOk && lrOutOk);
    }

    setField (f, ResultField::normalised, job.hasSuccessfullyBeenNormalized.load());
    job.resultFields.assign (f);
}

void resetJobResults (Job& job, bool keepScanResults)
{
    {
        const juce::ScopedLock sl (job.lock);
        if (! keepScanResults)
        {
            job.inputProgress = 0.0f;
            job.processingDurationInSec = 0.0f;
            job.inputResults.clear();
        }
        job.outputProgress = 0.0f;
        job.outputResults.clear();
        job.resultFields.clear();
        job.hasSuccessfullyBeenNormalized = false;
        job.limiterHasBeenUsed = false;
        collectResultFields (job);
    }
    job.lastUpdateTime = juce::Time::currentTimeMillis();
}

int getResultFieldAsInt1012 (const Job& job)
{
    const auto v = ResultField::get (job, ResultField::inputCompliant);
    return v.isVoid() ? 0 : (int) v;
}
