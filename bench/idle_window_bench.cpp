// What the main window costs while nothing happens (needs a display: run under xvfb-run): the
// process's CPU time and wake-ups with no jobs and with many listed jobs, visible and
// minimised. The window and the engine are built as the application builds them; the jobs
// come in as a dropped folder, as a user brings them. The message loop is the application's
// own (the framework's loop that sleeps until something arrives), never the test loop that
// polls every millisecond: a second thread drives the phases and sleeps while one is measured.
//
// Without a window manager nothing minimises a window; the benchmark then unmaps it, which is
// what a window manager does to a window it minimises.
//
// Figures per phase: CPU-seconds per minute of the whole process, wake-ups per second (the
// threads' voluntary context switches), the threads that woke most, and the process's resident
// memory at the phase's end (and how much of it is in 2 MB pages). What a wake-up costs grows
// with the resident memory where the system pays per mapped 4 KB page at each switch into the
// process (a virtual machine with shadow page tables): there, the same wake-ups cost several
// times as much with 100,000 listed jobs as with none, though no thread does more.
// KELVANE_IDLE_BENCH_JOBS sets the number of listed jobs (default 100000);
// KELVANE_IDLE_BENCH_SECONDS the length of each measured phase (default 30); KELVANE_BENCH_TMP
// the folder of the input files (default /tmp), deleted at the end. The integrity watch follows
// every folder above the inputs, so under /tmp each file another program makes or removes
// there (a compiler's temporary files) wakes it; a quieter folder leaves that out.
#include "bench/WindowBenchMain.h"
#include "bench/WorkerBenchSupport.h"
#include "core/Core.h"
#include "core/settings/IOProvider.h"
#include "engine/KelvaneEngine.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/MainWindowContent.h"
#include "shell/Peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <sys/resource.h>

namespace
{
using namespace kelvane::bench;

int envInt (const char* name, int fallback, int least)
{
    return juce::jmax (least, juce::SystemStats::getEnvironmentVariable (name, juce::String (fallback)).getIntValue());
}

int numJobs() { return envInt ("KELVANE_IDLE_BENCH_JOBS", 100000, 1); }
int phaseSeconds() { return envInt ("KELVANE_IDLE_BENCH_SECONDS", 30, 1); }

/** The input folder: a few distinct one-second WAVs and hard links to them, 1000 a folder. */
juce::File makeInputFolder (int count)
{
    const auto in = benchFolder().getChildFile ("in");
    std::vector<juce::File> distinct;
    for (int i = 0; i < count; ++i)
    {
        const auto folder = in.getChildFile ("d" + juce::String (i / 1000).paddedLeft ('0', 3));
        folder.createDirectory();
        const auto file = folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 6) + ".wav");
        if (i < 4)
        {
            writeNoiseSecond (file, 44100, 3 + i, -16.0f - (float) i);
            distinct.push_back (file);
        }
        else
            hardLinkOrAbort (distinct[(size_t) i % distinct.size()], file);
    }
    return in;
}

/** Runs the function on the message thread and waits for it (called from the driving thread). */
void onMessageThread (std::function<void()> fn)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&fn, &done] {
        fn();
        done.signal();
    });
    done.wait (-1);
}

double seconds (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; }

/** One thread's counts, from /proc. */
struct ThreadCounts
{
    juce::String name;
    long long wakeUps = 0; // voluntary context switches
    double cpuSeconds = 0.0;
};

std::map<int, ThreadCounts> readThreads()
{
    std::map<int, ThreadCounts> result;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto dir = entry.getFile();
        ThreadCounts t;
        t.name = dir.getChildFile ("comm").loadFileAsString().trim();
        for (auto& line : juce::StringArray::fromLines (dir.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:"))
                t.wakeUps = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        // (nanoseconds on the processor, the first field)
        t.cpuSeconds = (double) dir.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getLargeIntValue() * 1e-9;
        result[dir.getFileName().getIntValue()] = t;
    }
    return result;
}

struct Snapshot
{
    double cpuSeconds = 0.0, wallSeconds = 0.0;
    std::map<int, ThreadCounts> threads;

    static Snapshot take()
    {
        Snapshot s;
        rusage r {};
        ::getrusage (RUSAGE_SELF, &r);
        s.cpuSeconds = seconds (r.ru_utime) + seconds (r.ru_stime);
        s.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
        s.threads = readThreads();
        return s;
    }
};

/** Resident memory in MB, and the part of it in 2 MB pages. */
std::pair<double, double> residentMegabytes()
{
    const auto field = [] (const juce::String& text, const char* name) {
        for (auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith (name))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0; // (kB)
        return 0.0;
    };
    return { field (juce::File ("/proc/self/status").loadFileAsString(), "VmRSS:"),
             field (juce::File ("/proc/self/smaps_rollup").loadFileAsString(), "AnonHugePages:") };
}

struct PhaseFigures
{
    double cpuSecondsPerMinute = 0.0, wakeUpsPerSecond = 0.0, residentMegabytes = 0.0;
};

/** Prints the phase's figures and the threads that woke most; the driving thread (this one)
    is left out of the wake-ups. */
PhaseFigures report (const char* phase, const Snapshot& a, const Snapshot& b, int driverTid)
{
    const double wall = b.wallSeconds - a.wallSeconds;
    PhaseFigures f;
    f.cpuSecondsPerMinute = (b.cpuSeconds - a.cpuSeconds) * 60.0 / wall;
    struct Row
    {
        juce::String name;
        double wakesPerSecond, cpuPerMinute;
    };
    std::vector<Row> rows;
    for (auto& [tid, t] : b.threads)
    {
        if (tid == driverTid)
            continue;
        const auto before = a.threads.find (tid);
        const long long wakes = t.wakeUps - (before != a.threads.end() ? before->second.wakeUps : 0);
        const double cpu = t.cpuSeconds - (before != a.threads.end() ? before->second.cpuSeconds : 0.0);
        const auto name = (tid == ::getpid() ? juce::String ("message thread") : t.name) + " (" + juce::String (tid) + ")";
        rows.push_back ({ name, (double) wakes / wall, cpu * 60.0 / wall });
        f.wakeUpsPerSecond += (double) wakes / wall;
    }
    std::sort (rows.begin(), rows.end(), [] (const Row& x, const Row& y) { return x.wakesPerSecond > y.wakesPerSecond; });
    const auto [resident, inLargePages] = residentMegabytes();
    f.residentMegabytes = resident;
    std::printf ("%-28s %6.3f CPU-s/min  %7.1f wake-ups/s  (%.0f s, resident %.0f MB, %.0f MB of it in 2 MB pages)\n", phase,
                 f.cpuSecondsPerMinute, f.wakeUpsPerSecond, wall, resident, inLargePages);
    for (size_t i = 0; i < rows.size() && i < 6; ++i)
        if (rows[i].wakesPerSecond > 0.0 || rows[i].cpuPerMinute > 0.0005)
            std::printf ("    %-30s %7.1f wake-ups/s  %6.3f CPU-s/min\n", rows[i].name.toRawUTF8(), rows[i].wakesPerSecond, rows[i].cpuPerMinute);
    std::fflush (stdout);
    return f;
}

void BM_IdleMainWindow (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty()
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }
    const int count = numJobs();
    const int measureMs = phaseSeconds() * 1000;
    const auto inputs = makeInputFolder (count);
    std::printf ("jobs: %d, %d s a phase, load average: %s\n", count, phaseSeconds(),
                 juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());

    // The pointer away from the window (the user is elsewhere).
    juce::Desktop::setMousePosition (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea.getBottomRight() - juce::Point<int> (5, 5));

    // The main window over a fresh engine, as the application builds it.
    auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { benchFolder().getChildFile ("config"), {} });
    engine->initialise();
    auto window = std::make_unique<KelvaneWindow> (nullptr);
    auto* peer = &installMainWindowContent (*window, *engine);
    window->setVisible (true);
    engine->restore();

    std::map<std::string, PhaseFigures> figures;
    for (auto _ : state)
    {
        std::thread driver ([&] {
            const int driverTid = (int) ::gettid();
            const auto settle = [] (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); };
            const auto measure = [&] (const std::string& phase) {
                const auto a = Snapshot::take();
                settle (measureMs);
                figures[phase] = report (phase.c_str(), a, Snapshot::take(), driverTid);
            };
            const auto minimise = [&] (bool minimised) {
                onMessageThread ([&] {
                    if (auto* windowPeer = window->getPeer())
                    {
                        // Without a window manager the request is not answered: unmap, as one would.
                        windowPeer->setMinimised (minimised);
                        windowPeer->setVisible (! minimised);
                    }
                });
            };
            const auto bothPhases = [&] (const std::string& jobs) {
                settle (5000);
                measure (jobs + " jobs, visible");
                minimise (true);
                settle (3000);
                measure (jobs + " jobs, minimised");
                minimise (false);
            };

            bothPhases ("0");

            onMessageThread ([&] { peer->filesDropped ({ inputs.getFullPathName() }, 10, 10); });
            for (bool imported = false; ! imported;)
            {
                settle (250);
                onMessageThread ([&] { imported = ImportFilesTask::getNumTasks() == 0 && peer->tableModel.getNumRows() >= count; });
            }
            std::printf ("%d jobs listed\n", count);
            bothPhases (std::to_string (count));

            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        // The application's loop; it ends with the driving thread's stop.
        juce::MessageManager::getInstance()->runDispatchLoop();
        driver.join();
    }

    ImportFilesTask::stopAll();
    engine->shutdown ([&window] { window.reset(); });
    engine.reset();
    IOProvider::resetToDefaults();

    state.counters["jobs"] = count;
    for (auto& [phase, f] : figures)
    {
        auto key = juce::String (phase).replace (" jobs, ", "_").toStdString();
        state.counters[key + "_cpu_s_per_min"] = f.cpuSecondsPerMinute;
        state.counters[key + "_wakeups_per_s"] = f.wakeUpsPerSecond;
        state.counters[key + "_resident_mb"] = f.residentMegabytes;
    }
}
BENCHMARK (BM_IdleMainWindow)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    return kelvane::bench::runWindowBenchmarks (argc, argv);
}
