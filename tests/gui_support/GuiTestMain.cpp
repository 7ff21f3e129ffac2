// Entry point of every interface test. Starts JUCE with a private HOME (no test touches the
// real user's settings; failed assertions fail the tests: see runAllTests), fixes the display
// scale at 1.0 and makes the kit look-and-feel, with its embedded Roboto faces, the default,
// so every text pixel is the same on every machine.
// With an X display (tests labelled "window", run under Xvfb) windows can be opened; without
// one, painting into images works all the same.
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/fsguard/FileSystemGuard.h"
#include "style/QrxLookAndFeel.h"
#include "uikit/LoopRounds.h"

namespace
{
struct GuiEnvironment : ::testing::Environment
{
    void SetUp() override
    {
        // With a display, windows need JUCE to believe it runs an application: it then starts
        // X threading and its own X error handler (without it, bare Xvfb's missing window
        // manager atoms end the process). Painting into images needs none of this.
        if (kelvane::test::hasDisplay())
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        // Before the framework looks the window manager's atoms up, as on a desktop.
        windowManagerAtoms = kelvane::test::holdWindowManagerAtoms();
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        quorix::LoopRounds::reserve();
        // Calls outside the event loop are the tests' own, but in the fixtures that ask for
        // them to be judged (fileSystemGuard::judgeOutsideTheLoopInThisTest): those whose
        // tests drive windows that save. The other fixtures' set-ups are not declared yet.
        kelvane::test::fileSystemGuard::watchThisThread (kelvane::test::fileSystemGuard::OutsideTheLoop::theTestsOwn);
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        lookAndFeel = std::make_unique<quorix::qrxLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        lookAndFeel.reset();
        windowManagerAtoms.reset(); // (while the framework's X library is loaded)
        init.reset();
        juce::JUCEApplicationBase::createInstance = nullptr;
    }

    std::shared_ptr<void> windowManagerAtoms;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    std::unique_ptr<quorix::qrxLookAndFeel> lookAndFeel;
};
} // namespace

int main (int argc, char** argv)
{
    return kelvane::test::runAllTests (argc, argv, new GuiEnvironment);
}
