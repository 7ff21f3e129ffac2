// The core's lock and a job's lock are never held while the disk is asked: an import stuck on
// a hung mount holds up no reader of the job list (the message thread among them).
#include "tests/core/ImportFixtures.h"
#include "core/import/FileImport.h"

#include "core/files/FileModTime.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace importtest;

namespace
{
/** Plays a hung mount: once armed, the first look at a path that matches blocks until
    released. Its state is shared with the hook, which other threads (the integrity watch)
    may be calling while the test ends. */
class HungPath
{
public:
    explicit HungPath (std::function<bool (const juce::String&)> matches)
        : state (std::make_shared<State>())
    {
        state->matches = std::move (matches);
        FileModTime::setAccessHookForTesting ([s = state] (const juce::String& path) { s->onAccess (path); });
    }

    ~HungPath()
    {
        release();
        FileModTime::setAccessHookForTesting ({});
    }

    void arm()
    {
        const std::lock_guard<std::mutex> g (state->mutex);
        state->armed = true;
    }

    /** True once a look at a matching path hangs (within the deadline). */
    bool waitUntilHanging (int timeoutMs)
    {
        std::unique_lock<std::mutex> l (state->mutex);
        return state->changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return state->hanging; });
    }

    bool isStillHanging() const
    {
        const std::lock_guard<std::mutex> g (state->mutex);
        return state->hanging && ! state->released;
    }

    juce::String getHungPath() const
    {
        const std::lock_guard<std::mutex> g (state->mutex);
        return state->hungPath;
    }

    void release()
    {
        const std::lock_guard<std::mutex> g (state->mutex);
        state->released = true;
        state->changed.notify_all();
    }

private:
    struct State
    {
        void onAccess (const juce::String& path)
        {
            std::unique_lock<std::mutex> l (mutex);
            if (! armed || hanging || released || ! matches (path))
                return;
            hanging = true;
            hungPath = path;
            changed.notify_all();
            changed.wait (l, [this] { return released; });
        }

        std::function<bool (const juce::String&)> matches;
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false, hanging = false, released = false;
        juce::String hungPath;
    };
    std::shared_ptr<State> state;
};

/** Reads the job list on a thread of its own, as the table does; says when it got through. */
class ListReader
{
public:
    explicit ListReader (Core& c)
        : core (c)
    {}

    ~ListReader()
    {
        if (thread.joinable())
            thread.join();
    }

    void start()
    {
        thread = std::thread ([this] {
            auto views = core.getJobViews();
            const auto stamps = core.getJobStamps();
            const auto statistics = core.getJobStatistics();
            for (auto& v : views)
                core.getJobView (v.identifier);
            const std::lock_guard<std::mutex> g (mutex);
            numViews = (int) views.size();
            numCounted = statistics.numJobs + (int) stamps.size();
            done = true;
            finished.notify_all();
        });
    }

    bool waitUntilDone (int timeoutMs)
    {
        std::unique_lock<std::mutex> l (mutex);
        return finished.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return done; });
    }

    int numViews = 0, numCounted = 0;

private:
    Core& core;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

using HungDisk = ImportFixture;

TEST_F (HungDisk, AnImportStuckOnTheDiskHoldsUpNoReaderOfTheJobList)
{
    struct Case
    {
        const char* what;
        const char* existing; // a job listed before, or null
        const char* imported;
        /** Which look at the disk hangs, given the imported file's path. */
        std::function<bool (const juce::String& path, const juce::String& imported)> hangs;
        int jobsAfter;
    };
    const auto endsWith = [] (const char* tail) {
        return [tail] (const juce::String& path, const juce::String&) { return path.endsWith (tail); };
    };
    // An output name: a path outside the input's folder.
    const auto outputNamed = [] (const char* tail) {
        return [tail] (const juce::String& path, const juce::String& imported) {
            return ! path.startsWith (juce::File (imported).getParentDirectory().getFullPathName() + "/") && path.endsWith (tail);
        };
    };
    const Case cases[] = {
        { "the file's last look before it is listed", nullptr, "one.wav",
          [] (const juce::String& path, const juce::String& imported) { return path == imported; }, 1 },
        { "the new job's output name", "other.wav", "two.wav", outputNamed ("two_Compliant.wav"), 2 },
        { "a group's new output names", "Mix_L.wav", "Mix_R.wav", outputNamed ("_R.wav"), 1 },
        { "whether a member name of other case is the file", "Take_L.wav", "TAKE_R.wav", endsWith ("/Take_R.wav"), 2 },
    };

    int round = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = dir.getChildFile ("round" + juce::String (round++));
        if (c.existing != nullptr)
        {
            ASSERT_EQ (import (writeMono (folder.getChildFile (c.existing))).getErrorCode(), 0);
        }
        const auto input = writeMono (folder.getChildFile (c.imported));
        const auto inputPath = input.getFullPathName();

        HungPath hung ([&c, inputPath] (const juce::String& path) { return c.hangs (path, inputPath); });
        FileImport::setAfterCheckHookForTesting ([&hung, input] (const juce::File& f) {
            if (f == input)
                hung.arm();
        });

        ImportError result;
        std::thread importer ([&] { result = core->importFiles (input, false, false); });
        const bool hanging = hung.waitUntilHanging (10000);
        EXPECT_TRUE (hanging) << "the import never asked the disk where expected";

        ListReader reader (*core);
        if (hanging)
        {
            reader.start();
            EXPECT_TRUE (reader.waitUntilDone (10000)) << "a reader of the job list waited for the hung " << hung.getHungPath();
            EXPECT_TRUE (hung.isStillHanging());
        }

        hung.release();
        importer.join();
        FileImport::setAfterCheckHookForTesting ({});
        EXPECT_EQ (result.getErrorCode(), 0) << result.getErrorMessage();
        if (hanging)
        {
            EXPECT_TRUE (reader.waitUntilDone (10000));
        }

        EXPECT_EQ (numJobs(), c.jobsAfter);
        juce::Array<JobIdentifier> all;
        for (auto& stamp : core->getJobStamps())
            all.add (stamp.identifier);
        // The job's files and output names are as if nothing had hung.
        for (auto& view : core->getJobViews())
        {
            EXPECT_TRUE (view.outputFile.isNotEmpty());
            EXPECT_NE (view.outputFile, view.inputFile);
        }
        core->removeJobs (all);
        ASSERT_TRUE (coretest::pumpUntil ([this] { return core->getJobList().getNumRemovedJobs() == 0; }));
    }
}
} // namespace
