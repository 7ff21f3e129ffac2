#include "workers/Worker.h"

#include <mutex>

#include "core/jobs/Job.h"
#include "workers/JobFinish.h"
#include "workers/JobRun.h"
#include "workers/NormalisePasses.h"
#include "workers/ScanPass.h"

//==============================================================================
struct Worker::Impl : juce::Thread::Listener
{
    explicit Impl (Worker& w)
        : owner (w)
        , jobRun (w, w.job, w.startTime, w.stepHook)
    {
    }

    // A kept thread waiting for its next job wakes for a stop request too.
    void exitSignalSent() override { owner.notify(); }

    Worker& owner;
    // Between the kept thread and the owner handing it its next job.
    std::mutex slotLock;
    bool waitingForJob = false; // the thread takes a job handed to it (it has not decided to end)
    bool jobHanded = false;

    JobRun jobRun;
    WorkerChain chain;
};

Worker::Worker()
    : juce::Thread ("worker")
    , impl (std::make_unique<Impl> (*this))
{
    addListener (impl.get());
}

Worker::~Worker()
{
    signalThreadShouldExit();
    while (! waitForThreadToExit (1000))
    {
    }
    removeListener (impl.get());
}

bool Worker::handNextJob (Job* nextJob, WorkerListener& nextListener)
{
    {
        const std::lock_guard<std::mutex> sl (impl->slotLock);
        if (! impl->waitingForJob || threadShouldExit())
            return false;
        listener = &nextListener;
        job = nextJob;
        impl->waitingForJob = false;
        impl->jobHanded = true;
    }
    notify();
    return true;
}

bool Worker::waitsForNextJob() const
{
    const std::lock_guard<std::mutex> sl (impl->slotLock);
    return impl->waitingForJob && ! threadShouldExit();
}

bool Worker::waitForNextJob()
{
    if (! keepsThread)
        return false;
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> sl (impl->slotLock);
            if (impl->jobHanded)
            {
                impl->jobHanded = false;
                return true;
            }
            if (threadShouldExit())
            {
                impl->waitingForJob = false;
                return false;
            }
        }
        // Woken by handNextJob or by a stop request (Impl::exitSignalSent); either is seen
        // above even when it came before this wait.
        wait (-1);
    }
}

juce::String Worker::getLastErrorMessage() const
{
    return impl->jobRun.getLastError();
}

void Worker::run()
{
    const CoreLock::WorkerThreadScope alive;
    do
        processJob();
    while (waitForNextJob());
}

void Worker::processJob()
{
    impl->jobRun.clearLastError();

    // Without a job the thread goes straight to the hand-back, where its owner gives it the
    // job it takes (a worker woken to take its own).
    if (job != nullptr)
        processCurrentJob();

    {
        // Decided before the hand-back: from then on the owner may hand the next job over.
        // A thread asked to stop ends instead.
        const std::lock_guard<std::mutex> sl (impl->slotLock);
        impl->waitingForJob = keepsThread && listener != nullptr && ! threadShouldExit();
    }

    // The last action on the job: the owner may hand this worker its next job from now on
    // (a thread that is not kept must have ended first).
    if (listener != nullptr)
        listener->workerHasFinished (this);
}

void Worker::processCurrentJob()
{
    auto& jobRun = impl->jobRun;
    auto& chain = impl->chain;
    jobRun.begin();
    // An exception (an allocation failure included) fails the job with its reason; the
    // end of the run still releases what the job held and hands the worker back, so the
    // run goes on and ends.
    const char* during = "while measuring the input";
    try
    {
        const bool valid = jobRun.validate();

        if (valid)
        {
            if ((job->jobState.load() & JobState::scanned) == 0)
                ScanPass (jobRun, chain).measure();
        }
        if (listener != nullptr)
            listener->workerStateChanged (this);

        // Only a finished scan is normalised: a scan a stop cut short keeps its scanning
        // state, so the hand-back sends the job to be measured again rather than on to be
        // normalised with what the cut-short scan measured.
        during = "while normalising";
        if (valid && ! jobRun.hasFailed() && job->normalise.load() && (job->jobState.load() & JobState::scanned) != 0)
        {
            NormalisePasses (jobRun, chain).normalise();
            if (listener != nullptr)
                listener->workerStateChanged (this);
        }
    }
    catch (...)
    {
        jobRun.failOnException (during);
    }

    JobFinish end (jobRun, placement, listener);
    try
    {
        chain.close (jobRun);
        end.finish();
    }
    catch (...)
    {
        jobRun.failOnException ("while finishing the job");
        end.settleAfterException();
    }
}
