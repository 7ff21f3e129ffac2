// 100,000 one-second files through the real main window (needs a display: run under
// xvfb-run): the folder dropped on the window, a Scan run started with the window's command,
// the quit that follows (the engine's shutdown with the stored job list, as the application's
// quit does it), then in a second window the same drop and the removal of every row (select
// all, remove, "OK" in the question). The same files are then run by the core alone, in this
// process, for the ratio of the two runs.
//
// Figures: the run's wall time in the window and by the core alone ("run_ratio"); the message
// thread's lateness as a 5 ms timer on it measures it (longest and 99th percentile, during the
// import, the run, the quit and the removal); resident memory after the import and after the run; the
// quit time; whether anything was lost (rows that do not show their job as the core has it
// once the run has ended, jobs neither scanned nor failed, jobs missing from the stored list).
//
// The files are a few distinct one-second stereo WAVs and hard links to them.
// KELVANE_WINDOW_BENCH_FILES sets the number of files (default 100000); KELVANE_BENCH_TMP the
// folder (default /tmp), deleted at the end. KELVANE_WINDOW_BENCH_TRACE=<file> writes the phases'
// bounds and the long latenesses there for bench/message-thread-trace.sh (see PhaseTrace), and
// KELVANE_WINDOW_BENCH_PERF_CONTROL=<fifo>,<ack fifo> has a perf recording (started with
// `--control fifo:...` and disabled) record the phases only, or those that
// KELVANE_WINDOW_BENCH_PERF_PHASES lists (import,start,run,quit,removal).
#include "bench/WindowBenchMain.h"
#include "bench/WorkerBenchSupport.h"
#include "core/Core.h"
#include "core/settings/IOProvider.h"
#include "core/settings/KelvaneStateRoot.h"
#include "engine/KelvaneEngine.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/MainWindowContent.h"
#include "shell/Peer.h"
#include "shell/QuitConfirmation.h"
#include "widgets/ApplicationDialogs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

namespace
{
using namespace kelvane::bench;

constexpr int kDistinct = 8;
constexpr int kWorkers = 8;
constexpr int kRate = 44100;

int numFiles()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("KELVANE_WINDOW_BENCH_FILES", "100000");
    return juce::jmax (10, text.getIntValue());
}

double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** The input folder (one sub-folder per 1000 files) and its files, made on first use. */
const std::vector<juce::File>& inputFiles()
{
    static std::vector<juce::File> files;
    if (! files.empty())
        return files;
    const int count = numFiles();
    for (int i = 0; i < count; ++i)
    {
        const auto folder = benchFolder().getChildFile ("in").getChildFile ("d" + juce::String (i / 1000).paddedLeft ('0', 3));
        folder.createDirectory();
        const auto file = folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 6) + ".wav");
        if (i < kDistinct)
            writeNoiseSecond (file, kRate, 17 + i, -14.0f - (float) i);
        else
            hardLinkOrAbort (files[(size_t) (i % kDistinct)], file);
        files.push_back (file);
    }
    return files;
}

juce::File inputFolder()
{
    return benchFolder().getChildFile ("in");
}

void pump (int ms = 5)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool runActive (const Core& core)
{
    return (core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) != 0;
}

/** The same settings for the window's run and the core's own. */
void configure (KelvaneEngine& engine)
{
    engine.getIOProvider().setOutputDir (benchFolder().getChildFile ("out"));
    auto& core = engine.getCore();
    core.setNumOfWorkersRestricted (true);
    core.setNumParallelWorkers (kWorkers);
    core.setDisableSavingCompliantsOnScan (true);
    core.setProcessingWithNormalizing (false);
}

/** With KELVANE_WINDOW_BENCH_TRACE=<file>: the message thread's id, the list lock's address,
    each phase's start and end and every lateness of at least KELVANE_WINDOW_BENCH_TRACE_MS
    (default 1) from when the tick was due until it came, in CLOCK_MONOTONIC nanoseconds (the
    steady clock's), for a scheduler trace to be cut by (bench/message_thread_trace.py). Kept
    in memory and written at the end, so that no phase writes to a file. A perf recording's
    control fifos turn it on for each phase (its acknowledgement awaited) and off after. */
struct PhaseTrace
{
    PhaseTrace()
        : path (juce::SystemStats::getEnvironmentVariable ("KELVANE_WINDOW_BENCH_TRACE", {})),
          thresholdMs (juce::SystemStats::getEnvironmentVariable ("KELVANE_WINDOW_BENCH_TRACE_MS", "1").getDoubleValue())
    {
        if (path.isNotEmpty())
            line ("tid " + juce::String ((juce::int64) ::gettid()));
        const auto fifos = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("KELVANE_WINDOW_BENCH_PERF_CONTROL", {}), ",", {});
        if (fifos.size() == 2)
        {
            control = ::open (fifos[0].toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ack = ::open (fifos[1].toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        recorded = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("KELVANE_WINDOW_BENCH_PERF_PHASES", {}), ",", {});
    }
    ~PhaseTrace()
    {
        for (int fd : { control, ack })
            if (fd >= 0)
                ::close (fd);
    }
    PhaseTrace (const PhaseTrace&) = delete;
    PhaseTrace& operator= (const PhaseTrace&) = delete;

    /** Tells perf `command` and waits (up to a second) until perf has done it. */
    void tell (const char* command)
    {
        if (control < 0 || ack < 0)
            return;
        char reply[64];
        while (::read (ack, reply, sizeof (reply)) > 0) // an earlier answer, if any
        {
        }
        pollfd p { ack, POLLIN, 0 };
        if (::write (control, command, std::strlen (command)) < 0 || ::poll (&p, 1, 1000) <= 0 || ::read (ack, reply, sizeof (reply)) <= 0)
            std::printf ("perf did not acknowledge %s", command);
    }

    static juce::String ns (double ms) { return juce::String ((juce::int64) std::llround (ms * 1.0e6)); }

    void line (const juce::String& text)
    {
        if (path.isNotEmpty())
            lines.push_back (text);
    }

    /** The phase `name` starts now (none: the one before ends, and nothing is traced). */
    void phase (const char* name)
    {
        if (current != nullptr)
            line ("phase " + juce::String (current) + " " + ns (since) + " " + ns (nowMs()));
        const auto records = [this] (const char* phase) { return phase != nullptr && (recorded.isEmpty() || recorded.contains (phase)); };
        if (! records (current) && records (name))
            tell ("enable\n");
        else if (records (current) && ! records (name))
            tell ("disable\n");
        current = name;
        since = nowMs();
    }
    void late (double dueMs, double cameMs)
    {
        if (current != nullptr && cameMs - dueMs >= thresholdMs)
            line ("late " + juce::String (current) + " " + ns (dueMs) + " " + ns (cameMs));
    }
    /** From now on this is the list lock (its futex's address). */
    void listLock (const Core& core)
    {
        const auto& section = static_cast<const juce::CriticalSection&> (core.getJobList().getLock());
        line ("listlock " + ns (nowMs()) + " 0x" + juce::String::toHexString ((juce::pointer_sized_int) &section));
    }

    void write() const
    {
        if (path.isEmpty())
            return;
        std::ofstream out (path.toStdString());
        for (auto& l : lines)
            out << l << '\n';
        std::printf ("trace written to %s (%d lines)\n", path.toRawUTF8(), (int) lines.size());
    }

    juce::String path;
    double thresholdMs;
    std::vector<juce::String> lines;
    const char* current = nullptr;
    double since = 0.0;
    int control = -1, ack = -1;
    juce::StringArray recorded; // the phases perf records (none listed: all)
};

/** The lateness of a 5 ms timer on the message thread, sample by sample, per phase. */
struct LatenessProbe : juce::Timer
{
    static constexpr int periodMs = 5;

    LatenessProbe() { startTimer (periodMs); }
    ~LatenessProbe() override { stopTimer(); }

    void timerCallback() override
    {
        const double t = nowMs();
        if (last > 0.0 && samples != nullptr)
        {
            const double late = juce::jmax (0.0, t - last - periodMs);
            samples->push_back (late);
            trace.late (last + periodMs, t);
            if (late > longestInPhase)
            {
                longestInPhase = late;
                (*longestAt)[samples] = (last - phaseStart) * 0.001; // when it began
            }
        }
        last = t;
    }

    /** From now on the samples go to this phase. Its clock starts now, not at the next tick:
        a stall in the phase's first event (a drop, a command, a click) counts in full. */
    void phase (std::vector<double>& s, const char* traced = nullptr)
    {
        trace.phase (traced);
        samples = &s;
        phaseStart = nowMs();
        last = phaseStart;
        longestInPhase = 0.0;
    }

    /** Seconds into its phase at which the longest lateness began. */
    double longestStartedAt (std::vector<double>& s) { return (*longestAt)[&s]; }

    PhaseTrace trace;
    std::vector<double>* samples = nullptr;
    double last = 0.0, longestInPhase = 0.0, phaseStart = 0.0;
    std::unique_ptr<std::map<std::vector<double>*, double>> longestAt = std::make_unique<std::map<std::vector<double>*, double>>();
};

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min ((double) v.size() - 1.0, std::floor (p * (double) (v.size() - 1) + 0.5))];
}

/** Bytes the allocator has handed out and not been given back (every arena). */
double heapMB()
{
    const auto m = ::mallinfo2();
    return ((double) m.uordblks + (double) m.hblkhd) / 1048576.0;
}

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

double longest (const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end());
}

/** The main window over a fresh engine, as the application builds it. */
struct MainWindow
{
    explicit MainWindow (const juce::String& name)
    {
        config = benchFolder().getChildFile ("config-" + name);
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { config, {} });
        engine->initialise();
        window = std::make_unique<KelvaneWindow> (nullptr);
        peer = &installMainWindowContent (*window, *engine);
        window->setVisible (true);
        engine->restore();
        configure (*engine);
        pump (100);
    }

    ~MainWindow() { quit(); }

    /** What the application's quit (Ctrl+Q) does: the quit question when one applies (none
        once the run has ended), the window hidden, the engine's shutdown in turns of the
        message loop until it has ended (the loop goes on: a probe's timer measures its turns),
        then what follows the loop (the shutdown, which then has nothing left, and the engine's
        end); the seconds it took. */
    double quit()
    {
        if (engine == nullptr)
            return 0.0;
        const double t0 = nowMs();
        bool confirmed = false;
        QuitConfirmation::request (engine->getCoreView(), engine->getSettings().getUserSettings(), peer, [&confirmed] { confirmed = true; });
        if (! confirmed)
            std::printf ("the quit asked a question first\n");
        window->setVisible (false);
        double w0 = 0.0;
        bool finished = false;
        engine->beginShutdown (
            [this, &w0] {
                w0 = nowMs();
                engine->getCoreView().setUserInterface (nullptr);
                window.reset();
                windowSeconds = (nowMs() - w0) * 0.001;
            },
            KelvaneEngine::quitWaitMs, [] (int waitMs) { return ImportFilesTask::stopAll (waitMs); }, [&finished] (bool) { finished = true; });
        while (! finished)
            pump();
        engine->shutdown();
        const double t1 = nowMs();
        storeSeconds = (w0 - t0) * 0.001; // up to the interface's deletion: the store
        const double c0 = nowMs();
        storedJobs = countStoredJobs();
        const double c1 = nowMs();
        engine.reset();
        engineSeconds = ((nowMs() - c1) + (t1 - w0)) * 0.001 - windowSeconds; // the jobs' deletion and the engine's end
        return ((nowMs() - t0) - (c1 - c0)) * 0.001;
    }

    /** The jobs in the stored job list the shutdown wrote into the settings file ("</jobN>"
        closes each), read back as another program would: "CPRP", then a zlib stream. */
    int countStoredJobs()
    {
        juce::FileInputStream file (engine->getSettings().getSettingsFile());
        char magic[4] = {};
        if (file.failedToOpen() || file.read (magic, 4) != 4 || std::memcmp (magic, "CPRP", 4) != 0)
            return -1;
        juce::GZIPDecompressorInputStream in (&file, false, juce::GZIPDecompressorInputStream::zlibFormat);
        const std::string closing = "</job";
        std::string carry;
        std::vector<char> buffer (1 << 20);
        int n = 0;
        for (;;)
        {
            const int got = in.read (buffer.data(), (int) buffer.size());
            if (got <= 0)
                break;
            std::string chunk = carry + std::string (buffer.data(), (size_t) got);
            for (size_t at = chunk.find (closing); at != std::string::npos; at = chunk.find (closing, at + closing.size()))
                ++n;
            carry = chunk.substr (chunk.size() - std::min (chunk.size(), closing.size() - 1));
        }
        return n;
    }

    /** Drops the input folder on the window and waits until every file is a row. */
    void dropAndWait (int expectedRows)
    {
        peer->filesDropped ({ inputFolder().getFullPathName() }, 10, 10);
        while (ImportFilesTask::getNumTasks() > 0 || peer->tableModel.getNumRows() < expectedRows)
            pump();
    }

    juce::File config;
    std::unique_ptr<KelvaneEngine> engine;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
    int storedJobs = -1;
    double storeSeconds = 0.0, windowSeconds = 0.0, engineSeconds = 0.0;
};

/** Rows that do not show their job as the core has it, and jobs without a row. */
int countStaleRows (const TableModel& model, const Core& core)
{
    const auto views = core.getJobViews();
    std::vector<const JobView*> byId;
    for (auto& v : views)
    {
        if (byId.size() <= (size_t) v.identifier.value)
            byId.resize ((size_t) v.identifier.value + 1, nullptr);
        byId[(size_t) v.identifier.value] = &v;
    }
    int stale = std::abs ((int) views.size() - model.getNumRows());
    for (int i = 0; i < model.getNumRows(); ++i)
    {
        const auto& row = *model.getRow (i);
        const auto id = (size_t) row.key.identifier.value;
        const auto* v = id < byId.size() ? byId[id] : nullptr;
        if (v == nullptr || v->serial != row.key.serial || ! row.jobExists || v->changeCount != row.changeCount
            || v->jobState != row.job.jobState || v->inProcess != row.job.inProcess || v->errorsOccured != row.job.errorsOccured)
            ++stale;
    }
    return stale;
}

bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
        && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void BM_WindowScanOfManyFiles (benchmark::State& state)
{
    if (! hasDisplay())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }
    const int count = numFiles();
    inputFiles();
    std::printf ("files: %d, load average: %s\n", count, juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());

    for (auto _ : state)
    {
        LatenessProbe probe;
        std::vector<double> importLateness, startLateness, runLateness, quitLateness, removalLateness, idle;

        // The window: drop, Scan, quit.
        double quitStoreSeconds = 0.0, quitWindowSeconds = 0.0, quitEngineSeconds = 0.0;
        double runMessageThreadCpu = 0.0, heapImported = 0.0, heapRun = 0.0, viewBytes = 0.0;
        // The phases' bounds on the steady clock (CLOCK_MONOTONIC), for a profiler's time filter.
        double importStartClock = 0.0, importEndClock = 0.0, runStartClock = 0.0;
        double importSeconds = 0.0, runStartSeconds = 0.0, windowRunSeconds = 0.0, quitSeconds = 0.0, rssImported = 0.0, rssRun = 0.0, rssIdle = 0.0;
        int staleRows = -1, lost = -1, failed = -1, storedJobs = -1;
        {
            MainWindow w ("window");
            auto& core = w.engine->getCore();
            probe.trace.listLock (core);
            probe.phase (importLateness, "import");
            const double i0 = nowMs();
            importStartClock = i0 * 0.001;
            w.dropAndWait (count);
            importEndClock = nowMs() * 0.001;
            importSeconds = (nowMs() - i0) * 0.001;
            probe.phase (idle);
            pump (500);
            rssImported = statusMB ("VmRSS");
            heapImported = heapMB();

            // The run start: from the command until the first job is done (every job queued,
            // the order taken from the rows, the first results shown); then the run.
            probe.phase (startLateness, "start");
            const double cpu0 = threadCpuSeconds();
            const double r0 = nowMs();
            runStartClock = r0 * 0.001;
            w.peer->commandManager.invokeDirectly (Peer::startStopProcessing, false);
            while ((! runActive (core) || core.getJobStatistics().numDone == 0) && nowMs() - r0 < 60000.0)
                pump();
            runStartSeconds = (nowMs() - r0) * 0.001;
            probe.phase (runLateness, "run");
            while (runActive (core))
                pump();
            windowRunSeconds = (nowMs() - r0) * 0.001;
            runMessageThreadCpu = threadCpuSeconds() - cpu0;
            probe.phase (idle);

            // The last notifications are on their way: every row must catch up with its job.
            const double c0 = nowMs();
            while ((staleRows = countStaleRows (w.peer->tableModel, core)) != 0 && nowMs() - c0 < 10000.0)
                pump (50);
            int scanned = 0;
            failed = 0;
            for (auto& v : core.getJobViews())
            {
                scanned += (v.jobState & JobState::scanned) != 0 ? 1 : 0;
                failed += v.errorsOccured ? 1 : 0;
            }
            lost = count - scanned - failed;
            rssRun = statusMB ("VmRSS");
            heapRun = heapMB();
            {
                // What one job's view (a row's copy) holds once the job has run.
                const double before = heapMB();
                const auto copies = core.getJobViews();
                viewBytes = (heapMB() - before) * 1048576.0 / (double) juce::jmax ((size_t) 1, copies.size());
            }
            pump (5000);
            rssIdle = statusMB ("VmRSS");

            probe.phase (quitLateness, "quit");
            quitSeconds = w.quit();
            probe.phase (idle);
            probe.stopTimer();
            storedJobs = w.storedJobs;
            quitStoreSeconds = w.storeSeconds;
            quitWindowSeconds = w.windowSeconds;
            quitEngineSeconds = w.engineSeconds;
            probe.startTimer (LatenessProbe::periodMs);
        }

        // A second window: the same drop, then every row removed.
        double removalSeconds = 0.0, removalStartClock = 0.0, removalEndClock = 0.0, rssRemovalFull = 0.0, rssRemoved = 0.0;
        int rowsLeft = -1;
        {
            MainWindow w ("removal");
            w.dropAndWait (count);
            rssRemovalFull = statusMB ("VmRSS");
            const int releasesBefore = w.engine->getCore().getReports().getNumMemoryReleases();
            probe.trace.listLock (w.engine->getCore());
            pump (300);
            probe.phase (removalLateness, "removal");
            const double d0 = nowMs();
            removalStartClock = d0 * 0.001;
            w.peer->commandManager.invokeDirectly (Peer::selectAll, false);
            w.peer->commandManager.invokeDirectly (Peer::removeSelected, false);
            auto* container = w.peer->overlay.getCurrent();
            auto* dialog = container != nullptr ? dynamic_cast<kelvane::Dialog*> (container->getContent()) : nullptr;
            if (dialog != nullptr)
                for (auto* b : dialog->getButtons())
                    if (b->getComponentID() == "1")
                        b->triggerClick();
            while (w.peer->tableModel.getNumRows() > 0 && nowMs() - d0 < 60000.0)
                pump();
            removalSeconds = (nowMs() - d0) * 0.001;
            removalEndClock = nowMs() * 0.001;
            rowsLeft = w.peer->tableModel.getNumRows();
            probe.phase (idle);
            // Once the last removed job is deleted, what they held is given back.
            while (w.engine->getCore().getReports().getNumMemoryReleases() == releasesBefore && nowMs() - d0 < 120000.0)
                pump (20);
            rssRemoved = statusMB ("VmRSS");
        }

        // The core alone on the same files.
        double coreRunSeconds = 0.0;
        {
            auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { benchFolder().getChildFile ("config-core"), {} });
            engine->initialise();
            configure (*engine);
            auto& core = engine->getCore();
            for (auto& f : inputFiles())
                core.importFiles (f, false, false);
            const double r0 = nowMs();
            core.startProcessing (true);
            while (runActive (core))
                pump (20);
            coreRunSeconds = (nowMs() - r0) * 0.001;
            engine->shutdown();
        }
        IOProvider::resetToDefaults();
        probe.trace.write();

        state.SetIterationTime (windowRunSeconds);
        state.counters["files"] = count;
        state.counters["import_s"] = importSeconds;
        state.counters["run_window_s"] = windowRunSeconds;
        state.counters["run_core_s"] = coreRunSeconds;
        // How busy the message thread was during the window's run (its CPU time over the run's).
        state.counters["run_msg_busy"] = windowRunSeconds > 0.0 ? runMessageThreadCpu / windowRunSeconds : 0.0;
        state.counters["run_ratio"] = coreRunSeconds > 0.0 ? windowRunSeconds / coreRunSeconds : 0.0;
        state.counters["import_late_max_ms"] = longest (importLateness);
        state.counters["import_late_max_at_s"] = probe.longestStartedAt (importLateness);
        state.counters["run_late_max_at_s"] = probe.longestStartedAt (runLateness);
        state.counters["start_s"] = runStartSeconds;
        state.counters["start_late_max_ms"] = longest (startLateness);
        state.counters["start_late_p99_ms"] = percentile (startLateness, 0.99);
        state.counters["removal_late_max_at_s"] = probe.longestStartedAt (removalLateness);
        state.counters["import_late_p99_ms"] = percentile (importLateness, 0.99);
        state.counters["run_late_max_ms"] = longest (runLateness);
        state.counters["run_late_p99_ms"] = percentile (runLateness, 0.99);
        state.counters["quit_late_max_ms"] = longest (quitLateness);
        state.counters["quit_late_p99_ms"] = percentile (quitLateness, 0.99);
        state.counters["removal_late_max_ms"] = longest (removalLateness);
        state.counters["removal_late_p99_ms"] = percentile (removalLateness, 0.99);
        state.counters["removal_s"] = removalSeconds;
        state.counters["rows_left"] = rowsLeft;
        state.counters["rss_import_MB"] = rssImported;
        state.counters["rss_run_MB"] = rssRun;
        state.counters["rss_idle_MB"] = rssIdle;
        state.counters["rss_removal_full_MB"] = rssRemovalFull;
        state.counters["rss_removed_MB"] = rssRemoved;
        // What the jobs and rows hold, without the allocator's free but unreturned memory.
        state.counters["heap_import_MB"] = heapImported;
        state.counters["heap_run_MB"] = heapRun;
        state.counters["view_B"] = viewBytes;
        state.counters["quit_s"] = quitSeconds;
        // Its parts: up to the window's deletion (the threads' stop and the store, the job
        // list made and written on the settings writer's thread), the window's deletion, the
        // rest (the jobs' deletion on their own thread, the engine's end).
        state.counters["quit_store_s"] = quitStoreSeconds;
        state.counters["quit_window_s"] = quitWindowSeconds;
        state.counters["quit_engine_s"] = quitEngineSeconds;
        state.counters["stale_rows"] = staleRows;
        state.counters["lost"] = lost;
        state.counters["failed"] = failed;
        state.counters["stored_jobs_missing"] = count - storedJobs;

        // The figures side by side.
        std::printf ("\n%-10s %14s %10s %12s %10s\n", "phase", "longest (ms)", "at (s)", "p99 (ms)", "took (s)");
        const struct
        {
            const char* name;
            std::vector<double>& lateness;
            double seconds;
        } phases[] = { { "import", importLateness, importSeconds },
                       { "run start", startLateness, runStartSeconds },
                       { "run", runLateness, windowRunSeconds - runStartSeconds },
                       { "quit", quitLateness, quitSeconds },
                       { "removal", removalLateness, removalSeconds } };
        for (auto& p : phases)
            std::printf ("%-10s %14.1f %10.2f %12.1f %10.2f\n", p.name, longest (p.lateness), probe.longestStartedAt (p.lateness),
                         percentile (p.lateness, 0.99), p.seconds);
        std::printf ("run: window %.2f s, core alone %.2f s, ratio %.3f; message thread busy %.0f %%\n", windowRunSeconds, coreRunSeconds,
                     coreRunSeconds > 0.0 ? windowRunSeconds / coreRunSeconds : 0.0,
                     windowRunSeconds > 0.0 ? 100.0 * runMessageThreadCpu / windowRunSeconds : 0.0);
        std::printf ("resident memory: %.0f MB after the import, %.0f MB after the run; %.0f MB with the second window's jobs, "
                     "%.0f MB once they were removed and the memory given back\n",
                     rssImported, rssRun, rssRemovalFull, rssRemoved);
        std::printf ("quit: %.2f s (store %.2f s, window %.2f s, engine %.2f s)\n", quitSeconds, quitStoreSeconds, quitWindowSeconds,
                     quitEngineSeconds);
        std::printf ("on the monotonic clock (s): import %.3f-%.3f, run start %.3f-%.3f, removal %.3f-%.3f\n", importStartClock,
                     importEndClock, runStartClock, runStartClock + runStartSeconds, removalStartClock, removalEndClock);
        std::printf ("lost %d, failed %d, stale rows %d, rows left after removal %d, stored jobs missing %d\n\n", lost, failed,
                     staleRows, rowsLeft, count - storedJobs);
    }
    std::printf ("load average after: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());
}
BENCHMARK (BM_WindowScanOfManyFiles)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    return kelvane::bench::runWindowBenchmarks (argc, argv);
}
