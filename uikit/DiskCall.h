#pragma once
// Short file-system work the interface needs (a look at a path, reading or writing
// one small file, starting the desktop's opener), run on a thread of its own so that the
// message thread never waits for a disk: a share that stopped answering holds that thread
// only. Its result comes back as a message, to an answer that checks its own target is still
// there (a SafePointer or WeakReference it captured).
//
//   DiskCall::run ([file] (const DiskCall::Stop&) { return file.exists(); },
//                  [safe] (bool exists) { if (auto* c = safe.getComponent()) c->...; });
//
// Each call has its own thread: one call that hangs never holds up another. Nothing waits for
// a call's thread but the quit (stopAll, bounded); a thread is never killed. A call asked to
// stop delivers no answer; work that waits or loops asks its Stop often.
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace quorix
{
class DiskCall
{
public:
    /** What a call's work asks to learn whether the program is quitting. */
    class Stop
    {
    public:
        bool isRequested() const noexcept { return flag->load (std::memory_order_acquire); }

    private:
        friend class DiskCall;
        std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>> (false);
    };

    /** Runs work (Stop) -> R on a thread of its own, then answer (R) on the message thread,
        unless the call was asked to stop or the message loop has gone. False when no thread
        could be had (nothing runs, no answer comes). Any thread. */
    template <typename Work, typename Answer>
    static bool run (Work work, Answer answer)
    {
        return start ([work = std::move (work), answer = std::move (answer)] (const Stop& stop) mutable -> std::function<void()> {
            using Result = decltype (work (stop));
            auto result = std::make_shared<Result> (work (stop));
            return [answer = std::move (answer), result]() mutable { answer (std::move (*result)); };
        });
    }

    /** Asks every running call to stop, then waits up to timeoutMs (-1: no limit) until their
        threads have ended; true when none is left. The quit calls it. */
    static bool stopAll (int timeoutMs);

    /** Waits up to timeoutMs (-1: no limit) until no call runs; true when none does. */
    static bool waitUntilIdle (int timeoutMs);

    /** The calls whose threads have not ended yet. */
    static int getNumRunning();

    /** The calls started so far (tests wait until no answer starts another). */
    static int getNumStarted();

private:
    /** The work returns what is to run on the message thread (or nothing). */
    static bool start (std::function<std::function<void()> (const Stop&)> work);
};
} // namespace quorix
