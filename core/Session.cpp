#include "core/Session.h"

#include "core/ApplicationSettings.h"
#include "core/Core.h"
#include "core/DSPSettings.h"

#include <cstring>

#include <juce_data_structures/juce_data_structures.h>

#include <iostream>
#include <unordered_map>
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

// The stream's attributes in their stored order, for both writers of a job's element.
template <typename SetAttribute>
void putStreamInfo (const StreamInfo& info, SetAttribute&& set)
{
    set ("sampleRate", info.sampleRate);
    set ("maxBlockSize", info.maxBlockSize);
    set ("lengthInSamples", (double) info.lengthInSamples);
    set ("bitsPerSample", info.bitsPerSample);
    set ("wavMultiChannelMask", info.wavMultiChannelMask);
    set ("multiMonoStream", info.multiMonoStream ? 1 : 0);
    set ("formatName", info.formatName);
    if (info.metaData.size() > 0)
        set ("metaData", encodeMetaData (info.metaData));
}

void writeStreamInfo (const StreamInfo& info, juce::XmlElement& e)
{
    putStreamInfo (info, [&e] (const char* name, const auto& value) { e.setAttribute (name, value); });
}

/** The job's element text made directly, byte for byte as juce::XmlElement writes the element
    on one line: no element, attribute name or value object per job, which at a hundred
    thousand jobs costs seconds at quit. */
class JobText
{
public:
    explicit JobText (std::string& o)
        : out (o)
    {}

    void open (const char* tag) { out += '<'; out += tag; }
    void open (const std::string& tag) { out += '<'; out += tag; }
    void endEmpty() { out += "/>"; }
    void endOpening() { out += '>'; }
    void close (const char* tag) { out += "</"; out += tag; out += '>'; }
    void close (const std::string& tag) { out += "</"; out += tag; out += '>'; }
    void raw (const std::string& text) { out += text; }

    void attribute (const char* name, const juce::String& value)
    {
        out += ' ';
        out += name;
        out += "=\"";
        escaped (value);
        out += '"';
    }
    void attribute (const char* name, int value) { attribute (name, juce::String (value)); }
    void attribute (const char* name, double value)
    {
        out += ' ';
        out += name;
        out += "=\"";
        appendXmlDoubleText (out, value); // digits, signs, points and exponents only
        out += '"';
    }

private:
    // The framework's rule: these ASCII characters as they are, "&", quote, "<" and ">" as
    // named references, everything else (line ends and all beyond ASCII included) as "&#n;".
    static bool isPlain (juce::uint32 c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr && c != 0);
    }

    void escaped (const juce::String& text)
    {
        for (auto t = text.getCharPointer();;)
        {
            const auto c = (juce::uint32) t.getAndAdvance();
            if (c == 0)
                return;
            if (isPlain (c))
            {
                out += (char) c;
                continue;
            }
            switch (c)
            {
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                case '>': out += "&gt;"; break;
                case '<': out += "&lt;"; break;
                default:
                    out += "&#";
                    out += std::to_string ((int) c);
                    out += ';';
                    break;
            }
        }
    }

    std::string& out;
};

void appendLocations (const AudioFileLocationSet& set, JobText& t)
{
    t.open ("AudioFileLocationSet");
    t.attribute ("inputFile", set.inputFile);
    t.attribute ("outputFile", set.outputFile);
    t.attribute ("discriminators", set.discriminators.joinIntoString (";"));
    t.endEmpty();
}

void appendStreamInfo (const StreamInfo& info, JobText& t)
{
    t.open ("AudioStreamInfo");
    putStreamInfo (info, [&t] (const char* name, const auto& value) { t.attribute (name, value); });
    t.endEmpty();
}

void appendBill (const AnalyzeBill& bill, JobText& t)
{
    t.open ("AnalyzeBill");
    t.attribute ("creationDate", (double) bill.creationDate);
    if (bill.files.isEmpty())
    {
        t.endEmpty();
        return;
    }
    t.endOpening();
    for (auto& f : bill.files)
    {
        t.open ("FileInfo");
        t.attribute ("file", f.file);
        t.attribute ("modTime", (double) f.modTime);
        t.endEmpty();
    }
    t.close ("AnalyzeBill");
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
    ProfileTexts profiles;
    for (auto* job : jobs)
    {
        if (job == nullptr || job->isWatchfolderJob.load())
            continue;

        const auto name = "job" + juce::String ((int) elements.size());
        auto parts = createJobParts (*job);
        auto e = std::make_unique<juce::XmlElement> (*parts.head);
        e->setTagName (name);
        for (size_t i = parts.children.size(); i-- > 0;)
        {
            e->prependChildElement (parts.children[i].release());
            if (i == 2 && parts.profile != nullptr)
            {
                const auto& profile = profiles.get (parts.profile, name.toStdString());
                e->prependChildElement (profile.firstJob == name.toStdString() ? createProfileElement (*parts.profile).release()
                                                                               : createProfileReference (profile.firstJob).release());
            }
        }
        elements.push_back (std::move (e));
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

const ThreadedSessionStorer::ProfileTexts::Entry& ThreadedSessionStorer::ProfileTexts::get (
    const std::shared_ptr<const ProcessingProfile>& profile, const std::string& jobName)
{
    if (auto known = byCopy.find (profile.get()); known != byCopy.end())
        return entries[known->second.second];

    // Copies of the same values (made at different times) are told apart by their text only.
    auto text = createProfileElement (*profile)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    auto same = byText.find (text.toStdString());
    size_t index;
    if (same != byText.end())
    {
        index = same->second;
    }
    else
    {
        index = entries.size();
        entries.push_back ({ text.toStdString(), jobName });
        byText.emplace (text.toStdString(), index);
    }
    // The copy is kept, so that its address is never reused while the list is written.
    byCopy.emplace (profile.get(), std::make_pair (profile, index));
    return entries[index];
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

std::unique_ptr<juce::XmlElement> ThreadedSessionStorer::createProfileReference (const juce::String& firstJob)
{
    auto p = std::make_unique<juce::XmlElement> (DSPSettings::profileTag);
    p->setAttribute (profileSameAsAttribute, firstJob);
    return p;
}

void ThreadedSessionStorer::appendJobText (const Job& job, const std::string& name, ProfileTexts& profiles, std::string& out)
{
    JobText t (out);
    // The whole record under the job's lock, as createJobParts reads it.
    const juce::ScopedLock sl (job.lock);
    // A job still in process is stored as not processed (see createJobParts).
    const bool inProcess = job.inProcess.load();

    t.open (name);
    t.attribute ("jobState", inProcess ? (int) JobState::notProcessed : (int) job.jobState.load());
    t.attribute ("jobName", job.jobName);
    t.attribute ("errorsOccured", ! inProcess && job.errorsOccured.load() ? 1 : 0);
    if (! inProcess && job.failureReason.isNotEmpty())
        t.attribute ("failureReason", job.failureReason);
    t.attribute ("processingDurationInSec", inProcess ? 0.0 : (double) job.processingDurationInSec.load());
    t.attribute ("normalizeGain", inProcess ? 0.0 : (double) job.normalizeGain.load());
    t.attribute ("hasSuccessfullyBeenNormalized", ! inProcess && job.hasSuccessfullyBeenNormalized.load() ? 1 : 0);
    t.attribute ("limiterHasBeenUsed", ! inProcess && job.limiterHasBeenUsed.load() ? 1 : 0);
    t.endOpening();

    appendLocations (job.fileLocations, t);
    appendStreamInfo (job.streamInfo, t);
    if (job.profile != nullptr)
    {
        const auto& profile = profiles.get (job.profile, name);
        if (profile.firstJob == name)
            t.raw (profile.text);
        else
            t.raw ("<" + std::string (DSPSettings::profileTag) + " " + profileSameAsAttribute + "=\"" + profile.firstJob + "\"/>");
    }
    if (inProcess)
    {
        const ResultHolder none;
        none.appendXmlText (out, "InputResults");
        none.appendXmlText (out, "OutputResults");
    }
    else
    {
        job.inputResults.appendXmlText (out, "InputResults");
        job.outputResults.appendXmlText (out, "OutputResults");
        if (job.analyzeBill != nullptr)
            appendBill (*job.analyzeBill, t);
    }
    t.close (name);
}

ThreadedSessionStorer::TextCount ThreadedSessionStorer::writeJobsText (const juce::Array<Job*>& jobs, juce::OutputStream& out,
                                                                       juce::int64 maxBytes)
{
    ProfileTexts profiles;
    TextCount count;
    // Each job's text is made apart first: a job that would pass the limit is left out whole.
    std::string jobText;
    for (auto* job : jobs)
    {
        if (job == nullptr || job->isWatchfolderJob.load())
            continue;

        ++count.listed;
        if (count.stored < count.listed - 1)
            continue; // the list was cut: only counted

        jobText.clear();
        appendJobText (*job, "job" + std::to_string (count.stored), profiles, jobText);

        // A job left out is the last one looked at: no later job refers to its profile text.
        if (count.bytes + (juce::int64) jobText.size() > maxBytes)
            continue;
        out.write (jobText.data(), jobText.size());
        count.bytes += (juce::int64) jobText.size();
        ++count.stored;
    }
    return count;
}

void Session::expandProfileReferences (juce::XmlElement& sessionElement)
{
    std::unordered_map<std::string, const juce::XmlElement*> fullProfiles;
    for (auto* job : sessionElement.getChildIterator())
    {
        auto* profile = job->getChildByName (DSPSettings::profileTag);
        if (profile == nullptr)
            continue;
        if (! profile->hasAttribute (ThreadedSessionStorer::profileSameAsAttribute))
        {
            fullProfiles.emplace (job->getTagName().toStdString(), profile);
            continue;
        }
        // Only a job written earlier in full is referred to; anything else stays as it is.
        auto full = fullProfiles.find (profile->getStringAttribute (ThreadedSessionStorer::profileSameAsAttribute).toStdString());
        if (full == fullProfiles.end())
            continue;
        job->replaceChildElement (profile, new juce::XmlElement (*full->second));
    }
}

void Session::writeContentText (juce::OutputStream& out)
{
    if (core == nullptr)
        return;

    // The settings reader reads back at most so much of the list; a longer list keeps its
    // first jobs and never costs the other settings.
    const auto count = ThreadedSessionStorer::writeJobsText (core->getJobsSnapshot(), out, ApplicationSettings::maxStreamedContentBytes);
    if (count.stored < count.listed)
        std::cerr << "kelvane: the job list is too large to be stored whole; the first " << count.stored << " of its "
                  << count.listed << " jobs were stored." << std::endl;
}
