#include "core/Session.h"

#include "core/Core.h"
#include "core/DSPSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace
{
/** The stream's metadata pairs as a "metaData" tree, serialised and base64-encoded. */
juce::String encodeMetaData (const juce::StringPairArray& pairs)
{
    juce::ValueTree tree ("metaData");
    const auto& keys = pairs.getAllKeys();
    const auto& values = pairs.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].isNotEmpty()) // a tree property needs a name
            tree.setProperty (juce::Identifier (keys[i]), values[i], nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock().toBase64Encoding();
}

void writeLocations (const AudioFileLocationSet& set, juce::XmlElement& e)
{
    e.setAttribute ("inputFile", set.inputFile);
    e.setAttribute ("outputFile", set.outputFile);
    e.setAttribute ("discriminators", set.discriminators.joinIntoString (";"));
}

void writeStreamInfo (const StreamInfo& info, juce::XmlElement& e)
{
    e.setAttribute ("sampleRate", info.sampleRate);
    e.setAttribute ("maxBlockSize", info.maxBlockSize);
    e.setAttribute ("lengthInSamples", (double) info.lengthInSamples);
    e.setAttribute ("bitsPerSample", info.bitsPerSample);
    e.setAttribute ("wavMultiChannelMask", info.wavMultiChannelMask);
    e.setAttribute ("multiMonoStream", info.multiMonoStream ? 1 : 0);
    e.setAttribute ("formatName", info.formatName);
    if (info.metaData.size() > 0)
        e.setAttribute ("metaData", encodeMetaData (info.metaData));
}

void writeBill (const AnalyzeBill& bill, juce::XmlElement& e)
{
    e.setAttribute ("creationDate", (double) bill.creationDate);
    for (auto& f : bill.files)
    {
        auto* info = e.createNewChildElement ("FileInfo");
        info->setAttribute ("file", f.file);
        info->setAttribute ("modTime", (double) f.modTime);
    }
}
} // namespace

//==============================================================================
Session::Session (Core* c)
    : InternalStateModul (modulName)
    , core (c)
{
}

Session::~Session() = default;

void Session::restoreState (const juce::XmlElement&)
{
}

void Session::saveState (juce::XmlElement& element)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ThreadedSessionStorer storer (core, element);
    storer.run();
}

//==============================================================================
ThreadedSessionStorer::ThreadedSessionStorer (Core* c, juce::XmlElement& element)
    : core (c)
    , sessionElement (element)
{
}

void ThreadedSessionStorer::run()
{
    if (core == nullptr)
        return;

    writeJobs (core->getJobsSnapshot(), sessionElement);
}

void ThreadedSessionStorer::writeJobs (const juce::Array<Job*>& jobs, juce::XmlElement& sessionElement)
{
    // Appending walks the child list each time: the elements are put in front, last first.
    std::vector<std::unique_ptr<juce::XmlElement>> elements;
    for (auto* job : jobs)
    {
        if (job == nullptr || job->isWatchfolderJob.load())
            continue;

        elements.push_back (createJobElement (*job, "job" + juce::String ((int) elements.size())));
    }

    if (sessionElement.getNumChildElements() == 0)
    {
        for (auto e = elements.rbegin(); e != elements.rend(); ++e)
            sessionElement.prependChildElement (e->release());
        return;
    }
    for (auto& e : elements)
        sessionElement.addChildElement (e.release());
}

ThreadedSessionStorer::JobParts ThreadedSessionStorer::createJobParts (const Job& job)
{
    JobParts parts;
    auto& e = parts.head;
    e = std::make_unique<juce::XmlElement> ("job");

    // The whole record under the job's lock: a worker still running writes its groups of
    // fields under the same lock, so none of them is caught half-changed.
    const juce::ScopedLock sl (job.lock);

    // A job still in process when the list is stored belongs to a thread that outlived the
    // quit's wait (stuck in the file system): it is stored as not processed, with nothing of
    // what that thread had begun, like a job that was never started.
    if (job.inProcess.load())
    {
        e->setAttribute ("jobState", JobState::notProcessed);
        e->setAttribute ("jobName", job.jobName);
        e->setAttribute ("errorsOccured", 0);
        e->setAttribute ("processingDurationInSec", 0.0);
        e->setAttribute ("normalizeGain", 0.0);
        e->setAttribute ("hasSuccessfullyBeenNormalized", 0);
        e->setAttribute ("limiterHasBeenUsed", 0);
        auto child = [&parts] (const char* tag) -> juce::XmlElement& {
            parts.children.push_back (std::make_unique<juce::XmlElement> (tag));
            return *parts.children.back();
        };
        writeLocations (job.fileLocations, child ("AudioFileLocationSet"));
        writeStreamInfo (job.streamInfo, child ("AudioStreamInfo"));
        parts.profile = job.profile;
        ResultHolder().writeToXml (child ("InputResults"));
        ResultHolder().writeToXml (child ("OutputResults"));
        return parts;
    }

    e->setAttribute ("jobState", job.jobState.load());
    e->setAttribute ("jobName", job.jobName);
    e->setAttribute ("errorsOccured", job.errorsOccured.load() ? 1 : 0);
    if (job.failureReason.isNotEmpty())
        e->setAttribute ("failureReason", job.failureReason);
    e->setAttribute ("processingDurationInSec", (double) job.processingDurationInSec.load());
    e->setAttribute ("normalizeGain", (double) job.normalizeGain.load());
    e->setAttribute ("hasSuccessfullyBeenNormalized", job.hasSuccessfullyBeenNormalized.load() ? 1 : 0);
    e->setAttribute ("limiterHasBeenUsed", job.limiterHasBeenUsed.load() ? 1 : 0);

    auto child = [&parts] (const char* tag) -> juce::XmlElement& {
        parts.children.push_back (std::make_unique<juce::XmlElement> (tag));
        return *parts.children.back();
    };
    writeLocations (job.fileLocations, child ("AudioFileLocationSet"));
    writeStreamInfo (job.streamInfo, child ("AudioStreamInfo"));
    // The profile copy is never changed once a job holds it: its element can be made later.
    parts.profile = job.profile;
    job.inputResults.writeToXml (child ("InputResults"));
    job.outputResults.writeToXml (child ("OutputResults"));
    if (job.analyzeBill != nullptr)
        writeBill (*job.analyzeBill, child ("AnalyzeBill"));
    return parts;
}

std::unique_ptr<juce::XmlElement> ThreadedSessionStorer::createProfileElement (const ProcessingProfile& profile)
{
    // A job's profile is its own copy, never a built-in one, whatever it was copied from.
    auto p = std::make_unique<juce::XmlElement> (DSPSettings::profileTag);
    DSPSettings::writeProfileToXml (profile, *p);
    p->setAttribute ("isStandardProfile", "0");
    p->setAttribute ("isRemovable", "1");
    return p;
}

std::unique_ptr<juce::XmlElement> ThreadedSessionStorer::createJobElement (const Job& job, const juce::String& elementName)
{
    auto parts = createJobParts (job);
    auto e = std::make_unique<juce::XmlElement> (*parts.head);
    e->setTagName (elementName);
    // Put in front, last first: appending walks the child list each time.
    for (size_t i = parts.children.size(); i-- > 0;)
    {
        e->prependChildElement (parts.children[i].release());
        if (i == 2 && parts.profile != nullptr)
            e->prependChildElement (createProfileElement (*parts.profile).release());
    }
    return e;
}

void ThreadedSessionStorer::writeJobsText (const juce::Array<Job*>& jobs, juce::OutputStream& out)
{
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    // The text of each profile copy, made once; the copies are kept so that no address is reused.
    std::vector<std::pair<std::shared_ptr<const ProcessingProfile>, juce::String>> profileTexts;
    auto profileText = [&] (const std::shared_ptr<const ProcessingProfile>& profile) -> const juce::String& {
        for (auto& p : profileTexts)
            if (p.first == profile)
                return p.second;
        profileTexts.emplace_back (profile, createProfileElement (*profile)->toString (format));
        return profileTexts.back().second;
    };

    int index = 0;
    for (auto* job : jobs)
    {
        if (job == nullptr || job->isWatchfolderJob.load())
            continue;

        const auto parts = createJobParts (*job);
        const auto name = "job" + juce::String (index++);
        // "<job" + attributes + "/>": the attributes as the framework escapes them.
        const auto head = parts.head->toString (format);
        jassert (head.startsWith ("<job") && head.endsWith ("/>"));
        out << "<" << name << head.substring (4, head.length() - 2) << ">";
        for (size_t i = 0; i < parts.children.size(); ++i)
        {
            if (i == 2 && parts.profile != nullptr)
                out << profileText (parts.profile);
            parts.children[i]->writeTo (out, format);
        }
        out << "</" << name << ">";
    }
}

void Session::writeContentText (juce::OutputStream& out)
{
    if (core != nullptr)
        ThreadedSessionStorer::writeJobsText (core->getJobsSnapshot(), out);
}
