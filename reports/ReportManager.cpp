#include "reports/ReportManager.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputNameRegistry.h"
#include "core/jobs/ResultFields.h"
#include "reports/FileReport.h"
#include "reports/SummaryReport.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <optional>

namespace
{
/** True when the file starts with our report header line: only such a file may be replaced. */
bool isOurReport (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const juce::String expected = juce::String (FileReport::headerLine) + "\n";
    const auto numBytes = (int) expected.getNumBytesAsUTF8();
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    juce::HeapBlock<char> head ((size_t) numBytes);
    return in.read (head.get(), numBytes) == numBytes
        && std::memcmp (head.get(), expected.toRawUTF8(), (size_t) numBytes) == 0;
}

juce::File fileFromAttribute (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    return juce::File::isAbsolutePath (text) ? juce::File (text)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

/** What follows the last "/" of a stored path: a group path keeps its "~". */
juce::String storedFileName (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}
} // namespace

//==============================================================================
ReportManager::ReportManager()
    : InternalStateModul (modulName)
    , clock ([] { return juce::Time::getCurrentTime(); })
{
}

ReportManager::ReportManager (JobAccess access)
    : ReportManager()
{
    jobAccess = std::move (access);
}

ReportManager::~ReportManager() = default;

void ReportManager::setJobAccess (JobAccess access)
{
    jobAccess = std::move (access);
}

void ReportManager::setClockForTesting (std::function<juce::Time()> c)
{
    clock = std::move (c);
}

juce::Time ReportManager::now() const
{
    return clock ? clock() : juce::Time::getCurrentTime();
}

//==============================================================================
juce::File ReportManager::getDefaultReportFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("kelvane").getChildFile ("Reports");
}

void ReportManager::restoreState (const juce::XmlElement& element)
{
    const auto defaultFolder = getDefaultReportFolder();
    // A stored folder that no longer exists falls back to the default. Looked at here, as the
    // settings are read at start, so that storing the state never asks the disk.
    const auto folder = [&element, &defaultFolder] (const char* key) {
        if (! element.hasAttribute (key))
            return defaultFolder;
        const auto f = fileFromAttribute (element.getStringAttribute (key));
        return f.getFullPathName().isEmpty() || f.exists() ? f : defaultFolder;
    };

    const juce::ScopedLock sl (settingsLock);
    settings.reportPerFileCollectionPath = folder (Keys::reportPerFileCollectionPath);
    settings.summaryReportPath = folder (Keys::summaryReportPath);
    settings.createReportPerFile = element.getBoolAttribute (Keys::createReportPerFile, false);
    settings.createSummaryReport = element.getBoolAttribute (Keys::createSummaryReport, false);
    settings.useReportPerFileCollectionPath = element.getBoolAttribute (Keys::useReportPerFileCollectionPath, false);
}

void ReportManager::saveState (juce::XmlElement& element)
{
    const auto s = copySettings();
    const auto folder = [&element] (const char* key, const juce::File& f) {
        if (f.getFullPathName().isNotEmpty())
            element.setAttribute (key, f.getFullPathName());
    };
    folder (Keys::reportPerFileCollectionPath, s.reportPerFileCollectionPath);
    folder (Keys::summaryReportPath, s.summaryReportPath);
    element.setAttribute (Keys::createReportPerFile, s.createReportPerFile ? 1 : 0);
    element.setAttribute (Keys::createSummaryReport, s.createSummaryReport ? 1 : 0);
    element.setAttribute (Keys::useReportPerFileCollectionPath, s.useReportPerFileCollectionPath ? 1 : 0);
}

ReportManager::Settings ReportManager::copySettings() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings;
}

bool ReportManager::getCreateReportPerFile() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings.createReportPerFile;
}
void ReportManager::setCreateReportPerFile (bool v)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (settingsLock);
    settings.createReportPerFile = v;
}
bool ReportManager::getUseReportPerFileCollectionPath() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings.useReportPerFileCollectionPath;
}
void ReportManager::setUseReportPerFileCollectionPath (bool v)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (settingsLock);
    settings.useReportPerFileCollectionPath = v;
}
bool ReportManager::getCreateSummaryReport() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings.createSummaryReport;
}
void ReportManager::setCreateSummaryReport (bool v)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (settingsLock);
    settings.createSummaryReport = v;
}
juce::File ReportManager::getReportPerFileCollectionPath() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings.reportPerFileCollectionPath;
}
void ReportManager::setReportPerFileCollectionPath (const juce::File& f)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (settingsLock);
    settings.reportPerFileCollectionPath = f;
}
juce::File ReportManager::getSummaryReportPath() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings.summaryReportPath;
}
void ReportManager::setSummaryReportPath (const juce::File& f)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (settingsLock);
    settings.summaryReportPath = f;
}

//==============================================================================
juce::File ReportManager::getWatchFolderReportFile (const juce::File& file, bool compliant)
{
    const auto base = IOProvider::getEffectiveWatchfolderOutputDir();
    if (compliant)
        return base.getChildFile (file.getFileNameWithoutExtension() + "_Compliant" + file.getFileExtension());
    return base.getChildFile ("non_compliant").getChildFile (file.getFileName());
}

juce::File ReportManager::getReportBasePath (const JobView& job, bool scanSide) const
{
    return computeReportBasePath (job, scanSide, copySettings());
}

juce::File ReportManager::computeReportBasePath (const JobView& job, bool scanSide, const Settings& s) const
{
    juce::File p;
    if (s.useReportPerFileCollectionPath)
    {
        // An unset folder would resolve to the root of the file system.
        if (s.reportPerFileCollectionPath.getFullPathName().isEmpty())
            return {};
        const auto fileName = storedFileName (job.inputFile);
        p = scanSide ? s.reportPerFileCollectionPath.getChildFile (fileName)
                     : s.reportPerFileCollectionPath.getChildFile ("Compliant").getChildFile (fileName);
    }
    else
    {
        const auto& path = scanSide ? job.inputFile : job.outputFile;
        if (path.isEmpty())
            return {};
        p = scanSide ? getGroupBaseFile (path, false) : juce::File (path);
    }

    if (job.isWatchfolderJob)
    {
        const auto inputCompliant = job.getResultField (ResultField::inputCompliant);
        const bool compliant = scanSide ? ! inputCompliant.isVoid() && (int) inputCompliant != 0
                                        : job.hasSuccessfullyBeenNormalized;
        p = getWatchFolderReportFile (p, compliant);
    }
    return p;
}

ReportResult ReportManager::writeFileReport (const JobSnapshot& snapshot, bool scanSide)
{
    const auto& job = snapshot.view;
    const int state = job.jobState;
    // A failed job's input-side report says why it failed, with whatever was measured.
    if (scanSide && (state & JobState::scanned) == 0 && ! job.errorsOccured)
        return ReportResult::failed (notAnalyzedMessage);
    if (! scanSide && (state & JobState::normalised) == 0)
        return ReportResult::failed (notNormalizedMessage);

    const auto s = copySettings();
    const auto base = computeReportBasePath (job, scanSide, s);
    if (base.getFullPathName().isEmpty())
        return ReportResult::failed (noPlaceMessage);

    // The path itself when it is free or holds one of our reports, else its first free
    // " (n)": neither a file of the user's that happens to have the report's name (notes
    // next to the audio, say) nor the report of another job of the list (song.flac and
    // song.mp3 of one folder) is replaced. In the watch folder's output folder a report is
    // named as an output is: a watch-folder job leaves the list as soon as it is done, so a
    // later delivery under the same name (whose output gets " (n)") would otherwise replace
    // the report of the one before; only the job's own earlier report is replaced there.
    juce::String whyNot;
    const auto target = claimReportFile ({ job.identifier.get(), job.addedTime, job.serial }, base.withFileExtension ("txt"),
                                         isOurReport, &whyNot, job.isWatchfolderJob);
    if (! target.has_value())
        return ReportResult::failed (whyNot.isNotEmpty() ? whyNot : juce::String (writeFailureMessage));

    // The folder's own failure is the cause: the file's open would only say that no folder
    // is there.
    if (const auto made = createFolderWithParents (target->getParentDirectory()); made.failed())
        return ReportResult::failed (made.getErrorMessage());

    // Written under a hidden temporary name beside the report and renamed into place, so the
    // report path never holds a half-written file.
    juce::String openError;
    const auto temp = FileReport::writeTemporarySibling (
        *target, [&] (juce::OutputStream& out) {
            return FileReport::writeReportBody (out, snapshot, scanSide, now()) && out.writeByte (0);
        },
        openError);
    if (openError.isNotEmpty())
        return ReportResult::failed (openError);

    if (temp == juce::File())
        return ReportResult::failed (writeFailureMessage);
    if (std::rename (temp.getFullPathName().toRawUTF8(), target->getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        return ReportResult::failed (writeFailureMessage);
    }

    return ReportResult::written (*target);
}

JobReportResults ReportManager::writeReportsForJob (const JobSnapshot& job)
{
    JobReportResults results;
    results.scanReport = writeFileReport (job, true);
    // A failed job has no output to report on; its input-side report says why.
    if (job.view.normalise && ! job.view.errorsOccured)
        results.outputReport = writeFileReport (job, false);
    return results;
}

//==============================================================================
ReportResult ReportManager::writeSummaryReport (juce::Array<JobIdentifier> jobIds, bool scanRun)
{
    // Copies of the jobs: the summary is written without holding any job.
    std::vector<JobSnapshot> jobs;
    if (jobAccess.getJob)
        for (auto id : jobIds)
            if (auto job = jobAccess.getJob (id))
                jobs.push_back (std::move (*job));

    return SummaryReport::write (copySettings().summaryReportPath, jobs, scanRun, jobAccess.copyCurrentProfile, now());
}

//==============================================================================
juce::String ReportManager::writeReportBody (const JobSnapshot& job, bool scanSide) const
{
    return FileReport::createReportBody (job, scanSide, now());
}
