#pragma once
// The stored job list: the state module "Session" writes every job of the job list that the
// watch folder did not import (files, stream, profile copy, results, watched-file record)
// into its element. The application keeps the module disabled while it runs, so every
// store writes "Session" empty, and enables it for the one store at shutdown. Nothing is
// ever read back.
//
// Threads: message thread. Jobs are only deleted on the message thread, so the list's
// pointers stay valid while they are written; each job's record is read under its own lock,
// so a worker that is still running cannot change it halfway through.
#include <juce_core/juce_core.h>

#include "core/InternalStateModul.h"
#include "core/Job.h"

class Core;

class Session : public InternalStateModul
{
public:
    static constexpr const char* modulName = "Session";

    /** Enabled, with the core as its job source (not owned). */
    explicit Session (Core* core);
    ~Session();

    /** Does nothing: the stored jobs are a record, never a starting point. */
    void restoreState (const juce::XmlElement& element) override;
    /** Writes the job list into the element (ThreadedSessionStorer). */
    void saveState (juce::XmlElement& element) override;

private:
    Core* core;

    JUCE_DECLARE_NON_COPYABLE (Session)
};

/** Writes jobs as "job0", "job1", ... children of the "Session" element. It runs on the
    calling thread: there is no window or thread of its own. */
class ThreadedSessionStorer
{
public:
    ThreadedSessionStorer (Core* core, juce::XmlElement& sessionElement);

    /** Appends one element per job of the core's list that is not a watch-folder job. */
    void run();

    /** The same for a given list of jobs, in order (the caller keeps them alive). */
    static void writeJobs (const juce::Array<Job*>& jobs, juce::XmlElement& sessionElement);

    /** The element of one job (its attributes and children), named elementName. */
    static std::unique_ptr<juce::XmlElement> createJobElement (const Job& job, const juce::String& elementName);

private:
    Core* core;
    juce::XmlElement& sessionElement;

    JUCE_DECLARE_NON_COPYABLE (ThreadedSessionStorer)
};
