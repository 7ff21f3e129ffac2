// The administrator lock in a real window (label "window": run under Xvfb): passwords typed
// key by key and buttons clicked through the window, while an earlier answer still waits.
#include "widgets/AccessManager.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/widgets/LockPromptDriving.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <iostream>

using namespace kelvane::test;

namespace
{
struct CountingObject : AccessManager::AccessObject
{
    CountingObject()
        : AccessObject ("GuardedInWindow", "Guarded in a window")
    {}
    void runGuardedAction() override { ++runs; }
    int runs = 0;
};

struct MainComponent : TestWindow
{
    MainComponent()
        : TestWindow ({ 120, 100, 800, 600 }, "Main")
    {}
    OverlayHost overlays { *this };
};

struct LockInWindow : AppLookAndFeel
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        main = std::make_unique<MainComponent>();
        driving = std::make_unique<LockPromptDriving> (main->overlays);
        manager = AccessManager::getInstance();
        ASSERT_NE (manager, nullptr);
        manager->setShowOverlayFunction ([this] (std::unique_ptr<OverlayContainer::Content> c) { main->overlays.show (std::move (c)); });
        manager->setFirstRetryDelayMs (1);
        driving->setPassword (*manager, "pw");
        manager->setAdminModeEnabled (true);
        ASSERT_TRUE (manager->isAdminModeEnabled());
    }

    void TearDown() override
    {
        AccessManager::deleteInstance();
        main->overlays.flushPending();
        driving.reset();
        main.reset();
    }

    /** A wrong entry, counted, so that the next wrong one waits (at least `waitMs`). */
    void oneWrongEntry (int waitMs)
    {
        manager->setFirstRetryDelayMs (1);
        object.perform();
        driving->waitForPrompt();
        driving->typeAndClick ("wrong", 1);
        ASSERT_TRUE (runUntil ([&] { return manager->getFailedAttempts() == 1 && ! manager->isBusy(); }, 20000));
        ASSERT_NE (driving->shown(), nullptr);
        click (*driving->shown()->getButtons()[0]); // the warning's "OK"
        ASSERT_TRUE (runUntil ([&] { return driving->shown() == nullptr; }));
        manager->setFirstRetryDelayMs (waitMs / 2); // the second wrong entry waits twice that
    }

    std::unique_ptr<MainComponent> main;
    std::unique_ptr<LockPromptDriving> driving;
    AccessManager* manager = nullptr;
    // (The last access object to go takes the manager with it: this one goes after TearDown.)
    CountingObject object;
};
} // namespace

// A wrong entry waits (here 8 s); the right one typed meanwhile, in the same prompt or in one
// opened again, runs the action, and the overtaken "not correct" never appears.
TEST_F (LockInWindow, TheRightPasswordTypedWhileAWrongAnswerWaitsOpensWithoutTheStaleWarning)
{
    for (const bool openedAgain : { false, true })
    {
        SCOPED_TRACE (openedAgain ? "in a prompt opened again" : "in the waiting prompt");
        object.runs = 0;
        oneWrongEntry (8000);

        object.perform();
        driving->waitForPrompt();
        driving->typeAndClick ("still wrong", 1);

        // The prompt stays and says that it waits.
        auto* waiting = driving->shown<kelvane::AdministratorDialog>();
        ASSERT_NE (waiting, nullptr) << "the prompt closed while its answer waits";
        EXPECT_EQ (waiting->getWaitingText(), AccessManager::waitingText);
        EXPECT_TRUE (waiting->getWaitingLabel().isShowing());
        EXPECT_TRUE (manager->isBusy());

        if (openedAgain)
        {
            object.perform();
            auto* again = driving->shown<kelvane::AdministratorDialog>();
            ASSERT_NE (again, nullptr);
            ASSERT_NE (again, waiting);
            EXPECT_EQ (again->getWaitingText(), AccessManager::waitingText) << "the answer still waits";
        }

        driving->typeAndClick ("pw", 1);
        ASSERT_TRUE (runUntil ([&] { return object.runs == 1; }, 30000));

        // Whatever the overtaken answer would have said never comes.
        ASSERT_TRUE (runUntil ([&] { return ! manager->isBusy(); }, 30000));
        ASSERT_TRUE (flushMessages()); // whatever the last answer showed is on screen
        EXPECT_EQ (driving->shown(), nullptr) << "something is drawn over the opened action";
        EXPECT_EQ (object.runs, 1);
        EXPECT_EQ (manager->getFailedAttempts(), 0);
    }
}

// "Cancel" in a prompt whose answer waits drops the answer: a right password typed before
// runs nothing once cancelled.
TEST_F (LockInWindow, CancelWhileTheAnswerWaitsDropsIt)
{
    oneWrongEntry (8000);

    object.perform();
    driving->waitForPrompt();
    driving->typeAndClick ("still wrong", 1);
    ASSERT_NE (driving->shown<kelvane::AdministratorDialog>(), nullptr) << "the prompt closed while its answer waits";
    // Checked: its "not correct" waits 8 s, and so does any entry made meanwhile.
    ASSERT_TRUE (runUntil ([&] { return manager->getFailedAttempts() == 2; }, 20000));
    driving->typeAndClick ("pw", 1);
    auto* prompt = driving->shown<kelvane::AdministratorDialog>();
    ASSERT_NE (prompt, nullptr);
    EXPECT_TRUE (prompt->isWaiting());
    click (*prompt->getButtons()[0]);
    EXPECT_TRUE (runUntil ([&] { return driving->shown() == nullptr; }));
    EXPECT_FALSE (manager->isBusy()) << "the waiting answer was dropped";
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (object.runs, 0);
    EXPECT_EQ (driving->shown(), nullptr);
}

// The waiting prompt as drawn, for a look (written to the tests' temporary folder).
TEST_F (LockInWindow, TheWaitingPromptIsDrawn)
{
    oneWrongEntry (8000);
    object.perform();
    driving->waitForPrompt();
    driving->typeAndClick ("wrong", 1);
    auto* waiting = driving->shown<kelvane::AdministratorDialog>();
    ASSERT_NE (waiting, nullptr);
    ASSERT_TRUE (waiting->isWaiting());

    const auto image = main->createComponentSnapshot (main->getLocalBounds());
    const char* tmp = std::getenv ("KELVANE_TEST_TMP");
    const auto png = juce::File (tmp != nullptr && *tmp != 0 ? tmp : "/tmp").getChildFile ("lock-waiting-prompt.png");
    png.deleteFile();
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    std::cout << "waiting prompt drawn to " << png.getFullPathName() << std::endl;

    // The line sits between the field and the buttons, inside the dialog, and is drawn in grey.
    const auto line = waiting->getWaitingLabel().getBounds();
    EXPECT_GT (line.getY(), waiting->getTextEditor().getBottom() - 1);
    EXPECT_LT (line.getBottom(), waiting->getButtons()[0]->getY() + 1);
    EXPECT_GT (line.getHeight(), 10);
    bool greyText = false;
    const auto area = waiting->getWaitingLabel().getScreenBounds() - main->getScreenPosition();
    for (int y = area.getY(); y < area.getBottom() && ! greyText; ++y)
        for (int x = area.getX(); x < area.getRight() && ! greyText; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            greyText = c.getBrightness() > 0.45f && c.getSaturation() < 0.1f;
        }
    EXPECT_TRUE (greyText) << "no text drawn on the waiting line";
}
