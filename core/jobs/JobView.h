#pragma once
// What code outside the core sees of a job: plain value copies, each taken in one call, so that
// the interface and the reports never lock a Job or read fields that workers are writing. A
// view's locked fields come from what the job last published (Job::publishedFields), without
// its lock; a snapshot is taken under the lock. A view is what one row of the job table shows; a snapshot adds what a
// report states (the profile copy and both result records with their overshoots).
#include <juce_core/juce_core.h>

#include "core/settings/ProcessingProfile.h"
#include "core/jobs/ResultFieldSet.h"
#include "chain/ResultHolder.h"

#include <memory>
#include <vector>

/** A job's identity; -1 until the core adds the job to its list. */
struct JobIdentifier
{
    constexpr JobIdentifier() noexcept = default;
    constexpr explicit JobIdentifier (juce::int32 v) noexcept
        : value (v)
    {}

    constexpr bool isValid() const noexcept { return value >= 0; }
    constexpr juce::int32 get() const noexcept { return value; }

    constexpr bool operator== (JobIdentifier other) const noexcept { return value == other.value; }
    constexpr bool operator!= (JobIdentifier other) const noexcept { return value != other.value; }
    constexpr bool operator<(JobIdentifier other) const noexcept { return value < other.value; }

    juce::int32 value = -1;
};

/** Job state bits (`Job::jobState`). */
namespace JobState
{
constexpr int notProcessed = 0;
constexpr int aborted = 1; // a stop ended its run, or it could not be started
constexpr int scanning = 2;
constexpr int normalising = 4;
constexpr int scanned = 8;
constexpr int normalised = 16;
constexpr int inputChanged = 32; // an input file changed since the job was measured
constexpr int writingReport = 64;
} // namespace JobState

/** The order of the job table and the scheduler. key: 1 added time, 2 duration, 3 name
    (code points, with case), 4 state, 5 row index; other keys make all jobs equal. */
struct JobSortOrder
{
    int key = 5;
    bool ascending = true;
};

/** One job as a row of the job table shows it. */
struct JobView
{
    JobIdentifier identifier;
    /** Renewed whenever the job's state or results change (ms since 1970). */
    juce::int64 lastUpdateTime = 0;
    /** The job's change count, read before any other field: a row whose count has not moved
        need not be read again (two changes may share one millisecond, never one count). */
    juce::uint64 changeCount = 0;
    juce::int64 addedTime = 0; // ms since 1970, set at import
    juce::uint64 serial = 0;   // names the job for good: never given to another (Job::serial)
    int processingOrder = 0;   // the queue takes jobs in this order (Core::setProcessingOrder)

    int jobState = 0;           // JobState bits
    bool normalise = false;     // processed (or to be processed) with normalisation
    bool inProcess = false;     // a worker processes the job now
    bool inputAvailable = true; // every input file exists
    bool errorsOccured = false; // failed; failureReason says why
    bool isWatchfolderJob = false;
    bool hasSuccessfullyBeenNormalized = false;
    bool limiterHasBeenUsed = false;
    juce::String failureReason; // and the reports that could not be written
    juce::String inputNote;     // where a watch-folder input waits for its writer

    juce::String jobName;
    juce::String inputFile;                         // for a multi-mono group: the group path (Mix~.wav)
    juce::String outputFile;                        // likewise
    juce::StringArray discriminators;               // the group's endings in channel order; empty for one file
    juce::Array<juce::File> inputFiles;             // every input file (the group's members)
    juce::Array<juce::File> outputFiles;            // every output file
    juce::String inputReportFile, outputReportFile; // the last written reports; empty when none

    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    int bitsPerSample = 0;
    int channelMask = 0; // speaker mask; channel count = its set bits (1 when 0)
    bool multiMonoStream = false;
    juce::String formatName;

    float inputProgress = 0.0f;  // 0 to 1
    float outputProgress = 0.0f; // 0 to 1
    int passIndex = 0;
    float processingDurationInSec = 0.0f;
    float normalizeGain = 0.0f; // linear

    juce::String profileName;         // of the job's profile copy; empty before its first start
    ResultFieldSet resultFields; // keys "1000" to "1042" (core/jobs/ResultFields.h); shared with the job
    int inputResultChannels = -1;     // -1 while the side holds no measurement
    int outputResultChannels = -1;
    juce::Array<float> inputTruePeaks; // per channel, linear
    juce::Array<float> outputTruePeaks;

    int getNumChannels() const noexcept;
    /** lengthInSamples / sampleRate; 0 without a sample rate. */
    double getDurationInSeconds() const noexcept;
    /** A result field; void when absent. */
    juce::var getResultField (int key) const;
    /** Scanned in a scan run, or normalised in a normalise run. */
    bool isDone() const noexcept;
};

/** Everything a report states about a job: its view, and copies of its profile and of both
    result records. Cheap to copy. */
struct JobSnapshot
{
    JobView view;
    std::shared_ptr<const ProcessingProfile> profile; // null before the job's first start
    std::shared_ptr<const ResultHolder> inputResults;
    std::shared_ptr<const ResultHolder> outputResults;
};

/** A job's identifier and change stamp, for finding out cheaply which rows changed. The
    identifier of a removed job is given to the next new one: the serial tells one job from a
    later one. */
struct JobStamp
{
    JobIdentifier identifier;
    juce::int64 lastUpdateTime = 0;
    juce::uint64 serial = 0;
    juce::uint64 changeCount = 0; // compare this one: the time may stay put over a change
};

/** The job list's counts, as the window's footer and the run's end read them. */
struct JobStatistics
{
    int numDone = 0;
    int numJobs = 0;
    int numScanned = 0;
    int numNormalized = 0;
    float totalDurationInSec = 0.0f;
};

/** What changed after a position of the job change log. */
struct JobChanges
{
    std::vector<JobStamp> changed;  // listed jobs, oldest change first
    std::vector<JobStamp> departed; // jobs that left the list (identifier and added time)
    /** More jobs changed than the reader would take at once: nothing is collected and the
        position is left where it was (the reader looks at the jobs another way). */
    bool tooMany = false;
    /** Departures that old are no longer known: compare the whole list once. */
    bool departuresLost = false;
};

/** compareJobs on views: 0 when equal under the key, else negative when a sorts before b. */
int compareJobViews (const JobSortOrder& order, const JobView& a, const JobView& b);

/** What a job sorts by under a key, read once: a list can be sorted on these while its jobs
    (or their views) change. */
struct JobSortKey
{
    double number = 0.0;
    juce::String name;
};
/** The view's key: compareJobViews compares these. */
JobSortKey makeViewSortKey (const JobSortOrder& order, const JobView& v);
/** 0 when equal under the key, else negative when a sorts before b. */
int compareJobSortKeys (const JobSortOrder& order, const JobSortKey& a, const JobSortKey& b);

/** Makes `target` an independent copy of `source` (its channels, peaks, overshoot records
    and counts, loudness values). */
void copyResultHolder (const ResultHolder& source, ResultHolder& target);
