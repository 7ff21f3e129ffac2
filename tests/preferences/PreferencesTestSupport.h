#pragma once
// Shared by the preferences tests: a headless engine (core, folder and report settings, settings
// file in a private folder), a host that records the panel's dialogs and answers its folder
// choices from a script, the application look-and-feel as default, and clicks that go through
// the message loop as a user's would.
#include "widgets/ApplicationDialogs.h"
#include "style/KelvaneLookAndFeel.h"
#include "engine/KelvaneEngine.h"
#include "preferences/CustomPreferencesPanel.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/TestSupport.h"
#include "tests/support/fsguard/FileSystemGuard.h"

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace prefstest
{
/** The message text of an application dialog. */
inline juce::String messageOf (const kelvane::Dialog& dialog)
{
    struct Access : kelvane::Dialog
    {
        static juce::String read (const kelvane::Dialog& d) { return (d.*(&Access::messageText)).getText(); }
    };
    return Access::read (dialog);
}

inline juce::String titleOf (const kelvane::Dialog& dialog) { return dialog.getTitle().getText(); }

/** Records what the panel shows, closes the panel it is given, and picks folders from a script. */
struct RecordingHost : PreferencesHost
{
    void showOverlay (std::unique_ptr<OverlayContainer::Content> content) override { shown.push_back (std::move (content)); }
    void closePreferencesPanel() override
    {
        ++closes;
        if (onClose)
            onClose();
    }
    juce::File chooseFolder (const juce::String& title) override
    {
        chooserTitles.add (title);
        if (choices.empty())
            return {};
        auto f = choices.front();
        choices.pop_front();
        return f;
    }
    quorix::DirectoryPathEditorValueSyncronizer::WritabilityProbe getWritabilityProbe() const override
    {
        // Tests run as root: folders under readOnly count as unwritable.
        return [this] (const juce::File& f) {
            return readOnly == juce::File() || ! f.isAChildOf (readOnly);
        };
    }

    /** The dialogs shown so far. */
    std::vector<kelvane::Dialog*> dialogs() const
    {
        std::vector<kelvane::Dialog*> result;
        for (auto& c : shown)
            if (auto* d = dynamic_cast<kelvane::Dialog*> (c.get()))
                result.push_back (d);
        return result;
    }

    std::vector<std::unique_ptr<OverlayContainer::Content>> shown;
    std::deque<juce::File> choices;
    juce::StringArray chooserTitles;
    juce::File readOnly;
    std::function<void()> onClose;
    int closes = 0;
};

/** A headless engine started as the application starts it, with the application
    look-and-feel as default and a panel slot. */
struct PreferencesFixture : ::testing::Test
{
    static void SetUpTestSuite() { lookAndFeel = std::make_unique<kelvane::KelvaneLookAndFeel>(); }
    static void TearDownTestSuite() { lookAndFeel.reset(); }

    void SetUp() override
    {
        // The pages save on OK, on Apply, or when a test calls save() as the panel would: every
        // disk call the program makes on this thread is judged, in the event loop or not.
        if (judgesOutsideTheLoop())
            kelvane::test::fileSystemGuard::judgeOutsideTheLoopInThisTest();
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("prefs"));
        startEngine();
        host.onClose = [this] { panel.reset(); };
    }

    void TearDown() override
    {
        panel.reset();
        host.shown.clear();
        if (engine != nullptr)
            engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
    }

    /** Whether the calls outside the event loop are judged in this fixture's tests. */
    virtual bool judgesOutsideTheLoop() const { return true; }

    virtual void startEngine()
    {
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->startUp();
    }

    Core& core() { return engine->getCore(); }
    IOProvider& io() { return engine->getIOProvider(); }
    ReportManager& reports() { return engine->getReportManager(); }

    CustomPreferencesPanel& openPanel()
    {
        panel = std::make_unique<CustomPreferencesPanel> (engine->getCoreView(), host);
        return *panel;
    }

    /** A folder under the test's own folder, made when asked. */
    juce::File folder (const juce::String& relative, bool create = true)
    {
        auto f = dir.getChildFile (relative);
        if (create)
            f.createDirectory();
        return f;
    }

    /** A click as the user makes it: delivered by the message loop, ignored while disabled. */
    static void click (juce::Button& b)
    {
        b.triggerClick();
        kelvane::test::runMessages (20);
    }

    static inline std::unique_ptr<kelvane::KelvaneLookAndFeel> lookAndFeel;
    kelvane::test::ScopedDefaultLookAndFeel scopedLookAndFeel { *lookAndFeel };
    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    RecordingHost host;
    std::unique_ptr<CustomPreferencesPanel> panel;
};

/** A preferences fixture whose workers wait until the test ends, so that a run started by
    the user stays on meanwhile. */
template <typename Fixture>
struct WithHeldWorkers : Fixture
{
    void startEngine() override
    {
        this->engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options {
            this->dir.getChildFile ("config"),
            [this] { return std::make_unique<coretest::ScriptedWorker> ([this] (coretest::ScriptedWorker& w) {
                         while (! release && ! w.stopRequested())
                             juce::Thread::sleep (2);
                         w.job->jobState = JobState::scanned;
                     },
                                                                        nullptr); } });
        this->engine->startUp();
    }

    void TearDown() override
    {
        release = true;
        Fixture::TearDown();
    }

    std::atomic<bool> release { false };
};
} // namespace prefstest
