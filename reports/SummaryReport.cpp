/*
 * Writes the summary report of a run. `write` sorts the jobs into compliant and not compliant with
 * `isCompliant` and builds a head from the report header, the compliant count and a profile
 * section. It streams the head and one `writeSummaryEntry` block per job, as UTF-16 little-endian
 * with a byte order mark, into a temporary sibling of a name stamped by `getSummaryFile`. It then
 * publishes that file without replacing anything already at the name. The profile is taken from
 * the first job that carries one, else from `currentProfile`.
 */
#include "reports/SummaryReport.h"

#include "core/jobs/JobView.h"
#include "core/jobs/ResultFields.h"
#include "reports/FileReport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace
{
// Only the first file's folder is given, even when the files lie in several folders; an empty list
// gives an empty string.
juce::String folderOfFirst (const juce::Array<juce::File>& files)
{
    return files.isEmpty() ? juce::String() : files.getReference (0).getParentDirectory().getFullPathName();
}

/** Encodes text as UTF-16 little-endian into the stream through a small buffer. Characters
    beyond the basic plane become surrogate pairs, so no file name is garbled. */
class Utf16Writer
{
public:
    explicit Utf16Writer (juce::OutputStream& s)
        : stream (s)
    {}
    // The outcome of this flush is lost, so a caller that needs it calls `flush` itself before the
    // writer goes out of scope.
    ~Utf16Writer() { flush(); }

    void writeByteOrderMark() { put (0xFEFF); }

    void write (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (juce::uint32) p.getAndAdvance();
            // Carriage returns are dropped, as `FileReport::writeLine` does for UTF-8 text.
            if (c == '\r')
                continue;
            // Example: U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low
            // unit of 0xDC00 + 0x200 = 0xDE00.
            if (c >= 0x10000 && c <= 0x10FFFF)
            {
                const auto v = c - 0x10000;
                put ((juce::uint16) (0xD800 + (v >> 10)));
                put ((juce::uint16) (0xDC00 + (v & 0x3FF)));
            }
            else
            {
                put ((juce::uint16) c);
            }
        }
    }

    bool flush()
    {
        if (used > 0)
            ok = stream.write (buffer, used) && ok;
        used = 0;
        return ok;
    }

    bool isOk() const noexcept { return ok; }

private:
    void put (juce::uint16 unit)
    {
        // The buffer flushes only when the next two bytes would not fit, so a full 8192-byte
        // buffer is written in one call.
        if (used + 2 > sizeof (buffer))
            flush();
        // Low byte first: little-endian.
        buffer[used++] = (char) (unit & 0xff);
        buffer[used++] = (char) (unit >> 8);
    }

    juce::OutputStream& stream;
    char buffer[8192];
    size_t used = 0;
    bool ok = true;
};

// Routes text through `writeLine`, so it loses its carriage returns and gains exactly one trailing
// "\n". A multi-line text such as the header keeps its inner newlines.
juce::String withLine (const juce::String& s)
{
    juce::MemoryOutputStream m;
    FileReport::writeLine (m, s);
    return m.toUTF8();
}

/** Moves the finished temporary file to the target without ever replacing a file there. */
juce::String publishWithoutReplacing (const juce::File& temp, const juce::File& target)
{
    const auto from = temp.getFullPathName().toRawUTF8();
    const auto to = target.getFullPathName().toRawUTF8();

    // `link` creates the target name only if it is free and fails with EEXIST otherwise, so an
    // existing file is never replaced. On success the temporary name is removed and the data stays
    // under the target.
    if (::link (from, to) == 0)
    {
        temp.deleteFile();
        return {};
    }
    if (errno == EEXIST)
        return SummaryReport::fileExistsMessage;

    // A file system without hard links: check, then rename (the gap is tiny).
    if (target.exists())
        return SummaryReport::fileExistsMessage;
    if (std::rename (from, to) != 0)
        return SummaryReport::writeFailureMessage;
    return {};
}
} // namespace

// A job with errors or one that was aborted is never compliant. Neither is a job that has not
// reached the state of this run's kind. A missing compliance field counts as compliant.
bool SummaryReport::isCompliant (const JobView& job, bool scanRun)
{
    const int state = job.jobState;
    if (job.errorsOccured || (state & JobState::aborted) != 0)
        return false;
    if ((state & (scanRun ? JobState::scanned : JobState::normalised)) == 0)
        return false;

    const auto field = job.getResultField (scanRun ? ResultField::inputCompliant : ResultField::outputCompliant);
    return field.isVoid() || (bool) field;
}

juce::String SummaryReport::writeSummaryEntry (const JobView& job, bool scanRun)
{
    juce::MemoryOutputStream m;

    const auto& inputs = job.inputFiles;
    const auto& listed = scanRun ? inputs : job.outputFiles;
    FileReport::writeFileLines (m, listed, "file: ", "file");
    FileReport::writeLine (m, "path: " + folderOfFirst (listed));

    double seconds = 0.0;
    if (const auto v = job.getResultField (ResultField::processingDurationSec); ! v.isVoid())
        seconds = (double) v;
    // The duration is rounded to whole milliseconds. Example: 1.23456 s gives trunc(1234.56 + 0.5)
    // = 1235, printed as "1.235000 s". A non-finite value prints as 0.
    const double ms = std::trunc (seconds * 1000.0 + 0.5);
    FileReport::writeLine (m, "processing time: " + FileReport::formatFixed (std::isfinite (ms) ? ms / 1000.0 : 0.0, 6) + " s");

    if (! scanRun)
    {
        // No input or one input gives a single lowercase line, with an empty name when there is no
        // input. Several inputs give capitalised lines numbered from 0.
        if (inputs.size() <= 1)
            FileReport::writeLine (m, "corresponding input file: " + (inputs.isEmpty() ? juce::String() : inputs.getReference (0).getFileName()));
        else
            for (int i = 0; i < inputs.size(); ++i)
                FileReport::writeLine (m, "Corresponding Input File (" + juce::String (i) + "): " + inputs.getReference (i).getFileName());
        FileReport::writeLine (m, "corresponding input file path: " + folderOfFirst (inputs));
    }
    FileReport::writeLine (m, {});
    return m.toUTF8();
}

juce::File SummaryReport::getSummaryFile (const juce::File& folder, bool scanRun, juce::Time now)
{
    // The stamp is day, month, four-digit year, "_", hours, minutes and seconds. Two summaries of
    // one kind in the same second get the same name, and the second one fails as existing.
    const auto name = juce::File::createLegalFileName ((scanRun ? scanPrefix : normalizePrefix) + now.formatted ("%d%m%Y_%H%M%S"));
    return folder.getChildFile (name).withFileExtension ("txt");
}

ReportResult SummaryReport::write (const juce::File& folder, const std::vector<JobSnapshot>& jobs, bool scanRun,
                                   const std::function<std::unique_ptr<ProcessingProfile>()>& currentProfile,
                                   juce::Time now)
{
    // No jobs means failure with an empty message.
    if (jobs.empty())
        return ReportResult::failed ({});

    // An unset folder would otherwise resolve to the root of the file system.
    if (folder.getFullPathName().isEmpty())
        return ReportResult::failed (noFolderMessage);

    const auto file = getSummaryFile (folder, scanRun, now);
    // This is an early check only; the binding one is made when the file is published.
    if (file.exists())
        return ReportResult::failed (fileExistsMessage);

    if (const auto created = file.getParentDirectory().createDirectory(); created.failed())
        return ReportResult::failed (created.getErrorMessage());

    juce::Array<const JobView*> compliant, notCompliant;
    // These pointers refer into `jobs`, which outlives the writing lambda below.
    for (auto& job : jobs)
        (isCompliant (job.view, scanRun) ? compliant : notCompliant).add (&job.view);

    juce::String profileSection;
    bool haveProfile = false;
    for (auto& job : jobs)
    {
        if (job.profile != nullptr)
        {
            profileSection = FileReport::writeProfileSection (job.profile.get(), scanRun);
            haveProfile = true;
            break;
        }
    }
    if (! haveProfile)
    {
        auto current = currentProfile ? currentProfile() : nullptr;
        profileSection = current != nullptr ? FileReport::writeProfileSection (current.get(), scanRun) : juce::String();
    }

    juce::String head;
    head << withLine (FileReport::writeReportHeader (now)) << withLine ({})
         << withLine ("****** SUMMARY *****")
         << withLine (juce::String (compliant.size()) + " of " + juce::String ((int) jobs.size()) + " file(s) are COMPLIANT")
         << withLine ("********************") << withLine ({})
         << withLine ("****** Profile INFORMATION ******")
         << withLine (profileSection)
         << withLine ("*********************************") << withLine ({});

    juce::String openError;
    const auto temp = FileReport::writeTemporarySibling (
        file, [&] (juce::OutputStream& out) {
            Utf16Writer writer (out);
            writer.writeByteOrderMark();
            writer.write (head);

            // Numbering restarts at 1 in each list. Writing a list stops at the first failed
            // write.
            const auto writeEntries = [&writer] (const juce::Array<const JobView*>& list, bool scan) {
                int k = 0;
                for (auto* job : list)
                {
                    writer.write (withLine (juce::String (++k) + ") " + writeSummaryEntry (*job, scan)));
                    writer.write (withLine ({}));
                    if (! writer.isOk())
                        return;
                }
            };

            writer.write (withLine ("*** COMPLIANT FILES ***"));
            writeEntries (compliant, scanRun);
            writer.write (withLine ({}));
            writer.write (withLine ("*** NOT COMPLIANT FILES ***"));
            writeEntries (notCompliant, scanRun);
            // Returning the flush result makes `writeTemporarySibling` drop the temporary file
            // when any write failed.
            return writer.flush();
        },
        openError);
    if (openError.isNotEmpty())
        return ReportResult::failed (openError);
    if (temp == juce::File())
        return ReportResult::failed (writeFailureMessage);

    const auto problem = publishWithoutReplacing (temp, file);
    if (problem.isNotEmpty())
    {
        // On failure the temporary file is still present, because `publishWithoutReplacing`
        // removes it only after a successful link.
        temp.deleteFile();
        return ReportResult::failed (problem);
    }
    return ReportResult::written (file);
}
