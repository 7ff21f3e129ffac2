// The real program, started as a user starts it: on its own X server (1440 x 900, no window
// manager) with an empty home folder. It writes one banner line, opens one window with its
// title at its first bounds, has written a complete settings file by the time the window is up,
// refuses a second start of the same user without a second window and quits on Ctrl+Q with
// status 0. Without a display it says so in one line and ends with status 2. A quit whose
// process cannot finish leaving (a thread that never comes back from a call) does not keep
// the next start from starting.
//
// The program is the build's kelvane; KELVANE_APP_UNDER_TEST names another one (for example
// the release build's), KELVANE_APP_UNDER_TEST_DEBUG=1 when that one is a debug build.
#include <gtest/gtest.h>

#include "KelvaneVersion.h"
#include "core/watch/IntegrityCheck.h"
#include "core/settings/KelvaneStateRoot.h"
#include "tests/support/HostRequirement.h"
#include "tests/application/ProcessDriving.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/TestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <thread>

using namespace kelvane::test;

namespace
{
// What "Peer" holds in the stored tree, in order.
const juce::StringArray expectedPeerChildren { "TableModel", "AccessManager" };

juce::String appUnderTest()
{
    if (const char* p = std::getenv ("KELVANE_APP_UNDER_TEST"); p != nullptr && p[0] != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile (p).getFullPathName();
    return KELVANE_APP_BINARY;
}

bool appIsDebugBuild()
{
    if (const char* p = std::getenv ("KELVANE_APP_UNDER_TEST"); p != nullptr && p[0] != 0)
        return juce::String (std::getenv ("KELVANE_APP_UNDER_TEST_DEBUG")) == "1";
#ifndef NDEBUG // built with the program (JUCE_DEBUG is not defined for tests)
    return true;
#else
    return false;
#endif
}

/** The lines the program wrote to its standard error stream, without the framework's own
    messages of a debug build (its version line and the X errors a missing window manager
    causes), which a release build never writes. */
juce::StringArray programLines (const juce::File& stderrFile)
{
    juce::StringArray lines;
    lines.addLines (stderrFile.loadFileAsString());
    lines.removeEmptyStrings();
    if (appIsDebugBuild())
        for (int i = lines.size(); --i >= 0;)
            if (lines[i] == juce::SystemStats::getJUCEVersion() || lines[i].startsWith ("ERROR: X returned "))
                lines.remove (i);
    return lines;
}

/** A private X server with one 1440 x 900 screen, on a free display number far from the
    usual ones (never ":0", which the framework tries when DISPLAY is unset). */
class PrivateXServer
{
public:
    explicit PrivateXServer (const juce::File& scratch)
    {
        const int base = 1000 + (int) (::getpid() % 4000);
        for (int n = base; n < base + 40 && display.isEmpty(); ++n)
        {
            const auto name = juce::String (n);
            if (juce::File ("/tmp/.X11-unix/X" + name).exists() || juce::File ("/tmp/.X" + name + "-lock").exists())
                continue;
            auto candidate = std::make_unique<Process> (std::vector<std::string> { "Xvfb", ":" + name.toStdString(), "-screen", "0",
                                                                                   "1440x900x24", "-nolisten", "tcp", "-noreset" },
                                                        Environment::current(), juce::File(), scratch.getChildFile ("xvfb.log"));
            if (! candidate->started())
                return;
            // Up once its socket is there; a server that ends found the number taken.
            for (int i = 0; i < 200 && candidate->isRunning(); ++i)
            {
                if (juce::File ("/tmp/.X11-unix/X" + name).exists())
                {
                    display = ":" + name;
                    server = std::move (candidate);
                    break;
                }
                juce::Thread::sleep (50);
            }
        }
    }

    bool isRunning() const { return display.isNotEmpty(); }
    juce::String getDisplay() const { return display; }

private:
    std::unique_ptr<Process> server;
    juce::String display;
};

struct KelvaneBinaryTest : ::testing::Test
{
    void SetUp() override
    {
        scratch = juce::File (makeFreshTempDir ("binary"));
        home = scratch.getChildFile ("home");
        runtime = scratch.getChildFile ("run");
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (runtime.createDirectory());
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        ASSERT_TRUE (juce::File (appUnderTest()).existsAsFile()) << appUnderTest();
    }

    /** The user's environment: an empty home without ".config", a private runtime folder. */
    Environment userEnvironment (const juce::String& display) const
    {
        auto env = Environment::current();
        env.set ("HOME", home.getFullPathName().toStdString())
            .set ("XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString())
            .unset ("XDG_CONFIG_HOME")
            .unset ("XDG_CACHE_HOME")
            .unset ("XDG_DATA_HOME");
        if (display.isEmpty())
            env.unset ("DISPLAY");
        else
            env.set ("DISPLAY", display.toStdString());
        return env;
    }

    ToolResult x (const std::vector<std::string>& argv, const juce::String& display)
    {
        return runTool (argv, userEnvironment (display), scratch);
    }

    /** The ids of the windows whose name starts with the product word. */
    juce::StringArray findWindows (const juce::String& display)
    {
        juce::StringArray ids;
        ids.addLines (x ({ "xdotool", "search", "--name", "^kelvane  v" }, display).output);
        ids.removeEmptyStrings();
        return ids;
    }

    /** The product's windows, once there is one or the program has ended (30 s at most). */
    juce::StringArray waitForWindows (Process& program, const juce::String& display)
    {
        juce::StringArray windows;
        for (int i = 0; i < 300 && windows.isEmpty() && program.isRunning(); ++i)
        {
            juce::Thread::sleep (100);
            windows = findWindows (display);
        }
        return windows;
    }

    /** Ctrl+Q typed as a user types it, once the window shows: the window given the keyboard
        focus, then real key events (the server's test extension). Keys sent to the window
        alone leave the server's keyboard without Ctrl, and the framework takes its modifiers
        from any pointer event in between (the window appearing under the pointer). */
    void typeCtrlQ (const std::string& window, const juce::String& display)
    {
        for (int i = 0; i < 300 && ! x ({ "xwininfo", "-id", window }, display).output.contains ("IsViewable"); ++i)
            juce::Thread::sleep (100);
        x ({ "xdotool", "windowfocus", "--sync", window, "key", "ctrl+q" }, display);
    }

    juce::File scratch, home, runtime;
};

/** "Absolute upper-left X", "...Y", "Width", "Height" of xwininfo's answer. */
juce::Rectangle<int> windowBounds (const juce::String& xwininfo)
{
    auto value = [&xwininfo] (const char* label) {
        return xwininfo.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue();
    };
    return { value ("Absolute upper-left X:"), value ("Absolute upper-left Y:"), value ("Width:"), value ("Height:") };
}

/** The id of the program's thread of that name, or 0. */
pid_t threadNamed (pid_t pid, const juce::String& name)
{
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");
    for (const auto& t : tasks.findChildFiles (juce::File::findDirectories, false))
        if (t.getChildFile ("comm").loadFileAsString().trimEnd() == name)
            return (pid_t) t.getFileName().getIntValue();
    return 0;
}

/** One thread of a program, held by this test as a debugger holds it: stopped where it is,
    so that it never answers a request to stop, and then at its exit, once the program
    leaves. The kernel finishes that exit only when the test lets the thread go: until then
    the program's process stays, with every descriptor it has open, as it does while a
    thread is stuck in a write to a share that stopped answering. */
class HeldThread
{
public:
    enum class Stage
    {
        starting,
        refused, // the system lets no test trace its child
        stopped,
        heldAtExit,
        gone
    };

    explicit HeldThread (pid_t threadId)
        : tracer ([this, threadId] { hold (threadId); })
    {}

    ~HeldThread()
    {
        letGo();
        tracer.join();
    }

    /** Waits up to timeoutMs until the thread has reached the stage (or a later one). */
    bool waitFor (Stage wanted, int timeoutMs)
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return stage >= wanted; });
        return stage == wanted;
    }

    Stage getStage()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return stage;
    }

    void letGo() { released = true; }

private:
    void reach (Stage s)
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            stage = s;
        }
        changed.notify_all();
    }

    // Every request of a tracer comes from the thread that attached.
    void hold (pid_t tid)
    {
        if (::ptrace (PTRACE_SEIZE, tid, nullptr, (void*) (long) PTRACE_O_TRACEEXIT) != 0
            || ::ptrace (PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
        {
            reach (Stage::refused);
            return;
        }
        // Held until let go: any other stop (a signal on its way to it) leaves it stopped too.
        while (! released)
        {
            int status = 0;
            const auto r = ::waitpid (tid, &status, WNOHANG | __WALL);
            if (r == tid && (WIFEXITED (status) || WIFSIGNALED (status)))
            {
                reach (Stage::gone);
                return;
            }
            if (r == tid && WIFSTOPPED (status) && (status >> 16) == PTRACE_EVENT_EXIT)
                reach (Stage::heldAtExit);
            else if (r == tid && WIFSTOPPED (status) && (status >> 16) == PTRACE_EVENT_STOP && getStage() == Stage::starting)
                reach (Stage::stopped);
            else if (r != tid)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        // Resumed (at its exit: it ends); a tracer that ends lets its threads go as well.
        ::ptrace (PTRACE_DETACH, tid, nullptr, nullptr);
    }

    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::starting;
    std::atomic<bool> released { false };
    std::thread tracer;
};

juce::StringArray childNames (const juce::XmlElement* e)
{
    juce::StringArray names;
    if (e != nullptr)
        for (auto* c : e->getChildIterator())
            names.add (c->getTagName());
    return names;
}
} // namespace

TEST_F (KelvaneBinaryTest, StartsOnceWritesItsSettingsAndQuitsOnCtrlQ)
{
    PrivateXServer xserver (scratch);
    ASSERT_TRUE (xserver.isRunning()) << "Xvfb did not start (package xvfb)";
    const auto display = xserver.getDisplay();

    const auto err1 = scratch.getChildFile ("first.err");
    Process first ({ appUnderTest().toStdString() }, userEnvironment (display), {}, err1);
    ASSERT_TRUE (first.started());

    auto windows = waitForWindows (first, display);
    ASSERT_EQ (windows.size(), 1) << err1.loadFileAsString();
    const std::string window = windows[0].toStdString();
    // It is the window of this process.
    EXPECT_TRUE (x ({ "xdotool", "search", "--pid", std::to_string (first.getPid()) }, display).output.contains (windows[0]));

    // The title and the first bounds: the screen inset by 50 (no window manager, so the user
    // area is the whole screen and there is no frame).
    EXPECT_EQ (x ({ "xdotool", "getwindowname", window }, display).output.trimEnd(),
               juce::String (KELVANE_PRODUCT_NAME) + "  v" + kelvaneReleaseText());
    const auto info = x ({ "xwininfo", "-id", window }, display).output;
    EXPECT_EQ (windowBounds (info), juce::Rectangle<int> (50, 50, 1340, 800)) << info;
    EXPECT_TRUE (info.contains ("IsViewable")) << info;

    // The settings file is complete right after start-up (written by the start-up's restore).
    const auto settingsFile = home.getChildFile (".config/quorix/kelvane/kelvane.settings");
    for (int i = 0; i < 100 && ! settingsFile.existsAsFile(); ++i)
        juce::Thread::sleep (50);
    const auto pairs = decodeSettingsFile (settingsFile);
    ASSERT_TRUE (pairs.has_value()) << settingsFile.getFullPathName();
    ASSERT_EQ (pairs->count ("kelvane"), 1u);
    const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at ("kelvane").c_str()));
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getTagName(), "kelvane");
    EXPECT_EQ (tree->getStringAttribute ("propertiesFileCreatedWithAppVersion"), KelvaneStateRoot::getApplicationVersion());
    EXPECT_TRUE (tree->hasAttribute ("mainWindowState"));
    EXPECT_EQ (childNames (tree.get()), juce::StringArray ({ "Core", "IOProvider", "Peer", "Session" }));
    EXPECT_EQ (childNames (tree->getChildByName ("Core")), juce::StringArray ({ "MeasureSettings", "ReportManager" }));
    EXPECT_EQ (childNames (tree->getChildByName ("Peer")), expectedPeerChildren);

    // A second start of the same user ends at once, without a window of its own.
    {
        const auto err2 = scratch.getChildFile ("second.err");
        Process second ({ appUnderTest().toStdString() }, userEnvironment (display), {}, err2);
        ASSERT_TRUE (second.waitForExit (30000).has_value()) << "the second start did not end";
        EXPECT_EQ (second.exitCode(), 0);
        EXPECT_FALSE (programLines (err2).joinIntoString ("\n").contains (" v" + KelvaneStateRoot::getApplicationVersion()));
    }
    EXPECT_EQ (findWindows (display).size(), 1);
    EXPECT_TRUE (first.isRunning());

    // Ctrl+Q quits: the framework's quit command, exit status 0 (a sanitizer report fails it).
    x ({ "xdotool", "key", "--window", window, "ctrl+q" }, display);
    ASSERT_TRUE (first.waitForExit (60000).has_value()) << "Ctrl+Q did not end the program";
    EXPECT_EQ (first.exitCode(), 0) << err1.loadFileAsString();

    // Exactly one line of its own: the banner.
    EXPECT_EQ (programLines (err1),
               juce::StringArray ({ juce::String (KELVANE_PRODUCT_NAME) + " v" + KelvaneStateRoot::getApplicationVersion() }))
        << err1.loadFileAsString();
}

TEST_F (KelvaneBinaryTest, WithoutADisplaySaysSoInOneLineAndEndsWithStatusTwo)
{
    const auto err = scratch.getChildFile ("nodisplay.err");
    for (const auto& display : { juce::String(), juce::String (":7391") })
    {
        Process p ({ appUnderTest().toStdString() }, userEnvironment (display), {}, err);
        ASSERT_TRUE (p.waitForExit (60000).has_value());
        EXPECT_EQ (p.exitCode(), 2) << display;
        const auto lines = programLines (err);
        ASSERT_EQ (lines.size(), 1) << err.loadFileAsString();
        EXPECT_TRUE (lines[0].contains ("display")) << lines[0];
    }
}

// Quitting while a thread cannot be ended (it never comes back from a call: a write to a
// share that stopped answering) leaves the process once the quit's wait is over, with that
// thread still inside its call; the kernel keeps the process, and every descriptor it has
// open, until the call returns. The instance lock is let go of before the process leaves:
// a new start meanwhile starts normally, with its window, instead of finding the program
// "already running".
TEST_F (KelvaneBinaryTest, StartsWhileAQuitProgramCannotFinishLeaving)
{
    PrivateXServer xserver (scratch);
    ASSERT_TRUE (xserver.isRunning()) << "Xvfb did not start (package xvfb)";
    const auto display = xserver.getDisplay();

    const auto err1 = scratch.getChildFile ("first.err");
    Process first ({ appUnderTest().toStdString() }, userEnvironment (display), {}, err1);
    ASSERT_TRUE (first.started());
    auto windows = waitForWindows (first, display);
    ASSERT_EQ (windows.size(), 1) << err1.loadFileAsString();

    // The integrity watch's thread, which the quit asks to stop and waits for, never answers.
    pid_t integrity = 0;
    for (int i = 0; i < 300 && integrity == 0; ++i, juce::Thread::sleep (100))
        integrity = threadNamed (first.getPid(), IntegrityCheck::threadName);
    ASSERT_NE (integrity, 0) << "the program has no thread " << IntegrityCheck::threadName;
    HeldThread held (integrity);
    held.waitFor (HeldThread::Stage::stopped, 60000);
    KELVANE_REQUIRE_HOST (held.getStage() != HeldThread::Stage::refused, "KELVANE_ALLOW_NO_PTRACE",
                          "the system lets no test trace the program it started");
    ASSERT_EQ (held.getStage(), HeldThread::Stage::stopped);

    // The quit leaves the process, which cannot finish leaving.
    typeCtrlQ (windows[0].toStdString(), display);
    ASSERT_TRUE (held.waitFor (HeldThread::Stage::heldAtExit, 60000)) << "the quit did not leave the process\n"
                                                                       << err1.loadFileAsString();
    EXPECT_TRUE (first.isRunning());

    // A new start of the same user starts: its banner, its window.
    const auto err2 = scratch.getChildFile ("second.err");
    Process second ({ appUnderTest().toStdString() }, userEnvironment (display), {}, err2);
    ASSERT_TRUE (second.started());
    windows = waitForWindows (second, display);
    ASSERT_EQ (windows.size(), 1) << "the second start opened no window:\n" << err2.loadFileAsString();
    EXPECT_TRUE (x ({ "xdotool", "search", "--pid", std::to_string (second.getPid()) }, display).output.contains (windows[0]));
    EXPECT_EQ (programLines (err2),
               juce::StringArray ({ juce::String (KELVANE_PRODUCT_NAME) + " v" + KelvaneStateRoot::getApplicationVersion() }))
        << err2.loadFileAsString();
    EXPECT_EQ (held.getStage(), HeldThread::Stage::heldAtExit) << "the first program finished leaving meanwhile";

    typeCtrlQ (windows[0].toStdString(), display);
    ASSERT_TRUE (second.waitForExit (60000).has_value()) << "Ctrl+Q did not end the second program\n" << err2.loadFileAsString();
    EXPECT_EQ (second.exitCode(), 0) << err2.loadFileAsString();

    // Let go, the first process ends, with the quit's status.
    held.letGo();
    ASSERT_TRUE (first.waitForExit (60000).has_value());
    EXPECT_EQ (first.exitCode(), 0) << err1.loadFileAsString();
}
