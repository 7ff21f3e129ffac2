#pragma once
// A job's result texts and values, keyed "1000" to "1042": file facts, input and output
// measurements and compliance with the job's profile copy. Rebuilt from a copy of the job
// record taken under the job's lock, built with no lock held and put in place whole; readers
// share the finished set (the job's published view carries it), never a half-built one.
#include <juce_core/juce_core.h>

#include "chain/StreamInfo.h"
#include "core/jobs/ResultFieldSet.h"
#include "core/settings/ProcessingProfile.h"

#include <memory>

struct Job;
class ProcessingValue;

namespace ResultField
{
enum Key : int
{
    jobState = 1000,
    inputFile = 1002,
    durationSec = 1004,
    multiMono = 1005,
    sampleRate = 1006,
    numChannels = 1007,
    channelConfiguration = 1008,
    channelMask = 1009,
    formatName = 1010,
    channelLayoutRecognised = 1011,
    inputCompliant = 1012,
    inputTruePeakDb = 1013,
    inputTruePeakCompliant = 1014,
    inputTruePeakChannelMask = 1015,
    inputIntegrated = 1016,
    inputIntegratedCompliant = 1017,
    inputMaxMomentary = 1018,
    inputMaxMomentaryCompliant = 1019,
    inputMaxShortTerm = 1020,
    inputMaxShortTermCompliant = 1021,
    inputLoudnessRange = 1022,
    inputLoudnessRangeCompliant = 1023,
    inputOvershoots = 1024,
    outputCompliant = 1025,
    outputTruePeakDb = 1026,
    outputTruePeakCompliant = 1027,
    outputTruePeakChannelMask = 1028,
    outputIntegrated = 1029,
    outputIntegratedCompliant = 1030,
    outputMaxMomentary = 1031,
    outputMaxMomentaryCompliant = 1032,
    outputMaxShortTerm = 1033,
    outputMaxShortTermCompliant = 1034,
    outputLoudnessRange = 1035,
    outputLoudnessRangeCompliant = 1036,
    targetLoudness = 1037,
    outputOvershoots = 1038,
    limiterUsed = 1039,
    normalised = 1040,
    profileName = 1041,
    processingDurationSec = 1042,
};

/** The key's identifier ("1013" for inputTruePeakDb). */
juce::Identifier id (int key);

/** A copy of one field, read under the job's lock; void when absent. */
juce::var get (const Job& job, int key);
} // namespace ResultField

/** Writes the fields from the job record, its results and its profile copy: copies them under
    the job's lock, builds the set without it, puts it in place (unless a later collection did
    already) and publishes the job's locked fields (publishJobFields). */
void collectResultFields (Job& job);
/** The same for the state the caller stores next (after this returns): a reader that sees
    that state then sees the fields made for it. */
void collectResultFields (Job& job, int jobStateToCome);

/** What a job's fields are made from once it is reset (its input, stream and profile; no
    result, state 0), copied under the job's lock; buildResetFields makes them with no lock. */
struct ResetFieldSources
{
    juce::String inputFile;
    StreamInfo info;
    std::shared_ptr<ProcessingProfile> profile;
};
ResetFieldSources copyResetFieldSources (const Job& job);
/** The fields resetJobResults (job, false) leaves a job with state 0. */
ResultFieldSet buildResetFields (const ResetFieldSources& sources);

/** Clears the output side (and the input side unless keepScanResults), removes every
    field, clears the normalised/limiter flags, collects again and stamps lastUpdateTime. */
void resetJobResults (Job& job, bool keepScanResults);

/** Field "1012" as an integer; 0 when absent. */
int getResultFieldAsInt1012 (const Job& job);

/** A measured dB value rounded for a compliance test: x10, nearest with ties to even, /10.
    Minus infinity stays minus infinity (below every upper limit) and plus infinity stays;
    a finite value beyond the 32-bit range (the cleared loudness) gives 0.0. */
double roundForCompliance (double valueDb);

/** Whether a rounded value lies within the profile value: below or at an upper limit when
    the value has no tolerance, otherwise inside target +- tolerance. */
bool isWithinProcessingValue (double rounded, const ProcessingValue& value);
