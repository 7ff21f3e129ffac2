// The hung share of the tests (HungFileSystem) outlives every call into its hook: a thread
// that took the hook from the file access before the fake went still calls into it after.
#include "tests/core/HungFileSystem.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A thread inside the predicate (it took the hook just before the fake went) while the fake
// is destroyed: the predicate returns afterwards and the call ends without touching freed
// memory (ASan reports a use after free otherwise), and without hanging, the share released.
TEST (HungFileSystem, AHookCallUnderWayOutlivesTheFake)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inPredicate = false, fakeGone = false;
    const juce::String gate ("/hung-file-system-test/gate");

    auto fake = std::make_unique<kelvane::test::HungFileSystem> ([&] (const juce::String& path) {
        if (path != gate)
            return false;
        std::unique_lock<std::mutex> l (mutex);
        inPredicate = true;
        changed.notify_all();
        changed.wait (l, [&] { return fakeGone; });
        return true; // the path is one the share hangs on
    });

    std::thread caller ([&gate] { FileModTime::beforeAccess (gate); });
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [&] { return inPredicate; });
    }

    fake.reset();
    {
        const std::lock_guard<std::mutex> l (mutex);
        fakeGone = true;
    }
    changed.notify_all();
    caller.join();

    // And the hook is gone with the fake: an access now asks nothing.
    inPredicate = false;
    FileModTime::beforeAccess (gate);
    EXPECT_FALSE (inPredicate);
}
