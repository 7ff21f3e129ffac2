/*
 * Opens up to 64 eventfds that are ready from the start and registers each with JUCE's loop. It
 * then runs one round, so all of them are polled together, and unregisters and closes each one.
 */
#include "uikit/LoopRounds.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace juce
{
// One round of JUCE's own loop (juce_linux_Messaging.cpp); defined, not declared, by JUCE.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quorix::LoopRounds
{
void reserve()
{
    JUCE_ASSERT_MESSAGE_THREAD
    constexpr int sources = 64;
    std::vector<int> fds;
    for (int i = 0; i < sources; ++i)
    {
        // A failed eventfd stops the loop early; the round then runs with fewer sources than
        // planned.
        const int fd = ::eventfd (1, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            break;
        fds.push_back (fd);
        juce::LinuxEventLoop::registerFdCallback (fd, [] (int) {});
    }
    juce::dispatchNextMessageOnSystemQueue (true);
    for (const int fd : fds)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }
}
} // namespace quorix::LoopRounds
