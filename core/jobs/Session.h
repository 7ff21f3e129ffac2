#pragma once
// The stored job list: the state module "Session" writes every job of the job list that the
// watch folder did not import (files, stream, profile copy, results, watched-file record)
// into its element. A profile copy is written in full by the first job that holds it; a
// later job holding the same profile writes only `<ProcessingProfile sameAs="jobN"/>`,
// naming that first job (expandProfileReferences gives every job its full copy again):
// the copy would otherwise be most of every job's bytes. The application keeps the module
// disabled while it runs, so every store writes "Session" empty, and enables it for the one
// store at shutdown. Nothing is ever read back.
//
// Threads: message thread; the content as text (writeContentText, the quit's store) on the
// settings writer's thread. Jobs are deleted only on the message thread, and not at all from
// the quit's store until it is written (JobList::keepEveryJob), so the list's pointers stay
// valid while they are written; each job's record is read under its own lock, so a worker
// that is still running cannot change it halfway through.
#include <juce_core/juce_core.h>

#include "core/settings/InternalStateModul.h"
#include "core/jobs/Job.h"

#include <limits>
#include <memory>

class JobList;

class Session final : public InternalStateModul
{
public:
    static constexpr const char* modulName = "Session";

    /** Enabled, with the core's job list as its job source (not owned). */
    explicit Session (JobList* jobs);
    ~Session();

    /** Does nothing: the stored jobs are a record, never a starting point. */
    void restoreState (const juce::XmlElement& element) override;
    /** Writes the job list into the element (ThreadedSessionStorer). */
    void saveState (juce::XmlElement& element) override;
    /** In the state text the job list is written as text (ThreadedSessionStorer::writeJobsText):
        the same bytes, in time linear in the list. */
    bool writesContentAsText() const override { return jobList != nullptr; }
    void writeContentText (juce::OutputStream& out) override;

    /** What a reader of the stored list does first: each job's "ProcessingProfile" that refers
        to an earlier job's ("sameAs") is replaced by a copy of that job's full one. A
        reference to no earlier job written in full stays as it is. */
    static void expandProfileReferences (juce::XmlElement& sessionElement);

private:
    JobList* jobList;

    JUCE_DECLARE_NON_COPYABLE (Session)
};

/** Writes jobs as "job0", "job1", ... children of the "Session" element. It runs on the
    calling thread: there is no window or thread of its own. Elements and text are written
    from one description of a job's record, so both give the same bytes. */
class ThreadedSessionStorer
{
public:
    ThreadedSessionStorer (JobList* jobs, juce::XmlElement& sessionElement);

    /** Appends one element per job of the list that is not a watch-folder job. */
    void run();

    /** The same for a given list of jobs, in order (the caller keeps them alive). */
    static void writeJobs (const juce::Array<Job*>& jobs, juce::XmlElement& sessionElement);

    /** The element of one job (its attributes and children), named elementName. */
    static std::unique_ptr<juce::XmlElement> createJobElement (const Job& job, const juce::String& elementName);

    /** The attribute of a profile written as a reference to an earlier job's full one. */
    static constexpr const char* profileSameAsAttribute = "sameAs";

    struct TextCount
    {
        int listed = 0;        // jobs that were to be stored
        int stored = 0;        // the first of them that were written
        juce::int64 bytes = 0; // what was written
    };

    /** The same jobs as writeJobs() would add, written as the text of the children of the
        "Session" element (on one line, as XmlElement::toString writes them). The text of a
        profile copy shared by many jobs is made once, and no element name is made per job:
        the framework keeps every element name in one sorted pool, so "job0" to "job99999"
        as names would cost time growing with the square of the list. Jobs are written in
        order while the text stays within maxBytes; the first job that would pass it ends
        the list (it and every later job are only counted). */
    static TextCount writeJobsText (const juce::Array<Job*>& jobs, juce::OutputStream& out,
                                    juce::int64 maxBytes = std::numeric_limits<juce::int64>::max());

private:
    JobList* jobList;
    juce::XmlElement& sessionElement;

    JUCE_DECLARE_NON_COPYABLE (ThreadedSessionStorer)
};
