#include "core/threads/NextTurn.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

// One descriptor in the loop's poll for every NextTurn: the slices asked for are listed, and
// the round in which the descriptor is ready runs each of them once. A descriptor each would
// add to the poll's set with every long task, and the set may not outgrow the process's limit
// of open files (poll refuses it then, and the loop delivers nothing at all).
struct NextTurn::Source
{
    std::function<void()> slice;
    bool asked = false;
    bool ended = false;
};

namespace
{
class Rounds
{
public:
    static Rounds& get()
    {
        static Rounds rounds;
        return rounds;
    }

    void ask (const std::shared_ptr<NextTurn::Source>& source)
    {
        if (fd < 0)
        {
            fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
            jassert (fd >= 0);
            juce::LinuxEventLoop::registerFdCallback (fd, [] (int) { get().run(); });
        }
        waiting.push_back (source);
        if (! signalled)
        {
            signalled = true;
            ::eventfd_write (fd, 1);
        }
    }

private:
    void run()
    {
        eventfd_t value = 0;
        ::eventfd_read (fd, &value); // ready no more until asked again
        signalled = false;
        // Those asked by the slices that run now wait for the next round.
        auto now = std::exchange (waiting, {});
        for (auto& weak : now)
            if (auto s = weak.lock(); s != nullptr && ! s->ended && s->asked)
            {
                s->asked = false;
                s->slice();
            }
    }

    int fd = -1;
    bool signalled = false;
    std::vector<std::weak_ptr<NextTurn::Source>> waiting;
};
} // namespace

NextTurn::NextTurn (std::function<void()> slice)
    : source (std::make_shared<Source>())
{
    source->slice = std::move (slice);
}

NextTurn::~NextTurn()
{
    JUCE_ASSERT_MESSAGE_THREAD
    source->ended = true;
}

void NextTurn::ask()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (source->asked)
        return;
    source->asked = true;
    Rounds::get().ask (source);
}

void NextTurn::cancel()
{
    JUCE_ASSERT_MESSAGE_THREAD
    source->asked = false;
}

bool NextTurn::isAsked() const noexcept
{
    return source->asked;
}
