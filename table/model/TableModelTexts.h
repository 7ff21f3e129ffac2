#pragma once
// The texts the job table shows beside its cells: the column headers, a row's tooltip and the
// footer line, made from the values given (no model, no core: the model gathers them).
#include "core/CoreView.h"
#include "core/jobs/JobView.h"

#include <juce_core/juce_core.h>

namespace TableModelTexts
{
/** Title, then ";" and the unit when withUnit: levelUnit for columns 3 to 5, rangeUnit for 6,
    "dBTP" for 7, none for the others. */
juce::String columnHeader (int column, bool withUnit, const juce::String& levelUnit, const juce::String& rangeUnit);

/** The row's tooltip: a warning when the input has gone, the name, channels, rate, duration
    and format. */
juce::String cellTooltip (const JobView& job);

/** The texts of the footer line. */
struct Footer
{
    juce::String profile; // "Profile: <name> [Ref: -23LUFS]"
    juce::String status;  // filter, selection, counts and times, ending "Done in: "
    juce::String time;    // the remaining time, or "-"
};

/** What the footer line tells. */
struct FooterFacts
{
    juce::String profileName;
    bool hasTarget = false; // the profile has an "Integrated Loudness" target
    double target = 0.0;
    juce::String targetUnit;
    CoreView::JobStatistics statistics;
    int numSelectedRows = 0;
    double elapsedSeconds = 0.0;
    juce::String filter;
    float runTimeEstimate = -1.0f;
    bool userRunActive = false;
};
Footer footer (const FooterFacts& facts);
} // namespace TableModelTexts
