/*
 * Keeps a running estimate of how long the run takes. Each queued job sits in processingQueue and
 * keeps its slot index in its scheduling record. A job's work is its duration in seconds times its
 * channels. Jobs that are not running are summed once into settledTotal and settledDone; running
 * jobs are measured again on every tick. The estimate compares the elapsed time of the recorded
 * time spans with the work done so far.
 */
#include "core/run/RunEstimate.h"

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }
} // namespace

//==============================================================================
RunEstimate::QueuedWork RunEstimate::measureQueuedWork (const Job& job, bool normalising) const
{
    // From what the job published, not under its lock: the tick must not wait for a worker.
    const auto published = getPublishedJobFields (job);
    const double seconds = published->getDurationInSeconds();
    const int channels = published->getNumChannels();

    QueuedWork work;
    const auto w = seconds * channels;
    if (! normalising)
    {
        work.total = w;
        work.done = job.inputProgress.load() * w;
    }
    else
    {
        // With normalising, passIndex 3 gives k = 2, so total is 4w and done is w times (input
        // progress + 2 + output progress); a first pass (k = 0) counts input and output as one w
        // each.
        const auto k = (double) juce::jmax (job.passIndex.load() - 1, 0);
        work.total = w * (k + 2.0);
        work.done = w * (job.inputProgress.load() + k + job.outputProgress.load());
    }
    return work;
}

void RunEstimate::addToProcessingQueue (const Job& job, bool running)
{
    auto& place = job.scheduling;
    // A job already queued is left as it is, so adding it twice does not count it twice.
    if (place.queueSlot >= 0)
        return;

    const auto work = measureQueuedWork (job, remainingTimeNormalising);
    place.total = work.total;
    place.done = work.done;
    place.running = running;
    // A running job's progress keeps changing, so it stays out of the settled sums and is measured
    // live each tick.
    if (place.running)
        runningQueuedJobs.push_back (&job);
    else
    {
        settledTotal += place.total;
        settledDone += place.done;
    }
    place.queueSlot = (int) processingQueue.size();
    processingQueue.push_back (&job);
}

void RunEstimate::removeFromProcessingQueue (const Job& job)
{
    auto& place = job.scheduling;
    if (place.queueSlot < 0)
        return;

    if (place.running)
        runningQueuedJobs.erase (std::remove (runningQueuedJobs.begin(), runningQueuedJobs.end(), &job), runningQueuedJobs.end());
    else
    {
        settledTotal -= place.total;
        settledDone -= place.done;
    }
    // Swap-remove: the last job moves into the freed slot and takes its index, so removal is
    // constant time; a job that is itself last writes itself back and is then popped.
    const auto* last = processingQueue.back();
    processingQueue[(size_t) place.queueSlot] = last;
    last->scheduling.queueSlot = place.queueSlot;
    processingQueue.pop_back();
    place.queueSlot = -1;
    place.running = false;
}

void RunEstimate::setQueuedJobRunning (const Job& job, bool running)
{
    auto& place = job.scheduling;
    if (place.queueSlot < 0 || place.running == running)
        return;

    if (running)
    {
        settledTotal -= place.total;
        settledDone -= place.done;
        runningQueuedJobs.push_back (&job);
    }
    else
    {
        runningQueuedJobs.erase (std::remove (runningQueuedJobs.begin(), runningQueuedJobs.end(), &job), runningQueuedJobs.end());
        // Its progress moved while it ran, so it is measured again before it rejoins the settled
        // sums.
        const auto fresh = measureQueuedWork (job, remainingTimeNormalising);
        place.total = fresh.total;
        place.done = fresh.done;
        settledTotal += place.total;
        settledDone += place.done;
    }
    place.running = running;
}

void RunEstimate::refreshQueuedWorkIfStale (bool normalising)
{
    if (! remainingTimeStale && remainingTimeNormalising == normalising)
        return;

    remainingTimeNormalising = normalising;
    remainingTimeStale = false;
    // The sums are rebuilt from zero, because every stored measure may belong to the other mode.
    settledTotal = settledDone = 0.0;
    for (const auto* job : processingQueue)
    {
        auto& place = job->scheduling;
        const auto fresh = measureQueuedWork (*job, normalising);
        place.total = fresh.total;
        place.done = fresh.done;
        if (! place.running)
        {
            settledTotal += fresh.total;
            settledDone += fresh.done;
        }
    }
}

void RunEstimate::updateRemainingTimeEstimate (const CoreLock& listLock, bool normalising)
{
    float total = 0.0f, done = 0.0f;

    {
        // Tried, never waited for: the queue's jobs are measured from what they published, so
        // a worker holds the lock only for the list's bookkeeping, yet one pre-empted there
        // would stop the tick. A busy lock keeps the last estimate for one more tick.
        const CoreLock::MessageThreadMayTake mayTake ("tried, never waited for");
        const juce::ScopedTryLock sl (listLock);
        if (! sl.isLocked())
            return;

        refreshQueuedWorkIfStale (normalising);

        double t = settledTotal, d = settledDone;
        for (auto* job : runningQueuedJobs)
        {
            const auto live = measureQueuedWork (*job, normalising);
            t += live.total;
            d += live.done;
        }
        total = (float) t;
        done = (float) d;
    }

    if (done > 0.0f)
    {
        const auto e = (float) sumTimeSpansInSeconds (0, processingTimeSpans.size());
        // For example, e = 100 s, done = 20 and total = 100 give a rate of 0.2 per second and a
        // result of 100 + 80 / 0.2 = 500.
        remainingTimeEstimate = e + (total - done) / (done / e);
    }
    else
    {
        // Nothing done yet gives no rate to extrapolate from, and -1 marks that.
        remainingTimeEstimate = -1.0f;
    }
}

double RunEstimate::sumTimeSpansInSeconds (size_t first, size_t last) const
{
    last = juce::jmin (last, processingTimeSpans.size());
    if (first >= last)
        return 0.0;

    double sum = 0.0;
    // Every span but the last has a stop time; the last one may still be open (stop 0) and is then
    // measured up to now.
    for (size_t i = first; i + 1 < last; ++i)
        sum += (double) (processingTimeSpans[i].stop - processingTimeSpans[i].start) * 0.001;

    const auto& lastSpan = processingTimeSpans[last - 1];
    const auto stop = lastSpan.stop != 0 ? lastSpan.stop : nowMs();
    return sum + (double) (stop - lastSpan.start) * 0.001;
}

void RunEstimate::removeJobsOfKind (bool userJobs)
{
    // From the back: a removal moves the last job into the slot it frees.
    for (auto i = processingQueue.size(); i-- > 0;)
        if (processingQueue[i]->isWatchfolderJob.load() != userJobs)
            removeFromProcessingQueue (*processingQueue[i]);
}

void RunEstimate::openTimeSpan()
{
    const auto now = nowMs();
    // A span still open is closed at the same instant, so spans never overlap.
    if (! processingTimeSpans.empty() && processingTimeSpans.back().stop == 0)
        processingTimeSpans.back().stop = now;
    processingTimeSpans.push_back ({ now, 0 });
}

void RunEstimate::closeTimeSpan()
{
    // Calling it again moves the last span's stop to the new time.
    if (! processingTimeSpans.empty())
        processingTimeSpans.back().stop = nowMs();
}
