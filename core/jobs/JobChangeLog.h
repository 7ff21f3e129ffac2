#pragma once
// Which jobs changed since a given moment, at a cost of what changed rather than of what is
// listed. Every listed job's change stamp (JobUpdateStamp) is a link of one list kept in the
// order of the jobs' last changes: a stamp moves its job to the end with the next sequence
// number, so a reader that remembers the sequence it last saw walks back from the end only
// over the jobs changed since. Each job is in the list once however often it changes, and
// any number of readers can follow it, each with its own position.
//
// Threads: any. The log's own mutex is taken last (after the core's and a job's lock) and held
// only for a few steps at a time: to relink one stamp, to read the end of the list, or to copy
// out one piece of what a reader asks for (piece), whatever the list's length. A reader walks
// back from the end in pieces, its place kept by a cursor linked into the list between them; a
// stamp that changes meanwhile moves past the cursor and is reported at the reader's next look.
#include <juce_core/juce_core.h>

#include <deque>
#include <mutex>
#include <vector>

class JobUpdateStamp;

class JobChangeLog
{
public:
    /** One changed job as the log knows it: identifier value and serial (Job::serial). */
    struct Entry
    {
        juce::int32 identifier = -1;
        juce::uint64 serial = 0;
    };

    /** The most stamps or departures copied, or stamps detached, in one hold of the mutex. */
    static constexpr size_t piece = 256;

    JobChangeLog() = default;
    /** Lets go of every stamp still linked; they no longer report to it. */
    ~JobChangeLog();

    JobChangeLog (const JobChangeLog&) = delete;
    JobChangeLog& operator= (const JobChangeLog&) = delete;

    /** Links the stamp of a job entering the list: it counts as changed now. */
    void attach (JobUpdateStamp& stamp, juce::int32 identifier, juce::uint64 serial);
    /** Unlinks the stamp of a job leaving the list (or deleted); its later changes are not
        logged. The departure is remembered for the readers (the most recent ones, at least
        as many as jobs are linked, or 1024). */
    void detach (JobUpdateStamp& stamp);
    /** The same for many stamps at once (the jobs of one removal), in their order. */
    void detach (const std::vector<JobUpdateStamp*>& stamps);
    /** Unlinks every stamp (the whole list leaving at once: the quit), a batch at a time so
        that a reader never waits long for the mutex. The departures are not listed one by
        one: readers that looked before are told that departures were lost. No stamp may
        change meanwhile. */
    void detachEverything();

    /** The sequence number of the latest change (0 before any). */
    juce::uint64 getSequence() const;
    /** Appends the jobs changed after `since`, oldest change first, and returns the sequence
        to pass next time. A job changed again after this call begins is reported again then
        (and maybe now). */
    juce::uint64 collectChangesSince (juce::uint64 since, std::vector<Entry>& changed) const;
    /** The same, and the jobs that left after `since` into `departed`. `departuresLost` is
        set when departures after `since` are no longer remembered (a reader that looked too
        long ago): the reader must then compare its whole list. */
    juce::uint64 collectChangesSince (juce::uint64 since, std::vector<Entry>& changed, std::vector<Entry>& departed,
                                      bool& departuresLost) const;
    /** Whether more than `limit` jobs changed after `since`: a look at those `limit` at most. */
    bool hasMoreChangesSince (juce::uint64 since, size_t limit) const;
    /** How many stamps are linked. */
    size_t size() const;

private:
    friend class JobUpdateStamp;
    /** The stamp moved (called by the stamp after its count). */
    void noteChange (JobUpdateStamp& stamp);
    void unlink (JobUpdateStamp& stamp) const;
    void linkAtEnd (JobUpdateStamp& stamp);
    void detachLocked (JobUpdateStamp& stamp);
    void forgetOldDepartures();
    /** The jobs changed after `since` up to the current end, newest first, into `newestFirst`
        (a piece at a time); returns that end. */
    juce::uint64 collectChanges (juce::uint64 since, std::vector<Entry>& newestFirst) const;
    /** Moves the reader's cursor back over up to a piece of stamps changed after `since`,
        copying them; true when it reached the first stamp not changed since (mutex held). */
    bool walkBack (JobUpdateStamp& cursor, juce::uint64 since, Entry* copied, size_t& numCopied) const;

    struct Departure
    {
        juce::uint64 sequence;
        Entry entry;
    };

    mutable std::mutex mutex;
    std::deque<Departure> departures;
    juce::uint64 forgottenDepartures = 0; // departures up to this sequence are forgotten
    // The list; readers' cursors are linked into it while they walk (mutable: a const reader
    // links its own).
    mutable JobUpdateStamp* first = nullptr;
    mutable JobUpdateStamp* last = nullptr;
    juce::uint64 sequence = 0;
    size_t numLinked = 0;
};
