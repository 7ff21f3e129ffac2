#include "core/threads/NextTurn.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

// The loop keeps a copy of each ready source's callback for the round it runs: a NextTurn
// deleted by an earlier callback of the same round leaves its source behind, marked ended.
struct NextTurn::Source
{
    std::function<void()> slice;
    int fd = -1;
    bool asked = false;
    bool ended = false;

    void run()
    {
        eventfd_t value = 0;
        ::eventfd_read (fd, &value); // ready no more until asked again
        if (ended || ! asked)
            return;
        asked = false;
        slice();
    }
};

NextTurn::NextTurn (std::function<void()> slice)
    : source (std::make_shared<Source>())
{
    source->slice = std::move (slice);
    source->fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    jassert (source->fd >= 0);
    std::weak_ptr<Source> weak = source;
    juce::LinuxEventLoop::registerFdCallback (source->fd, [weak] (int) {
        if (auto s = weak.lock())
            s->run();
    });
}

NextTurn::~NextTurn()
{
    JUCE_ASSERT_MESSAGE_THREAD
    source->ended = true;
    juce::LinuxEventLoop::unregisterFdCallback (source->fd);
    ::close (source->fd);
}

void NextTurn::ask()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (source->asked)
        return;
    source->asked = true;
    ::eventfd_write (source->fd, 1);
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
