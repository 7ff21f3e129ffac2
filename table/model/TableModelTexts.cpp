// The texts the table shows beside its cells: column headers, row tooltips, the footer line.
#include "table/model/TableModel.h"

#include "core/DSPSettings.h"
#include "core/ResultFields.h"
#include "core/TimeFormat.h"

namespace
{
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

juce::String TableModel::getColumnHeaderText (int column, bool withUnit) const
{
    auto text = columnTitle (column);
    if (! withUnit)
        return text;

    text << ";";
    switch (column)
    {
        case 3:
        case 4:
        case 5:
            text << (getBoolProperty (showFullScaleValues) ? getStringProperty (absoluteScaleUnit)
                                                           : getStringProperty (relativeScaleUnit));
            break;
        case 6: text << getStringProperty (relativeScaleUnit); break;
        case 7: text << "dBTP"; break;
        default: break;
    }
    return text;
}

juce::String TableModel::getCellTooltip (int rowNumber) const
{
    auto* row = getRow (rowNumber);
    if (row == nullptr || ! row->jobExists)
        return {};

    const auto& job = row->job;
    juce::String text;
    if (! job.inputAvailable)
        text << "!! INPUT FILE DOESN'T EXIST !!\n\n";
    text << job.jobName << "\n"
         << "Channel configuration: " << job.getResultField (ResultField::channelConfiguration).toString()
         << "\nSample rate [Hz]: " << job.getResultField (ResultField::sampleRate).toString()
         << "\nDuration: " << formatTimeSpan ((float) (double) job.getResultField (ResultField::durationSec))
         << "\nAudio format: " << job.getResultField (ResultField::formatName).toString();
    return text;
}

TableModel::FooterTexts TableModel::getFooterTexts()
{
    FooterTexts texts;

    double target = 0.0;
    juce::String unit, toleranceUnit;
    auto* profile = core.getDSPSettings().getCurrentProfile();
    texts.profile << "Profile: " << (profile != nullptr ? profile->name : juce::String());
    if (getTargetLoudness (target, unit, toleranceUnit))
        texts.profile << " [Ref: " << referenceNumber (target) << unit << "]";

    const auto stats = core.getJobStatistics();
    const int selected = getNumSelectedRows();
    const double elapsedSeconds = core.getElapsedProcessingTime();
    const float elapsed = std::isfinite (elapsedSeconds) ? (float) std::round (elapsedSeconds) : 0.0f;
    const juce::String sep ("      ");

    auto& s = texts.status;
    const auto filter = getStringProperty (filterText);
    if (filter.isNotEmpty())
        s << "List is filtered with '" << filter << "'" << sep;
    if (selected > 0)
        s << juce::String (selected) << " Rows(s) selected" << sep;
    s << juce::String (stats.numDone) << " of " << juce::String (stats.numJobs) << " Item(s) processed";
    s << sep << "Total Audio Time: " << formatTimeSpan (stats.totalDurationInSec);
    s << sep << "Elapsed Time: " << formatTimeSpan (elapsed);
    s << sep << "Done in: ";

    const float estimate = getRunTimeEstimate();
    if ((core.getRunFlags() & CoreView::userRunActive) != 0 && estimate >= 0.0f)
        texts.time = formatTimeSpan (estimate - elapsed);
    else
        texts.time = "-";
    return texts;
}
