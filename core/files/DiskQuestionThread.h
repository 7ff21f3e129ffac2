#pragma once
// A thread for questions to the disk that the message thread must not ask itself (does a
// folder exist, can it be written, where does a link lead): each question runs on the
// thread in turn and answers by a message of its own. A question may hang for as long as a
// share that stopped answering does, so the owner never waits for the thread: its deletion
// drops the questions not yet begun, asks the running one to end, and leaves a thread still
// in a question to the reaper (core/threads/ThreadReaper.h), which deletes it once it has ended.
#include "core/threads/ThreadReaper.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class DiskQuestionThread
{
public:
    /** Not started until the first question comes. */
    explicit DiskQuestionThread (const juce::String& nameOfThread);
    /** Never waits for the thread (see above). */
    ~DiskQuestionThread();

    /** Queues a question. What it captures must stay valid without the owner (it answers
        through a message guarded by a SafePointer, a WeakReference or a shared token).
        False when no thread could be started (the question is dropped). */
    bool ask (std::function<void()> question);

    /** Questions queued or running. */
    int getNumPending() const;

    struct Queue;

private:
    std::shared_ptr<Queue> queue;
    juce::Thread* runner = nullptr; // owned here, or by the reaper once this goes while it runs
    std::shared_ptr<ThreadReaper::EndSignal> runnerEnded;

    JUCE_DECLARE_NON_COPYABLE (DiskQuestionThread)
};
