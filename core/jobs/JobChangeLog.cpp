#include "core/jobs/JobChangeLog.h"

#include "core/jobs/Job.h"

#include <algorithm>
#include <array>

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
    // A piece per hold: the stamps of a removal of the whole list must not keep every writer
    // (and the window's next look) waiting.
    for (size_t done = 0; done < stamps.size();)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        const auto end = std::min (stamps.size(), done + piece);
        for (; done < end; ++done)
            detachLocked (*stamps[done]);
        forgetOldDepartures();
    }
}

void JobChangeLog::detachEverything()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        forgottenDepartures = ++sequence;
        departures.clear();
    }
    for (bool more = true; more;)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        for (int i = 0; i < 1024 && first != nullptr; ++i)
        {
            auto* stamp = first;
            unlink (*stamp);
            stamp->log.store (nullptr);
            --numLinked;
        }
        more = first != nullptr;
    }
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
    // At most two per departure noted since the last call: numLinked falls by one with each.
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

void JobChangeLog::unlink (JobUpdateStamp& stamp) const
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

bool JobChangeLog::walkBack (JobUpdateStamp& cursor, juce::uint64 since, Entry* copied, size_t& numCopied) const
{
    numCopied = 0;
    while (numCopied < piece)
    {
        auto* before = cursor.previous;
        if (before == nullptr)
            return true;
        // Stamps lie in the order of their sequence, other readers' cursors among them.
        if (! before->logCursor)
        {
            if (before->logSequence <= since)
                return true;
            copied[numCopied++] = { before->logIdentifier, before->logSerial };
        }
        // The cursor steps back over it.
        unlink (cursor);
        cursor.previous = before->previous;
        cursor.next = before;
        (before->previous != nullptr ? before->previous->next : first) = &cursor;
        before->previous = &cursor;
    }
    return false;
}

juce::uint64 JobChangeLog::collectChanges (juce::uint64 since, std::vector<Entry>& newestFirst) const
{
    // The cursor starts at the end and walks back: everything before it changed at or before
    // the end read now, and a stamp that changes meanwhile moves to the end, after it.
    JobUpdateStamp cursor;
    cursor.logCursor = true;
    std::array<Entry, piece> copied;
    size_t numCopied = 0;
    juce::uint64 end = 0;
    bool done = false;
    {
        const std::lock_guard<std::mutex> sl (mutex);
        end = sequence;
        cursor.previous = last;
        (last != nullptr ? last->next : first) = &cursor;
        last = &cursor;
        done = walkBack (cursor, since, copied.data(), numCopied);
        if (done)
            unlink (cursor);
    }
    // Whatever happens outside the mutex (an allocation that fails), the cursor leaves the list
    // before it goes out of scope.
    struct Unlinker
    {
        const JobChangeLog& log;
        JobUpdateStamp& linked;
        bool& unlinked;
        ~Unlinker()
        {
            if (unlinked)
                return;
            const std::lock_guard<std::mutex> sl (log.mutex);
            log.unlink (linked);
        }
    } unlinker { *this, cursor, done };
    newestFirst.insert (newestFirst.end(), copied.begin(), copied.begin() + (std::ptrdiff_t) numCopied);
    while (! done)
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);
            done = walkBack (cursor, since, copied.data(), numCopied);
            if (done)
                unlink (cursor);
        }
        newestFirst.insert (newestFirst.end(), copied.begin(), copied.begin() + (std::ptrdiff_t) numCopied);
    }
    return end;
}

juce::uint64 JobChangeLog::collectChangesSince (juce::uint64 since, std::vector<Entry>& changed) const
{
    std::vector<Entry> newestFirst;
    const auto end = collectChanges (since, newestFirst);
    changed.insert (changed.end(), newestFirst.rbegin(), newestFirst.rend());
    return end;
}

juce::uint64 JobChangeLog::collectChangesSince (juce::uint64 since, std::vector<Entry>& changed, std::vector<Entry>& departed,
                                                bool& departuresLost) const
{
    std::vector<Entry> newestFirst;
    const auto end = collectChanges (since, newestFirst);

    // The departures up to the same end, a piece per hold: those forgotten meanwhile are lost.
    departuresLost = false;
    std::array<Entry, piece> copied;
    for (auto from = since;;)
    {
        size_t numCopied = 0;
        {
            const std::lock_guard<std::mutex> sl (mutex);
            departuresLost = departuresLost || from < forgottenDepartures;
            auto d = std::upper_bound (departures.begin(), departures.end(), from,
                                       [] (juce::uint64 s, const Departure& x) { return s < x.sequence; });
            for (; d != departures.end() && d->sequence <= end && numCopied < piece; ++d)
            {
                copied[numCopied++] = d->entry;
                from = d->sequence;
            }
        }
        departed.insert (departed.end(), copied.begin(), copied.begin() + (std::ptrdiff_t) numCopied);
        if (numCopied < piece)
            break;
    }
    changed.insert (changed.end(), newestFirst.rbegin(), newestFirst.rend());
    return end;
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
