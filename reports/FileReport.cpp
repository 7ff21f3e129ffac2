/*
 * Writes plain-text loudness reports for one side of a job, either the scan side (inputs) or the
 * normalising side (outputs). A report has a header, file lists, audio properties, a compliance
 * verdict, a profile section, loudness and true-peak measurements, per-channel peaks and a table
 * of overshoots. Every line passes through writeLine, and columns are built with padToColumn, so
 * labels and values line up at fixed widths. writeReportBody streams a report and returns whether
 * every write succeeded, and createReportBody captures the same text in memory.
 * writeTemporarySibling writes a body into a hidden, uniquely named file beside the target and
 * keeps that file only if it is complete.
 */
#include "reports/FileReport.h"

#include "KelvaneVersion.h"
#include "core/files/FileModTime.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/CopyNames.h"
#include "core/jobs/JobView.h"
#include "core/jobs/ResultFields.h"
#include "core/TimeFormat.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

namespace
{
// Indent for lines that belong under the line before them, such as the profile values, the limiter
// line and the per-channel peaks.
const juce::String sixBlanks ("      ");

/** Fixed-point text in the C locale, rounded as the standard streams round. */
juce::String fixed (double value, int decimals)
{
    // The classic locale keeps the decimal point a dot whatever the global locale is, and
    // std::fixed with setprecision sets the digits after the point: fixed (-23.456, 1) gives
    // "-23.5".
    std::ostringstream o;
    o.imbue (std::locale::classic());
    o << std::fixed << std::setprecision (decimals) << value;
    return juce::String (o.str());
}

juce::String minusInfinity()
{
    return juce::String ("-") + juce::String::charToString ((juce::juce_wchar) 0x221E);
}

/** The result-field keys of one side. */
struct SideKeys
{
    // The keys of one measurement side, in the same order as the two initialisers below;
    // writeReportBody uses inputKeys for the scan side and outputKeys otherwise.
    int compliant, truePeak, truePeakOk, integrated, integratedOk, momentary, momentaryOk,
        shortTerm, shortTermOk, loudnessRange, loudnessRangeOk, overshoots;
};

constexpr SideKeys inputKeys { 1012, 1013, 1014, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024 };
constexpr SideKeys outputKeys { 1025, 1026, 1027, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1038 };

// Readers of the result fields; an absent field gives the stated default.
const juce::var* fieldPointer (const ResultFieldSet& fields, int key)
{
    return fields.getVarPointer (ResultField::id (key));
}

// Reads the field through juce::var's double conversion and then narrows it to float.
float number (const ResultFieldSet& fields, int key)
{
    auto* v = fieldPointer (fields, key);
    return v != nullptr ? (float) (double) *v : 0.0f;
}

int integer (const ResultFieldSet& fields, int key)
{
    auto* v = fieldPointer (fields, key);
    return v != nullptr ? (int) *v : 0;
}

// The fallback matters: writeReportBody passes true for the per-measurement checks, so an absent
// check prints no warning mark, and false for compliance, so an absent verdict reads as NOT
// compliant.
bool boolean (const ResultFieldSet& fields, int key, bool fallback)
{
    auto* v = fieldPointer (fields, key);
    return v != nullptr ? (bool) *v : fallback;
}

juce::String text (const ResultFieldSet& fields, int key)
{
    auto* v = fieldPointer (fields, key);
    return v != nullptr ? v->toString() : juce::String();
}

juce::String propertyLine (const juce::String& label, const juce::String& value)
{
    return FileReport::padToColumn (label, FileReport::labelWidth, FileReport::left, 0) + " : " + value;
}

// A failing measurement gets "!!!" in the mark column and a passing one gets blanks of the same
// width, so every label starts in the same column.
juce::String measurementLine (bool withinProfile, const juce::String& label, const juce::String& value)
{
    const auto mark = FileReport::padToColumn (withinProfile ? "" : "!!!", FileReport::markWidth, FileReport::left, 0);
    return mark + propertyLine (label, value);
}

float levelDb (float linear)
{
    return (float) (20.0 * std::log10 ((double) linear)); // 0 gives minus infinity
}

// An empty list gives an empty path.
juce::String folderOfFirst (const juce::Array<juce::File>& files)
{
    return files.isEmpty() ? juce::String() : files.getReference (0).getParentDirectory().getFullPathName();
}

/** The millisecond of an overshoot: its whole sample position over the rate, truncated. */
juce::int64 overshootMs (double pos, float sampleRate)
{
    // This check also catches a NaN rate, which compares false; a rate field that is absent reads
    // as 0 and lands here too.
    if (! (sampleRate > 0.0f))
        return 0;
    // Example: pos 48000.7 at 48000 Hz floors to 48000 samples, which gives 1000 ms.
    const double ms = std::floor (pos) / (double) sampleRate * 1000.0;
    // A negative or NaN time gives 0, and the cap before the cast keeps the value inside
    // juce::int64.
    if (! (ms >= 0.0))
        return 0;
    return (juce::int64) juce::jmin (ms, 9.0e15);
}

/** The overshoot table: rows in time order across the channels, one row per cursor step. */
bool writeOvershootTable (juce::OutputStream& stream, const ResultHolder& record, float sampleRate)
{
    // A negative channel count in the record is treated as no channels.
    const int numChannels = juce::jmax (0, record.numChannels);

    juce::String header = FileReport::padToColumn ("Time", FileReport::timeWidth, FileReport::centred, FileReport::timeGap);
    for (int c = 0; c < numChannels; ++c)
        header << FileReport::padToColumn ("Channel #" + juce::String (c), FileReport::channelWidth, FileReport::right, FileReport::channelGap);
    if (! FileReport::writeLine (stream, header))
        return false;

    // Channels that the record has no list for keep a null entry, and they show a dash in every
    // row.
    std::vector<const juce::OwnedArray<ResultHolder::Overshoot>*> lists ((size_t) numChannels, nullptr);
    for (int c = 0; c < numChannels && c < record.overShotsPerChannel.size(); ++c)
        lists[(size_t) c] = record.overShotsPerChannel[c];

    std::vector<int> cursors ((size_t) numChannels, 0);
    std::vector<juce::int64> times ((size_t) numChannels, 0);
    const auto dash = FileReport::padToColumn ("-", FileReport::channelWidth, FileReport::centred, FileReport::channelGap);

    // Merges the channels: each pass takes the earliest time among the channels' next entries,
    // writes one row, and advances only the channels whose entry has that time. Example: channel 0
    // at 1000 and 2000 ms with channel 1 at 1000 ms gives a row at 1000 with both values, then a
    // row at 2000 with a dash for channel 1.
    for (;;)
    {
        bool any = false;
        juce::int64 earliest = 0;
        for (size_t c = 0; c < lists.size(); ++c)
        {
            auto* list = lists[c];
            if (list == nullptr || cursors[c] >= list->size())
                continue;
            auto* o = list->getUnchecked (cursors[c]);
            // A null entry counts as time 0 here and as level 0 below; formatLevel shows level 0
            // as minus infinity.
            times[c] = o != nullptr ? overshootMs (o->pos, sampleRate) : 0;
            if (! any || times[c] < earliest)
                earliest = times[c];
            any = true;
        }
        // The loop ends only here, once every channel's list is used up, or earlier on a failed
        // write.
        if (! any)
        {
            // Records beyond the kept maximum are counted, not listed.
            const auto notListed = record.getNumOverShotsNotKept();
            return notListed <= 0
                || FileReport::writeLine (stream, FileReport::padToColumn ("...", FileReport::timeWidth, FileReport::centred, FileReport::timeGap) + juce::String (notListed) + " more overshoots not listed");
        }

        juce::String row = FileReport::padToColumn (FileReport::formatOvershootTime (earliest), FileReport::timeWidth,
                                                    FileReport::centred, FileReport::timeGap);
        for (size_t c = 0; c < lists.size(); ++c)
        {
            auto* list = lists[c];
            // times[c] is valid only while the cursor is in range, so the cursor check also rules
            // out the stale time of an exhausted channel.
            if (list != nullptr && cursors[c] < list->size() && times[c] == earliest)
            {
                auto* o = list->getUnchecked (cursors[c]++);
                const float val = o != nullptr ? o->val : 0.0f;
                row << FileReport::padToColumn (FileReport::formatLevel (true, "dBTP", levelDb (val), 0.0f),
                                                FileReport::channelWidth, FileReport::right, FileReport::channelGap);
            }
            else
            {
                row << dash;
            }
        }
        if (! FileReport::writeLine (stream, row))
            return false;
    }
}
} // namespace

// Carriage returns are stripped, so each line ends in a single line feed. Empty text skips the
// text write, and the line feed is written even after a failed text write. The result is false if
// either write failed.
bool FileReport::writeLine (juce::OutputStream& stream, const juce::String& lineText)
{
    const auto cleaned = lineText.containsChar ('\r') ? lineText.removeCharacters ("\r") : lineText;
    const auto numBytes = cleaned.getNumBytesAsUTF8();
    bool ok = numBytes == 0 || stream.write (cleaned.toRawUTF8(), numBytes);
    ok = stream.write ("\n", 1) && ok;
    return ok;
}

juce::String FileReport::padToColumn (const juce::String& s, int width, int alignment, int gap)
{
    // Text longer than the width is not cut; it only loses its fill, which pushes the later
    // columns to the right.
    const int fill = juce::jmax (0, width - s.length());
    const auto blanks = [] (int n) { return juce::String::repeatedString (" ", juce::jmax (0, n)); };

    switch (alignment)
    {
        case right: return blanks (fill) + s + blanks (gap);
        // An odd fill puts the extra blank on the right: "Time" in width 9 gets two blanks before
        // it and three after. Any other alignment value falls to the left-aligned default.
        case centred: return blanks (fill / 2) + s + blanks (fill - fill / 2) + blanks (gap);
        default: return s + blanks (fill) + blanks (gap);
    }
}

juce::String FileReport::formatLevel (bool absolute, const juce::String& unit, float value, float reference)
{
    const float x = absolute ? value : value - reference;
    // Levels below -160 print as minus infinity, which also covers the minus infinity that levelDb
    // gives for 0. Other levels get one decimal: -24.0 against reference -23.0, shown relative,
    // gives "-1.0 LU".
    return (x < -160.0f ? minusInfinity() : fixed ((double) x, 1)) + " " + unit;
}

juce::String FileReport::formatZeroPadded (int value, int width)
{
    // Numbers with more digits than the width are not cut.
    return juce::String (value).paddedLeft ('0', width);
}

juce::String FileReport::formatOvershootTime (juce::int64 ms)
{
    // Example: 125034 ms gives 2 minutes, 5 seconds and 34 ms, shown as "002 m 05 s 034 ms:".
    const auto minutes = ms / 60000;
    const auto seconds = (ms / 1000) % 60;
    const auto millis = ms % 1000;
    // Minutes beyond the int range would need a recording of over four thousand years.
    return formatZeroPadded ((int) juce::jmin<juce::int64> (minutes, std::numeric_limits<int>::max()), 3) + " m "
        + formatZeroPadded ((int) seconds, 2) + " s " + formatZeroPadded ((int) millis, 3) + " ms:";
}

juce::String FileReport::getApplicationVersion()
{
    return KELVANE_VERSION_STRING;
}

juce::String FileReport::writeReportHeader (juce::Time now)
{
    // Built in memory and returned with a trailing line feed, so passing the result to writeLine
    // leaves a blank line after it.
    juce::MemoryOutputStream m;
    writeLine (m, headerLine);
    writeLine (m, versionPrefix + getApplicationVersion());
    writeLine (m, {});
    // Date and time with seconds, on the 12-hour clock, as juce::Time formats them.
    writeLine (m, "Report has been created on: " + now.toString (true, true, true, false));
    return m.toUTF8();
}

juce::String FileReport::writeProfileSection (const ProcessingProfile* profile, bool scanSide)
{
    juce::MemoryOutputStream m;
    writeLine (m, "profile: " + (profile != nullptr ? profile->name : juce::String()));
    writeLine (m, {});
    // Without a profile, the section holds only the name line, with an empty name, followed by a
    // blank line.
    if (profile == nullptr)
        return m.toUTF8();

    const auto valueText = [] (const ProcessingValue& v, int decimals) {
        return padToColumn (fixed ((double) v.getValue().value, decimals) + " " + v.getValue().unit,
                            profileValueWidth, right, 0);
    };

    // The integrated loudness line appears whenever the profile has that value, whatever its
    // switches are set to, and it adds the tolerance with two decimals.
    if (auto* il = profile->findValue ("Integrated Loudness"))
    {
        const auto& tol = il->getTolerance();
        writeLine (m, sixBlanks + padToColumn ("Integrated Loudness", profileLabelWidth, left, 0) + " : " + valueText (*il, 1) + " / " + juce::String::charToString ((juce::juce_wchar) 0x00B1) + fixed ((double) tol.value, 2) + " " + tol.unit);
    }

    struct Limit
    {
        const char* name;
        int decimals;
    };
    // The limits in report order, each with its number of decimals. A limit appears only when the
    // profile has it and it is active for the side being reported.
    const Limit limits[] = { { "Max. True Peak", 2 }, { "Max. Momentary", 1 }, { "Max. Short-Term", 1 }, { "Max. Loudness Range", 1 } };
    for (auto& limit : limits)
    {
        auto* v = profile->findValue (limit.name);
        if (v == nullptr || ! (scanSide ? v->isActivOnScanning() : v->isActivOnNormalizing()))
            continue;
        writeLine (m, sixBlanks + padToColumn (limit.name, profileLabelWidth, left, 0) + " : " + valueText (*v, limit.decimals));
    }
    return m.toUTF8();
}

juce::String FileReport::formatFixed (double value, int decimals)
{
    return fixed (value, decimals);
}

juce::File FileReport::makeTemporarySibling (const juce::File& target)
{
    for (;;)
    {
        // Only as much of the report's name as leaves room for the marks around it: the
        // hidden name must fit the file system's limit even when the report's name fills it.
        // The token says which process wrote it (core/files/FolderTemporaryFiles.h).
        const auto suffix = FolderTemporaryFiles::reportMark + FolderTemporaryFiles::newToken();
        // One byte is kept for the leading dot that hides the file.
        const auto room = maxFileNameBytes - 1 - (int) suffix.getNumBytesAsUTF8();
        auto temp = target.getSiblingFile ("." + leadingBytesOfName (target.getFileName(), room) + suffix);
        // Each attempt draws a new token, so the loop ends only once a name is free.
        if (! temp.exists())
            return temp;
    }
}

juce::File FileReport::writeTemporarySibling (const juce::File& target,
                                              const std::function<bool (juce::OutputStream&)>& writeBody,
                                              juce::String& openError)
{
    // What reports of ended processes left here goes first (not on the message thread).
    FolderTemporaryFiles::sweepOnce (target.getParentDirectory());
    const auto temp = makeTemporarySibling (target);
    bool ok = true;
    juce::int64 written = 0;
    {
        // The inner scope closes the stream before the file's size is read below.
        juce::FileOutputStream out (temp, 16384);
        // An empty File with openError set means the file could not be opened. An empty File with
        // openError untouched means writing failed and the partial file was removed.
        if (out.failedToOpen())
        {
            openError = out.getStatus().getErrorMessage();
            return {};
        }

        ok = writeBody (out);
        out.flush();
        // A failed body, a failed flush and a stream error each make the write count as failed.
        ok = ok && out.getStatus().wasOk();
        written = out.getPosition();
    }
    FileModTime::beforeAccess (temp.getFullPathName()); // its size is looked at next

    // A file whose size on disk differs from the number of bytes written is treated as incomplete
    // and deleted.
    if (! ok || temp.getSize() != written)
    {
        temp.deleteFile();
        return {};
    }
    return temp;
}

bool FileReport::writeFileLines (juce::OutputStream& stream, const juce::Array<juce::File>& files,
                                 const juce::String& singleLabel, const juce::String& indexedLabel)
{
    // With no file or one file, the plain label is written, followed by the name if there is one.
    // With several files, indexed lines are written, such as "file (0): a.wav" and "file (1):
    // b.wav".
    if (files.size() <= 1)
        return writeLine (stream, singleLabel + (files.isEmpty() ? juce::String() : files.getReference (0).getFileName()));

    bool ok = true;
    for (int i = 0; i < files.size(); ++i)
        ok = writeLine (stream, indexedLabel + " (" + juce::String (i) + "): " + files.getReference (i).getFileName()) && ok;
    return ok;
}

bool FileReport::writeReportBody (juce::OutputStream& stream, const JobSnapshot& snapshot, bool scanSide, juce::Time now)
{
    const auto& job = snapshot.view;
    const auto& f = job.resultFields;
    const auto& keys = scanSide ? inputKeys : outputKeys;
    // A side with no held results reads as this empty record: the per-channel peaks show minus
    // infinity and no overshoot rows are written.
    static const ResultHolder nothingMeasured;
    const auto* held = (scanSide ? snapshot.inputResults : snapshot.outputResults).get();
    const auto& record = held != nullptr ? *held : nothingMeasured;

    bool ok = true;
    // Each line is written even after an earlier failure; ok stays false from the first failure
    // on.
    const auto line = [&stream, &ok] (const juce::String& s) { ok = writeLine (stream, s) && ok; };

    const auto& inputFiles = job.inputFiles;

    // The header already ends in a line feed, so this line leaves a blank line after it, and the
    // next line adds another.
    line (writeReportHeader (now));
    line ({});

    if (scanSide)
    {
        ok = writeFileLines (stream, inputFiles, "file: ", "file") && ok;
        line ("path: " + folderOfFirst (inputFiles));
    }
    else
    {
        // The output side lists the written files first, then the input files they came from.
        const auto& outputFiles = job.outputFiles;
        ok = writeFileLines (stream, outputFiles, "file: ", "file") && ok;
        line ("path: " + folderOfFirst (outputFiles));
        line ({});
        line ("* corresponding input file(s) *");
        ok = writeFileLines (stream, inputFiles, "file: ", "file") && ok;
        line ("path: " + folderOfFirst (inputFiles));
    }
    line ({});

    line (propertyLine ("audio duration", formatTimeSpan (number (f, 1004)) + " [hh:mm:ss]"));
    line (propertyLine ("sample rate", juce::String (number (f, 1006)) + " [Hz]"));
    line (propertyLine ("number of channels", juce::String (integer (f, 1007))));
    line (propertyLine ("channel configuration", text (f, 1008)));
    line (propertyLine ("audio format", text (f, 1010)));
    line ({});

    if (job.errorsOccured)
    {
        line ("Processing failed" + (job.failureReason.isNotEmpty() ? ": " + job.failureReason : juce::String()));
        line ({});
    }
    if (job.inputNote.isNotEmpty())
    {
        line (job.inputNote);
        line ({});
    }

    line (juce::String ("File is ") + (boolean (f, keys.compliant, false) ? "" : "NOT ") + "compliant to the \""
          + text (f, 1041) + "\" profile");
    if (! scanSide)
        line (sixBlanks + propertyLine ("Limiter has been used", boolean (f, 1039, false) ? "YES" : "NO"));
    line ({});
    line ({});

    line ("****** PROFILE INFORMATION ******");
    line (writeProfileSection (snapshot.profile.get(), scanSide));
    line ("*********************************");
    line ({});

    const float target = number (f, 1037);
    // Loudness values are shown relative to the number read into target and as absolute levels:
    // integrated -24.0 with target -23.0 gives "-1.0 LU / -24.0 LUFS".
    const auto relativeAndAbsolute = [target] (float v) { return formatLevel (false, "LU", v, target) + " / " + formatLevel (true, "LUFS", v, 0.0f); };

    line ("*** LOUDNESS MEASUREMENT ***");
    line ({});
    line (measurementLine (boolean (f, keys.integratedOk, true), "Integrated Loudness", relativeAndAbsolute (number (f, keys.integrated))));
    line (measurementLine (boolean (f, keys.shortTermOk, true), "Short Term Loudness", relativeAndAbsolute (number (f, keys.shortTerm))));
    line (measurementLine (boolean (f, keys.momentaryOk, true), "Momentary Loudness", relativeAndAbsolute (number (f, keys.momentary))));
    // Loudness Range is shown once, in LU, against a reference of 0, so the line prints the
    // measured number itself.
    line (measurementLine (boolean (f, keys.loudnessRangeOk, true), "Loudness Range",
                           formatLevel (false, "LU", number (f, keys.loudnessRange), 0.0f)));
    line ({});

    const float overshoots = number (f, keys.overshoots);
    line ("*** TRUE PEAK MEASUREMENT ***");
    line ({});
    line (measurementLine (boolean (f, keys.truePeakOk, true), "Max True Peak", formatLevel (true, "dBTP", number (f, keys.truePeak), 0.0f)));
    // The overshoot count is read as a float and printed with six decimals.
    line (sixBlanks + propertyLine ("Number of True Peak Errors", fixed ((double) overshoots, 6)));
    line ({});

    // The channel count comes from the job, not from the record; channels past the end of the
    // record's list read as 0, which prints as minus infinity.
    const int numChannels = job.getNumChannels();
    for (int c = 0; c < numChannels; ++c)
    {
        const float peak = c < record.maxTruePeakPerChannel.size() ? record.maxTruePeakPerChannel.getReference (c).val : 0.0f;
        line (sixBlanks + propertyLine ("Max. True Peak at Channel " + juce::String (c), formatLevel (true, "dBTP", levelDb (peak), 0.0f)));
    }

    // The table is written only when every earlier line succeeded and at least one overshoot was
    // counted.
    if (ok && overshoots >= 1.0f)
    {
        line ({});
        ok = ok && writeOvershootTable (stream, record, number (f, 1006));
    }
    return ok;
}

juce::String FileReport::createReportBody (const JobSnapshot& job, bool scanSide, juce::Time now)
{
    juce::MemoryOutputStream m;
    // The success flag is not used here; only the collected text is returned.
    writeReportBody (m, job, scanSide, now);
    return m.toUTF8();
}
