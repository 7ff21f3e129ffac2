/*
 * Builds the job table's display strings from the plain values passed in: header titles with an
 * optional unit, one tooltip per job, and the footer's three texts. Each function reads only its
 * arguments and returns new strings, so they can be called in any order. The footer's status text
 * and remaining-time text both use one rounded elapsed value.
 */
#include "table/model/TableModelTexts.h"

#include "core/jobs/ResultFields.h"
#include "core/TimeFormat.h"

#include <cmath>

namespace
{
// Column 8, and any number outside 0 to 9, falls to the default and gets an empty title; columns 7
// and 9 share one title.
juce::String columnTitle (int column)
{
    const juce::String backspace = juce::String::charToString ((juce::juce_wchar) 8);
    switch (column)
    {
        case 0: return "Files to Process";
        case 1: return backspace + "     Scan Status     " + backspace;
        case 2: return backspace + "   Normalisation Status  " + backspace;
        case 3: return "Integrated";
        case 4: return "Max. Momentary";
        case 5: return "Max. Short-Term";
        case 6: return "Loudness Range";
        case 7: return "Max. True Peak";
        case 9: return "Max. True Peak";
        default: return {};
    }
}

/** A number as the footer shows a reference level: no trailing ".0" (-23, -24.5). */
juce::String referenceNumber (double value)
{
    auto text = juce::String (value);
    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);
    return text;
}
} // namespace

juce::String TableModelTexts::columnHeader (int column, bool withUnit, const juce::String& levelUnit, const juce::String& rangeUnit)
{
    auto text = columnTitle (column);
    if (! withUnit)
        return text;

    // The ";" is added before the unit switch, so a column without a unit still ends in it: column
    // 0 gives "Files to Process;", while column 3 with levelUnit "LUFS" gives "Integrated;LUFS".
    text << ";";
    switch (column)
    {
        case 3:
        case 4:
        case 5: text << levelUnit; break;
        case 6: text << rangeUnit; break;
        case 7: text << "dBTP"; break;
        default: break;
    }
    return text;
}

juce::String TableModelTexts::cellTooltip (const JobView& job)
{
    juce::String text;
    if (! job.inputAvailable)
        text << "!! INPUT FILE DOESN'T EXIST !!\n\n";
    // The duration field is read as a double and narrowed to float for formatTimeSpan.
    text << job.jobName << "\n"
         << "Channel configuration: " << job.getResultField (ResultField::channelConfiguration).toString()
         << "\nSample rate [Hz]: " << job.getResultField (ResultField::sampleRate).toString()
         << "\nDuration: " << formatTimeSpan ((float) (double) job.getResultField (ResultField::durationSec))
         << "\nAudio format: " << job.getResultField (ResultField::formatName).toString();
    // A job that ended without what its run asked for says why, as its report does.
    if (job.errorsOccured)
        text << "\n\nProcessing failed" << (job.failureReason.isNotEmpty() ? ": " + job.failureReason : juce::String());
    return text;
}

TableModelTexts::Footer TableModelTexts::footer (const FooterFacts& facts)
{
    Footer texts;
    texts.profile << "Profile: " << facts.profileName;
    if (facts.hasTarget)
        texts.profile << " [Ref: " << referenceNumber (facts.target) << facts.targetUnit << "]";

    const auto& stats = facts.statistics;
    // Elapsed time is rounded to whole seconds, and a non-finite value counts as zero. Both the
    // status line and the remaining time use this one value, so they agree: with an estimate of 90
    // s and 30.4 s elapsed, the footer shows 30 s elapsed and 60 s left.
    const float elapsed = std::isfinite (facts.elapsedSeconds) ? (float) std::round (facts.elapsedSeconds) : 0.0f;
    const juce::String sep ("      ");

    auto& s = texts.status;
    if (facts.filter.isNotEmpty())
        s << "List is filtered with '" << facts.filter << "'" << sep;
    if (facts.numSelectedRows > 0)
        s << juce::String (facts.numSelectedRows) << " Rows(s) selected" << sep;
    s << juce::String (stats.numDone) << " of " << juce::String (stats.numJobs) << " Item(s) processed";
    s << sep << "Total Audio Time: " << formatTimeSpan (stats.totalDurationInSec);
    s << sep << "Elapsed Time: " << formatTimeSpan (elapsed);
    s << sep << "Done in: ";

    // A negative estimate means none is known; outside a user-started run the time shows "-"
    // whatever the estimate is.
    if (facts.userRunActive && facts.runTimeEstimate >= 0.0f)
        texts.time = formatTimeSpan (facts.runTimeEstimate - elapsed);
    else
        texts.time = "-";
    return texts;
}
