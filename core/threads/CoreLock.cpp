#include "core/threads/CoreLock.h"

#include <juce_events/juce_events.h>

#include <iostream>

#if JUCE_DEBUG
 #include <dlfcn.h>
 #include <execinfo.h>
 #include <link.h>
#endif

namespace
{
std::atomic<int> numWorkerThreads { 0 };
std::atomic<int> numForbiddenTakes { 0 };
thread_local int allowedDepth = 0;
} // namespace

CoreLock::WorkerThreadScope::WorkerThreadScope() noexcept
{
    ++numWorkerThreads;
}

CoreLock::WorkerThreadScope::~WorkerThreadScope()
{
    --numWorkerThreads;
}

int CoreLock::getNumWorkerThreads() noexcept
{
    return numWorkerThreads.load();
}

CoreLock::MessageThreadMayTake::MessageThreadMayTake (const char* why) noexcept
{
    juce::ignoreUnused (why);
    ++allowedDepth;
}

CoreLock::MessageThreadMayTake::~MessageThreadMayTake()
{
    --allowedDepth;
}

int CoreLock::getNumForbiddenTakes() noexcept
{
    return numForbiddenTakes.load();
}

#if JUCE_DEBUG
namespace
{
/** Whether the calling thread is inside the framework's dispatch of one event (a timer, a
    message, a paint, a click): a turn of the message loop. What a test does on the message
    thread outside the loop (its set-up, its checks) is not one. */
bool handlingAnEvent() noexcept
{
    struct Range
    {
        std::uintptr_t begin = 0, end = 0;
    };
    static const Range dispatch = [] {
        // juce::dispatchNextMessageOnSystemQueue (bool)
        void* address = dlsym (RTLD_DEFAULT, "_ZN4juce32dispatchNextMessageOnSystemQueueEb");
        Dl_info info {};
        const ElfW (Sym)* symbol = nullptr;
        if (address == nullptr || dladdr1 (address, &info, (void**) &symbol, RTLD_DL_SYMENT) == 0 || symbol == nullptr)
            return Range {};
        return Range { (std::uintptr_t) address, (std::uintptr_t) address + symbol->st_size };
    }();
    if (dispatch.begin == 0)
        return true; // cannot be told: every take counts

    void* frames[512];
    const int n = backtrace (frames, 512);
    for (int i = 0; i < n; ++i)
        if (const auto pc = (std::uintptr_t) frames[i] - 1; pc >= dispatch.begin && pc < dispatch.end)
            return true;
    return false;
}
} // namespace

void CoreLock::checkTake() noexcept
{
    if (allowedDepth > 0 || numWorkerThreads.load() == 0 || ! juce::MessageManager::existsAndIsCurrentThread()
        || ! handlingAnEvent())
        return;
    ++numForbiddenTakes;
    // A failed assertion fails the test it fires in; the stack names the caller. Logged, not
    // jassertfalse: its look for a debugger reads a file, on the message thread.
    std::cerr << "The message thread takes a job's lock or the core lock while a worker thread lives:\n"
              << juce::SystemStats::getStackBacktrace() << std::endl;
    juce::logAssertion (__FILE__, __LINE__);
}
#endif
