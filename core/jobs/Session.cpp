#include "core/jobs/Session.h"

#include "core/settings/ApplicationSettings.h"
#include "core/jobs/JobList.h"
#include "core/settings/DSPSettings.h"

#include <cstring>

#include <juce_data_structures/juce_data_structures.h>

#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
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

/** The text of each distinct profile copy and the first stored job that holds it. */
class ProfileTexts
{
public:
    struct Entry
    {
        std::string text; // as UTF-8
        std::string firstJob;
    };

    /** The entry of the copy; a copy not met before, with a text not met before, is written
        in full by jobName. */
    const Entry& get (const std::shared_ptr<const ProcessingProfile>& profile, const std::string& jobName);

private:
    std::deque<Entry> entries;
    std::unordered_map<std::string, size_t> byText;
    std::unordered_map<const ProcessingProfile*, std::pair<std::shared_ptr<const ProcessingProfile>, size_t>> byCopy;
};

std::unique_ptr<juce::XmlElement> createProfileElement (const ProcessingProfile& profile)
{
    // A job's profile is its own copy, never a built-in one, whatever it was copied from.
    auto p = std::make_unique<juce::XmlElement> (DSPSettings::profileTag);
    DSPSettings::writeProfileToXml (profile, *p);
    p->setAttribute ("isStandardProfile", "0");
    p->setAttribute ("isRemovable", "1");
    return p;
}

const ProfileTexts::Entry& ProfileTexts::get (const std::shared_ptr<const ProcessingProfile>& profile, const std::string& jobName)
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

/** The one description of a job's stored record: its element named `name`, with its
    attributes and children in their stored order. A writer turns it into elements
    (ElementWriter) or into their text (TextWriter), so both give the same record. With
    `profiles`, a profile copy already written by an earlier job is written as a reference to
    that job; without, every job writes its copy in full. */
template <typename Writer>
void writeJobRecord (const Job& job, const std::string& name, ProfileTexts* profiles, Writer& w)
{
    // The whole record under the job's lock: a worker still running writes its groups of
    // fields under the same lock, so none of them is caught half-changed.
    const juce::ScopedLock sl (job.lock);

    // A job still in process when the list is stored belongs to a thread that outlived the
    // quit's wait (stuck in the file system): it is stored as not processed, with nothing of
    // what that thread had begun, like a job that was never started.
    const bool inProcess = job.inProcess.load();

    w.open (name.c_str());
    w.attribute ("jobState", inProcess ? (int) JobState::notProcessed : (int) job.jobState.load());
    w.attribute ("jobName", job.jobName);
    w.attribute ("errorsOccured", ! inProcess && job.errorsOccured.load() ? 1 : 0);
    if (! inProcess && job.failureReason.isNotEmpty())
        w.attribute ("failureReason", job.failureReason);
    w.attribute ("processingDurationInSec", inProcess ? 0.0 : (double) job.processingDurationInSec.load());
    w.attribute ("normalizeGain", inProcess ? 0.0 : (double) job.normalizeGain.load());
    w.attribute ("hasSuccessfullyBeenNormalized", ! inProcess && job.hasSuccessfullyBeenNormalized.load() ? 1 : 0);
    w.attribute ("limiterHasBeenUsed", ! inProcess && job.limiterHasBeenUsed.load() ? 1 : 0);

    const auto& locations = job.fileLocations;
    w.open ("AudioFileLocationSet");
    w.attribute ("inputFile", locations.inputFile);
    w.attribute ("outputFile", locations.outputFile);
    w.attribute ("discriminators", locations.discriminators.joinIntoString (";"));
    w.close();

    const auto& info = job.streamInfo;
    w.open ("AudioStreamInfo");
    w.attribute ("sampleRate", info.sampleRate);
    w.attribute ("maxBlockSize", info.maxBlockSize);
    w.attribute ("lengthInSamples", (double) info.lengthInSamples);
    w.attribute ("bitsPerSample", info.bitsPerSample);
    w.attribute ("wavMultiChannelMask", info.wavMultiChannelMask);
    w.attribute ("multiMonoStream", info.multiMonoStream ? 1 : 0);
    w.attribute ("formatName", info.formatName);
    if (info.metaData.size() > 0)
        w.attribute ("metaData", encodeMetaData (info.metaData));
    w.close();

    // The profile copy is never changed once a job holds it.
    if (job.profile != nullptr)
    {
        const auto* entry = profiles != nullptr ? &profiles->get (job.profile, name) : nullptr;
        if (entry == nullptr || entry->firstJob == name)
        {
            w.profileCopy (*job.profile, entry);
        }
        else
        {
            w.open (DSPSettings::profileTag);
            w.attribute (ThreadedSessionStorer::profileSameAsAttribute, juce::String (entry->firstJob));
            w.close();
        }
    }

    const ResultHolder none;
    w.results ("InputResults", inProcess ? none : job.inputResults);
    w.results ("OutputResults", inProcess ? none : job.outputResults);

    if (! inProcess && job.analyzeBill != nullptr)
    {
        w.open ("AnalyzeBill");
        w.attribute ("creationDate", (double) job.analyzeBill->creationDate);
        for (auto& f : job.analyzeBill->files)
        {
            w.open ("FileInfo");
            w.attribute ("file", f.file);
            w.attribute ("modTime", (double) f.modTime);
            w.close();
        }
        w.close();
    }
    w.close();
}

/** Makes the record's element. */
class ElementWriter
{
public:
    void open (const char* tag)
    {
        if (openElements.empty())
        {
            element = std::make_unique<juce::XmlElement> (tag);
            openElements.push_back (element.get());
            return;
        }
        openElements.push_back (openElements.back()->createNewChildElement (tag));
    }
    void close() { openElements.pop_back(); }

    void attribute (const char* name, const juce::String& value) { openElements.back()->setAttribute (name, value); }
    void attribute (const char* name, int value) { openElements.back()->setAttribute (name, value); }
    void attribute (const char* name, double value) { openElements.back()->setAttribute (name, value); }

    void profileCopy (const ProcessingProfile& profile, const ProfileTexts::Entry*)
    {
        openElements.back()->addChildElement (createProfileElement (profile).release());
    }
    void results (const char* tag, const ResultHolder& holder) { holder.writeToXml (*openElements.back()->createNewChildElement (tag)); }

    std::unique_ptr<juce::XmlElement> take() { return std::move (element); }

private:
    std::unique_ptr<juce::XmlElement> element;
    std::vector<juce::XmlElement*> openElements;
};

/** Writes the record's element as text, byte for byte as juce::XmlElement writes it on one
    line: no element, attribute name or value object per job, which at a hundred thousand
    jobs costs seconds at quit. */
class TextWriter
{
public:
    explicit TextWriter (std::string& o)
        : out (o)
    {}

    void open (const char* tag)
    {
        endStartTag();
        out += '<';
        out += tag;
        openElements.push_back ({ tag, true });
    }
    void close()
    {
        // An element without children ends its start tag, as the framework writes it.
        if (openElements.back().startTagOpen)
            out += "/>";
        else
        {
            out += "</";
            out += openElements.back().tag;
            out += '>';
        }
        openElements.pop_back();
    }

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

    void profileCopy (const ProcessingProfile&, const ProfileTexts::Entry* entry)
    {
        endStartTag();
        out += entry->text;
    }
    void results (const char* tag, const ResultHolder& holder)
    {
        endStartTag();
        holder.appendXmlText (out, tag);
    }

private:
    struct OpenElement
    {
        const char* tag; // outlives the record: a literal or the caller's name
        bool startTagOpen;
    };

    void endStartTag()
    {
        if (! openElements.empty() && openElements.back().startTagOpen)
        {
            out += '>';
            openElements.back().startTagOpen = false;
        }
    }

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
    std::vector<OpenElement> openElements;
};
} // namespace

//==============================================================================
Session::Session (JobList* jobs)
    : InternalStateModul (modulName)
    , jobList (jobs)
{
}

Session::~Session() = default;

void Session::restoreState (const juce::XmlElement&)
{
}

void Session::saveState (juce::XmlElement& element)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ThreadedSessionStorer storer (jobList, element);
    storer.run();
}

//==============================================================================
ThreadedSessionStorer::ThreadedSessionStorer (JobList* jobs, juce::XmlElement& element)
    : jobList (jobs)
    , sessionElement (element)
{
}

void ThreadedSessionStorer::run()
{
    if (jobList == nullptr)
        return;

    writeJobs (jobList->getJobsSnapshot(), sessionElement);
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

        ElementWriter writer;
        writeJobRecord (*job, "job" + std::to_string (elements.size()), &profiles, writer);
        elements.push_back (writer.take());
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

std::unique_ptr<juce::XmlElement> ThreadedSessionStorer::createJobElement (const Job& job, const juce::String& elementName)
{
    ElementWriter writer;
    writeJobRecord (job, elementName.toStdString(), nullptr, writer);
    return writer.take();
}

ThreadedSessionStorer::TextCount ThreadedSessionStorer::writeJobsText (const juce::Array<Job*>& jobs, juce::OutputStream& out,
                                                                       juce::int64 maxBytes)
{
    ProfileTexts profiles;
    TextCount count;
    // Each job's text is made apart first: a job that would pass the limit is left out whole.
    std::string jobText;
    TextWriter writer (jobText);
    for (auto* job : jobs)
    {
        if (job == nullptr || job->isWatchfolderJob.load())
            continue;

        ++count.listed;
        if (count.stored < count.listed - 1)
            continue; // the list was cut: only counted

        jobText.clear();
        writeJobRecord (*job, "job" + std::to_string (count.stored), &profiles, writer);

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
    if (jobList == nullptr)
        return;

    // The settings reader reads back at most so much of the list; a longer list keeps its
    // first jobs and never costs the other settings.
    const auto count = ThreadedSessionStorer::writeJobsText (jobList->getJobsSnapshot(), out, ApplicationSettings::maxStreamedContentBytes);
    if (count.stored < count.listed)
        std::cerr << "kelvane: the job list is too large to be stored whole; the first " << count.stored << " of its "
                  << count.listed << " jobs were stored." << std::endl;
}
