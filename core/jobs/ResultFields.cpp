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

/** What one side's fields are made from, copied under the job's lock. */
struct MeasuredSide
{
    juce::Array<float> truePeaks; // per channel, linear
    juce::var overshoots;
    float il = 0.0f, msl = 0.0f, mml = 0.0f, lr = 0.0f;

    static MeasuredSide copyOf (const ResultHolder& r)
    {
        MeasuredSide side;
        side.truePeaks.ensureStorageAllocated (r.maxTruePeakPerChannel.size());
        for (auto& p : r.maxTruePeakPerChannel)
            side.truePeaks.add (p.val);
        side.overshoots = overshootCount (r);
        side.il = r.il;
        side.msl = r.msl;
        side.mml = r.mml;
        side.lr = r.lr;
        return side;
    }

    double maxTruePeakDb() const
    {
        float largest = 0.0f;
        for (auto p : truePeaks)
            largest = juce::jmax (largest, p);
        return toDb (largest); // no channels: log10 (0) = minus infinity
    }

    juce::int64 truePeakChannelMask (int numChannels, const ProcessingValue* limit) const
    {
        juce::int64 mask = 0;
        for (int i = 0; i < numChannels; ++i)
        {
            const float peak = i < truePeaks.size() ? truePeaks.getUnchecked (i) : 0.0f;
            if (limit == nullptr || isWithinProcessingValue (roundForCompliance (toDb (peak)), *limit))
                mask |= (juce::int64) 1 << i;
        }
        return mask;
    }
};

/** Everything the fields are made from: plain values, copied under the job's lock so that the
    set is built with no lock held. */
struct FieldSources
{
    ResultFieldSet previous; // the fields other than these keep their values
    int jobState = 0;
    juce::String inputFile;
    StreamInfo info;
    MeasuredSide in, out;
    float processingDurationSec = 0.0f;
    bool limiterUsed = false, normalised = false;
    std::shared_ptr<ProcessingProfile> profile; // never changed once set (Job::profile)
};

FieldSources copyFieldSources (const Job& job)
{
    FieldSources s;
    s.previous = job.resultFields;
    s.jobState = job.jobState.load();
    s.inputFile = job.fileLocations.inputFile;
    s.info = job.streamInfo;
    s.in = MeasuredSide::copyOf (job.inputResults);
    s.out = MeasuredSide::copyOf (job.outputResults);
    s.processingDurationSec = job.processingDurationInSec.load();
    s.limiterUsed = job.limiterHasBeenUsed.load();
    s.normalised = job.hasSuccessfullyBeenNormalized.load();
    s.profile = job.profile;
    return s;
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

/** Builds fields and tells whether any differs from the set they were copied from. */
class FieldBuilder
{
public:
    explicit FieldBuilder (const ResultFieldSet& previous)
        : fields (previous.toNamedValueSet())
    {}

    void set (int key, const juce::var& value) { changed = fields.set (ResultField::id (key), value) || changed; }

    /** Sets one side's measured values (in this order); gives its largest true peak in dB. */
    double setMeasured (const MeasuredSide& side, const MeasuredFieldKeys& keys)
    {
        const double peak = side.maxTruePeakDb();
        set (keys.truePeakDb, peak);
        set (keys.overshoots, side.overshoots);
        set (keys.integrated, (double) side.il);
        set (keys.maxShortTerm, (double) side.msl);
        set (keys.maxMomentary, (double) side.mml);
        set (keys.loudnessRange, (double) side.lr);
        return peak;
    }

    juce::NamedValueSet fields;
    bool changed = false;
};

/** The new set, made with no lock held; the previous one when nothing changed, so that a
    refresh that finds the same values makes no set (nor one for the window to free). */
ResultFieldSet buildFields (const FieldSources& s)
{
    const auto& info = s.info;
    const int mask = info.wavMultiChannelMask;
    const int numChannels = StreamInfo::numChannelsForMask (mask);
    const bool hasLfe = (mask & lfeBit) != 0;

    FieldBuilder f (s.previous);
    f.set (ResultField::jobState, s.jobState);
    f.set (ResultField::inputFile, s.inputFile);
    // No sample rate means no known duration; dividing would give NaN.
    f.set (ResultField::durationSec, info.sampleRate > 0.0 ? (double) info.lengthInSamples / info.sampleRate : 0.0);
    f.set (ResultField::multiMono, info.multiMonoStream);
    f.set (ResultField::sampleRate, info.sampleRate);
    f.set (ResultField::numChannels, numChannels);
    f.set (ResultField::channelConfiguration, juce::String (numChannels - (hasLfe ? 1 : 0)) + "." + (hasLfe ? "1" : "0"));
    f.set (ResultField::channelMask, mask);
    f.set (ResultField::formatName, info.formatName);

    const auto& in = s.in;
    const auto& out = s.out;
    const double inPeak = f.setMeasured (in, inputSideKeys);
    const double outPeak = f.setMeasured (out, outputSideKeys);
    f.set (ResultField::processingDurationSec, (double) s.processingDurationSec);

    bool layoutKnown = true;
    if (info.multiMonoStream)
    {
        const int withoutLfe = (mask & 0xffff) & ~lfeBit;
        layoutKnown = std::find (std::begin (standardLayouts), std::end (standardLayouts), withoutLfe) != std::end (standardLayouts);
    }
    f.set (ResultField::channelLayoutRecognised, layoutKnown);
    f.set (ResultField::limiterUsed, s.limiterUsed);

    if (auto* profile = s.profile.get())
    {
        if (auto* il = profile->findValue (integratedLoudnessName))
            f.set (ResultField::targetLoudness, (double) il->getValue().value);
        f.set (ResultField::profileName, profile->name);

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
        f.set (ResultField::inputTruePeakCompliant, tpInOk);
        f.set (ResultField::outputTruePeakCompliant, tpOutOk);
        f.set (ResultField::inputTruePeakChannelMask, in.truePeakChannelMask (numChannels, tpLimit));
        f.set (ResultField::outputTruePeakChannelMask, out.truePeakChannelMask (numChannels, tpLimit));
        f.set (ResultField::inputIntegratedCompliant, ilInOk);
        f.set (ResultField::outputIntegratedCompliant, ilOutOk);
        f.set (ResultField::inputMaxShortTermCompliant, stInOk);
        f.set (ResultField::outputMaxShortTermCompliant, stOutOk);
        f.set (ResultField::inputMaxMomentaryCompliant, moInOk);
        f.set (ResultField::outputMaxMomentaryCompliant, moOutOk);
        f.set (ResultField::inputLoudnessRangeCompliant, lrInOk);
        f.set (ResultField::outputLoudnessRangeCompliant, lrOutOk);
        f.set (ResultField::inputCompliant, tpInOk && ilInOk && stInOk && moInOk && lrInOk);
        f.set (ResultField::outputCompliant, tpOutOk && ilOutOk && stOutOk && moOutOk && lrOutOk);
    }

    f.set (ResultField::normalised, s.normalised);
    if (! f.changed && ! s.previous.isEmpty())
        return s.previous;
    ResultFieldSet made;
    made.assign (f.fields);
    return made;
}
} // namespace

ResetFieldSources copyResetFieldSources (const Job& job)
{
    return { job.fileLocations.inputFile, job.streamInfo, job.profile };
}

ResultFieldSet buildResetFields (const ResetFieldSources& reset)
{
    // As resetJobResults leaves the job: no field kept, no result, nothing processed.
    FieldSources s;
    s.inputFile = reset.inputFile;
    s.info = reset.info;
    const ResultHolder cleared;
    s.in = MeasuredSide::copyOf (cleared);
    s.out = s.in;
    s.profile = reset.profile;
    return buildFields (s);
}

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

namespace
{
void collectFields (Job& job, const int* stateToShow)
{
    // Copied under the lock, built without it: a worker pre-empted while it formats the texts
    // holds no lock another thread waits for. The collections' count keeps an older set,
    // finished late, from replacing a newer one.
    FieldSources sources;
    juce::uint64 collection = 0;
    {
        const juce::ScopedLock sl (job.lock);
        sources = copyFieldSources (job);
        collection = ++job.resultFieldCollections;
    }
    if (stateToShow != nullptr)
        sources.jobState = *stateToShow;
    auto fields = buildFields (sources);
    {
        const juce::ScopedLock sl (job.lock);
        if (collection <= job.resultFieldsCollected)
            return;
        job.resultFieldsCollected = collection;
        job.resultFields = std::move (fields);
    }
    // In one step with the job's other locked fields, for the window to read without the lock.
    publishJobFields (job);
}
} // namespace

void collectResultFields (Job& job)
{
    collectFields (job, nullptr);
}

void collectResultFields (Job& job, int jobStateToCome)
{
    collectFields (job, &jobStateToCome);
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
