#pragma once
// The text of a per-file report and the text helpers that the summary report shares:
// line writer, column padding, level and time formats, header and profile section.
//
// Texts are UTF-8, every line ends in one "\n" and carriage returns are dropped. Columns
// are counted in characters (code points); a text longer than its column stays whole.
#include <juce_core/juce_core.h>

#include <functional>

struct JobSnapshot;
struct ProcessingProfile;

class FileReport
{
public:
    static constexpr const char* headerLine = "******* kelvane Report ******";
    static constexpr const char* versionPrefix = "kelvane Version: ";

    // Column widths.
    static constexpr int markWidth = 6;
    static constexpr int labelWidth = 27;
    static constexpr int profileLabelWidth = 20;
    static constexpr int profileValueWidth = 12;
    static constexpr int timeWidth = 18; // the length of "000 m 00 s 000 ms:"
    static constexpr int timeGap = 3;
    static constexpr int channelWidth = 12;
    static constexpr int channelGap = 2;

    enum Alignment
    {
        left = 0,
        centred = 1,
        right = 2
    };

    /** Appends the text without carriage returns, then "\n". False when the stream failed. */
    static bool writeLine (juce::OutputStream& stream, const juce::String& text);

    /** Fills the text with blanks to `width` characters (left, centred: the smaller half
        first, or right), then adds `gap` blanks. */
    static juce::String padToColumn (const juce::String& text, int width, int alignment, int gap);

    /** value (absolute) or value - reference with one decimal ("-0.0" for -0.04), "-∞"
        below -160, then a blank and the unit. */
    static juce::String formatLevel (bool absolute, const juce::String& unit, float value, float reference);

    /** Fixed-point text with `decimals` decimals in the C locale, whatever the user's locale. */
    static juce::String formatFixed (double value, int decimals);

    /** Decimal text padded with "0" on the left to `width` characters. */
    static juce::String formatZeroPadded (int value, int width);

    /** "001 m 23 s 250 ms:" for 83250 ms. */
    static juce::String formatOvershootTime (juce::int64 ms);

    /** The application's version text. */
    static juce::String getApplicationVersion();

    /** The four header lines, stamped with `now` ("11 Dec 2026 3:39:47pm"). */
    static juce::String writeReportHeader (juce::Time now);

    /** "profile: " + name, an empty line and the targets active for this side. A null
        profile gives the name line and the empty line only. */
    static juce::String writeProfileSection (const ProcessingProfile* profile, bool scanSide);

    /** Streams the report text of one side of a measured (or failed) job into the stream,
        without the terminating zero byte. False when a write failed. */
    static bool writeReportBody (juce::OutputStream& stream, const JobSnapshot& job, bool scanSide, juce::Time now);

    /** The same text as one string (for small reports and tests). */
    static juce::String createReportBody (const JobSnapshot& job, bool scanSide, juce::Time now);

    /** A hidden, not yet existing file beside the target, for writing it under a temporary
        name first (a stream opened on an existing file would append to it): "." + the
        target's name, cut to fit the file-name limit, + ".kelvTemp" + this process's token
        (core/files/FolderTemporaryFiles.h). */
    static juce::File makeTemporarySibling (const juce::File& target);

    /** Streams `writeBody` into a new temporary sibling of `target` and checks that all of
        it reached the disk (a short write on a full disk is not always reported by the
        stream). What reports of ended processes left in the folder is removed first (once
        per folder; not on the message thread). Returns the finished temporary file for the
        caller to move into place; on a
        failure none is left, the result is a null File and `openError` holds the stream's
        message if the file could not be opened. */
    static juce::File writeTemporarySibling (const juce::File& target,
                                             const std::function<bool (juce::OutputStream&)>& writeBody,
                                             juce::String& openError);

    /** The report's file lists: one file "file: name", several "file (i): name". */
    static bool writeFileLines (juce::OutputStream& stream, const juce::Array<juce::File>& files,
                                const juce::String& singleLabel, const juce::String& indexedLabel);
};
