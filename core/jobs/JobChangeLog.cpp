#include "core/jobs/JobChangeLog.h"

#include "core/jobs/Job.h"

#include <algorithm>

JobChangeLog::~JobChangeLog()
{
    const std::lock_guard<std::mutex> sl (mutex);
    for (auto* s = first; s != nullptr;)
    {
        auto* next = s->next;
        s->previous = s->next = nullptr;
        s->log.store (nullptr);
        s = next;
    }
    first = last = nullptr;
    numLinked = 0;
}

void JobChangeLog::attach (JobUpdateStamp& stamp, juce::int32 identifier, juce::uint64 serial)
{
    const std::lock_guard<std::mutex> sl (mutex);
    if (auto* other = stamp.log.load(); other == this)
        unlink (stamp);
    else
        jassert (other == nullptr); // one log per stamp
    stamp.logIdentifier = identifier;
    stamp.logSerial = serial;
    stamp.log.store (this);
    ++numLinked;
    linkAtEnd (stamp);
}

void JobChangeLog::detach (JobUpdateStamp& stamp)
{
    const std::lock_guard<std::mutex> sl (mutex);
    detachLocked (stamp);
    forgetOldDepartures();
}

void JobChangeLog::detach (const std::vector<JobUpdateStamp*>& stamps)
{
    const std::lock_guard<std::mutex> sl (mutex);
    for (auto* stamp : stamps)
        detachLocked (*stamp);
    forgetOldDepartures();
}

void JobChangeLog::detachLocked (JobUpdateStamp& stamp)
{
    if (stamp.log.load() != this)
        return;
    unlink (stamp);
    stamp.log.store (nullptr);
    --numLinked;
    departures.push_back ({ ++sequence, { stamp.logIdentifier, stamp.logSerial } });
}

void JobChangeLog::forgetOldDepartures()
{
    const size_t keep = std::max (numLinked, (size_t) 1024);
    while (departures.size() > keep)
    {
        forgottenDepartures = departures.front().sequence;
        departures.pop_front();
    }
}

void JobChangeLog::noteChange (JobUpdateStamp& stamp)
{
    const std::lock_guard<std::mutex> sl (mutex);
    // Detached between the stamp's look at its log and here: nothing to note.
    if (stamp.log.load() != this)
        return;
    unlink (stamp);
    linkAtEnd (stamp);
}

void JobChangeLog::unlink (JobUpdateStamp& stamp)
{
    (stamp.previous != nullptr ? stamp.previous->next : first) = stamp.next;
    (stamp.next != nullptr ? stamp.next->previous : last) = stamp.previous;
    stamp.previous = stamp.next = nullptr;
}

void JobChangeLog::linkAtEnd (JobUpdateStamp& stamp)
{
    stamp.logSequence = ++sequence;
    stamp.previous = last;
    stamp.next = nullptr;
    (last != nullptr ? last->next : first) = &stamp;
    last = &stamp;
}

juce::uint64 JobChangeLog::getSequence() const
{
    const std::lock_guard<std::mutex> sl (mutex);
    return sequence;
}

juce::uint64 JobChangeLog::collectChangesSince (juce::uint64 since, std::vector<Entry>& changed) const
{
    const std::lock_guard<std::mutex> sl (mutex);
    return collectLocked (since, changed);
}

juce::uint64 JobChangeLog::collectLocked (juce::uint64 since, std::vector<Entry>& changed) const
{
    const JobUpdateStamp* s = last;
    size_t n = 0;
    while (s != nullptr && s->logSequence > since)
    {
        s = s->previous;
        ++n;
    }
    changed.reserve (changed.size() + n);
    for (s = s != nullptr ? s->next : first; s != nullptr; s = s->next)
        changed.push_back ({ s->logIdentifier, s->logSerial });
    return sequence;
}

juce::uint64 JobChangeLog::collectChangesSince (juce::uint64 since, std::vector<Entry>& changed, std::vector<Entry>& departed,
                                                bool& departuresLost) const
{
    const std::lock_guard<std::mutex> sl (mutex);
    departuresLost = since < forgottenDepartures;
    auto d = std::upper_bound (departures.begin(), departures.end(), since,
                               [] (juce::uint64 s, const Departure& x) { return s < x.sequence; });
    for (; d != departures.end(); ++d)
        departed.push_back (d->entry);
    return collectLocked (since, changed);
}

bool JobChangeLog::hasMoreChangesSince (juce::uint64 since, size_t limit) const
{
    const std::lock_guard<std::mutex> sl (mutex);
    size_t n = 0;
    for (const JobUpdateStamp* s = last; s != nullptr && s->logSequence > since; s = s->previous)
        if (++n > limit)
            return true;
    return false;
}

size_t JobChangeLog::size() const
{
    const std::lock_guard<std::mutex> sl (mutex);
    return numLinked;
}
