// The administrator lock: guarded actions with the mode off and on, the password prompts and
// their exact texts, the hashes in the settings file (decoded here), older clear-text and
// damaged stored values, the recovery password and the growing wait after wrong entries.
// The dialogs go to an overlay host of a component that is not on screen; the message loop
// runs as in the application.
#include "widgets/AccessManager.h"
#include "widgets/PasswordHash.h"
#include "core/settings/ApplicationSettings.h"
#include "core/settings/KelvaneStateRoot.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/widgets/LockPromptDriving.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/TestSupport.h"

using namespace kelvane::test;

namespace
{
// An access object whose guarded action only counts its runs, so a test can see whether, and how
// often, a perform reached the action. The tests rely on construction registering it under its id.
struct CountingObject : AccessManager::AccessObject
{
    // The default id is the one the mode-off test passes to manager->perform; the second argument
    // is a display name.
    explicit CountingObject (const juce::String& objectId = "GuardedCounter")
        : AccessObject (objectId, "Guarded counter")
    {}
    // Reached only once access is granted; tests compare runs before and after each answer.
    void runGuardedAction() override { ++runs; }
    int runs = 0;
};

// Registered during static initialisation, as the preferences' access object is.
CountingObject staticObject ("StaticallyMadeObject");
// Evaluated during static initialisation right after staticObject, since both are in this
// translation unit and initialise in declaration order. It records whether constructing an access
// object had already made a manager instance and made the object findable by its id before main
// runs.
const bool staticObjectWasRegistered = AccessManager::getInstanceWithoutCreating() != nullptr
    && AccessManager::findAccessObject ("StaticallyMadeObject") == &staticObject;

// Typed as an answer in several tests; its upper-case form must fail.
const char* const recoveryPassword = "tusvek"; // the shipped one, documented in the README

/** A module standing in for the main component's "Peer". */
struct PeerModul final : InternalStateModul
{
    // The settings tests find the lock's element under a child named "Peer", so this name fixes
    // that path in the stored tree.
    PeerModul()
        : InternalStateModul ("Peer")
    {}
    // Empty: the module holds no state of its own and only carries the manager as a child.
    void restoreState (const juce::XmlElement&) override {}
    void saveState (juce::XmlElement&) override {}
};

/** The decoded pairs of the settings file; none when it does not decode. */
std::map<std::string, std::string> settingsPairs (const juce::File& file)
{
    // A file that does not decode gives an empty map, so a lookup such as ["kelvane"] yields an
    // empty string and the test fails on the parse instead of here.
    return decodeSettingsFile (file).value_or (std::map<std::string, std::string> {});
}

struct Lock : AppLookAndFeel, LockPromptDriving
{
    Lock()
        : LockPromptDriving (overlays)
    {}

    void SetUp() override
    {
        host.setSize (800, 600);
        // getInstance creates the singleton when none exists; TearDown deletes it, so each test
        // starts with no password and the mode off.
        manager = AccessManager::getInstance();
        ASSERT_NE (manager, nullptr);
        // Prompts and warnings go to this host, where waitForPrompt and shown() look for them.
        manager->setShowOverlayFunction ([this] (std::unique_ptr<OverlayContainer::Content> c) { overlays.show (std::move (c)); });
        // A 1 ms first wait keeps the wrong-entry cases fast; the delay test raises it to 400.
        manager->setFirstRetryDelayMs (1);
    }

    void TearDown() override
    {
        // Deleting the singleton lets the next test's getInstance start fresh; the flush then
        // handles overlay content still pending from this test.
        AccessManager::deleteInstance();
        overlays.flushPending();
    }

    /** The prompt on screen: a grey part, then an off-white one, Roboto Light 15, centred,
        wrapped by word, line spacing 5. */
    void expectPromptStyle (const juce::String& greyPart, const juce::String& whitePart)
    {
        auto* d = shown<kelvane::AdministratorDialog>();
        ASSERT_NE (d, nullptr);
        const auto& prompt = d->getPrompt();
        // The prompt must carry exactly two attributes. For "These action needs privileges!...",
        // the grey range covers the first 18 characters and the off-white range the rest.
        ASSERT_EQ (prompt.getNumAttributes(), 2);
        const auto& grey = prompt.getAttribute (0);
        const auto& white = prompt.getAttribute (1);
        EXPECT_EQ (prompt.getText().substring (grey.range.getStart(), grey.range.getEnd()), greyPart);
        EXPECT_EQ (prompt.getText().substring (white.range.getStart(), white.range.getEnd()), whitePart);
        EXPECT_EQ (grey.colour, juce::Colour (0xFF9C9C9C));
        EXPECT_EQ (white.colour, juce::Colour (0xFFF1F1F1));
        // Both parts share the same font, checked once for each.
        for (auto* a : { &grey, &white })
        {
            EXPECT_EQ (a->font.getTypefaceStyle(), "Light");
            EXPECT_FLOAT_EQ (a->font.getHeight(), 15.0f);
        }
        EXPECT_EQ (prompt.getJustification(), juce::Justification (juce::Justification::centred));
        EXPECT_EQ (prompt.getWordWrap(), juce::AttributedString::byWord);
        EXPECT_FLOAT_EQ (prompt.getLineSpacing(), 5.0f);
    }

    // These bind the driving helpers to this fixture's current manager, which some tests replace.
    void settle() { LockPromptDriving::settle (*manager); }
    void setPassword (const juce::String& password) { LockPromptDriving::setPassword (*manager, password); }

    juce::Component host;
    OverlayHost overlays { host };
    AccessManager* manager = nullptr;
};

} // namespace

TEST (LockRegistration, AStaticObjectRegistersDuringStaticInitialisation)
{
    EXPECT_TRUE (staticObjectWasRegistered);
}

// With the mode off, perform runs the action synchronously and shows nothing. Perform by id
// returns true for a registered id and false for an unknown one.
TEST_F (Lock, WithTheModeOffAGuardedActionRunsAtOnce)
{
    CountingObject object;
    EXPECT_FALSE (manager->isAdminModeEnabled());
    object.perform();
    EXPECT_EQ (object.runs, 1);
    EXPECT_EQ (overlays.getCurrent(), nullptr) << "no prompt";
    EXPECT_TRUE (manager->perform ("GuardedCounter"));
    EXPECT_EQ (object.runs, 2);
    EXPECT_FALSE (manager->perform ("NoSuchObject"));
}

// Button 1 is OK and 0 is Cancel. Only the exact password or the recovery password with OK grants
// access; case, a trailing space or Cancel all deny it.
TEST_F (Lock, WithTheModeOnOnlyTheExactPasswordOrTheRecoveryPasswordRunsTheAction)
{
    CountingObject object;
    setPassword ("Secret");
    manager->setAdminModeEnabled (true);
    ASSERT_TRUE (manager->isAdminModeEnabled());

    struct Case
    {
        const char* typed;
        int button;
        bool runs;
    };
    const Case cases[] = {
        { "Secret", 1, true },
        { "secret", 1, false }, // case matters
        { "SECRET", 1, false },
        { "Secret ", 1, false },
        { recoveryPassword, 1, true },
        { "TUSVEK", 1, false },
        { "Secret", 0, false }, // Cancel never grants
        { recoveryPassword, 0, false },
    };

    for (auto c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + " / button " + juce::String (c.button));
        const int before = object.runs;
        object.perform();
        // With the mode on, perform only opens the prompt; the action waits for the answer.
        EXPECT_EQ (object.runs, before) << "nothing runs before the answer";
        EXPECT_EQ (waitForPrompt(), "These action needs privileges!\nPlease enter password.\n\n");
        expectPromptStyle ("These action needs", " privileges!\nPlease enter password.\n\n");
        answer (c.typed, c.button);
        settle();
        EXPECT_EQ (object.runs, before + (c.runs ? 1 : 0));

        // Only a wrong entry confirmed with OK gets a warning; a success or a Cancel leaves
        // nothing on screen.
        if (c.button == 1 && ! c.runs)
        {
            auto* warning = shown();
            ASSERT_NE (warning, nullptr);
            EXPECT_EQ (warning->getKind(), 1);
            EXPECT_EQ (warning->getTitle().getText(), "");
            EXPECT_EQ (warning->getMessage().getText(), "The entered password it not correct");
            // The warning is dismissed directly, so the next case's prompt is the one shown.
            warning->buttonClicked (warning->getButtons()[0]);
        }
        else
        {
            EXPECT_EQ (shown(), nullptr);
        }
    }
}

// The OK button stays disabled for an empty entry or one of only spaces, and is enabled for any
// other text. The entry is masked with '*'.
TEST_F (Lock, TheOkButtonStaysOffForAnEmptyOrBlankEntry)
{
    CountingObject object;
    setPassword ("pw");
    manager->setAdminModeEnabled (true);
    object.perform();
    waitForPrompt();
    auto* d = shown<kelvane::AdministratorDialog>();
    ASSERT_NE (d, nullptr);

    for (auto text : { "", "   ", "x" })
    {
        // The second argument sends a change message, and TextEditor delivers it asynchronously,
        // so runMessages must run before the button state is read.
        d->getTextEditor().setText (text, true);
        runMessages (30);
        EXPECT_EQ (d->getOkButton()->isEnabled(), juce::String (text) == "x") << "'" << text << "'";
    }
    EXPECT_EQ (d->getTextEditor().getPasswordCharacter(), (juce::juce_wchar) '*');
}

// The manager is recreated for each case, so no password exists and the routine starts straight at
// the new-password prompt.
TEST_F (Lock, NewPasswordsThatDifferGiveTheMismatchWarningAndKeepTheOldOne)
{
    struct Case
    {
        const char* first;
        const char* second;
        bool stored;
    };
    for (auto c : { Case { "Secret", "secret", false }, Case { "Secret", "Secret2", false }, Case { "Same", "Same", true } })
    {
        SCOPED_TRACE (juce::String (c.first) + " / " + c.second);
        AccessManager::deleteInstance();
        manager = AccessManager::getInstance();
        manager->setShowOverlayFunction ([this] (std::unique_ptr<OverlayContainer::Content> x) { overlays.show (std::move (x)); });

        int result = -1;
        manager->enterPasswordRoutine ([&] (bool ok) { result = ok ? 1 : 0; });
        EXPECT_EQ (waitForPrompt(), "Please enter new password!");
        expectPromptStyle ("Please enter", " new password!");
        answer (c.first, 1);
        EXPECT_EQ (waitForPrompt(), "Please enter password again!");
        expectPromptStyle ("Please enter password", " again!");
        answer (c.second, 1);
        // The routine's callback reports asynchronously; -1 means it has not been called yet.
        ASSERT_TRUE (runUntil ([&] { return result != -1; }, 10000));
        settle();
        EXPECT_EQ (result, c.stored ? 1 : 0);
        EXPECT_EQ (manager->hasAdminPassword(), c.stored);

        // A mismatch warning puts its text in the title and leaves the message empty, unlike the
        // wrong-password warning.
        if (! c.stored)
        {
            auto* warning = shown();
            ASSERT_NE (warning, nullptr);
            EXPECT_EQ (warning->getKind(), 1);
            EXPECT_EQ (warning->getTitle().getText(), "Passwords did not match!");
            EXPECT_EQ (warning->getMessage().getText(), "");
        }
    }
}

TEST_F (Lock, CancelInAnyStepOfTheRoutineEndsItWithoutACall)
{
    // With cancelAt 0 the first prompt is cancelled. With 1 the first is confirmed and the repeat
    // is cancelled. In both cases the callback must never run and no password may be stored.
    for (int cancelAt = 0; cancelAt < 2; ++cancelAt)
    {
        int calls = 0;
        manager->enterPasswordRoutine ([&] (bool) { ++calls; });
        waitForPrompt();
        answer ("abc", cancelAt == 0 ? 0 : 1);
        if (cancelAt == 1)
        {
            waitForPrompt();
            answer ("abc", 0);
        }
        settle();
        EXPECT_EQ (calls, 0);
        EXPECT_FALSE (manager->hasAdminPassword());
        EXPECT_EQ (shown(), nullptr);
    }
}

TEST_F (Lock, SwitchingTheModeOnWithoutAPasswordAsksForOneAndLeavesTheModeOff)
{
    // Without a password, switching the mode on starts the new-password routine instead. After it
    // succeeds the mode is still off, so a second call is needed.
    manager->setAdminModeEnabled (true);
    EXPECT_EQ (waitForPrompt(), "Please enter new password!");
    answer ("First", 1);
    waitForPrompt();
    answer ("First", 1);
    settle();
    EXPECT_TRUE (manager->hasAdminPassword());
    EXPECT_FALSE (manager->isAdminModeEnabled()) << "switched on again by the user";

    manager->setAdminModeEnabled (true);
    EXPECT_TRUE (manager->isAdminModeEnabled());
    // Switching off needs no password, so no prompt appears.
    manager->setAdminModeEnabled (false); // never asks
    EXPECT_FALSE (manager->isAdminModeEnabled());
    EXPECT_EQ (shown(), nullptr);
}

TEST_F (Lock, ChangingThePasswordAsksForTheCurrentOneFirst)
{
    // With a password already set, the routine first asks for the current one. A wrong one ends
    // the routine with false before any new-password prompt.
    setPassword ("Old");

    // A wrong current password: the warning, false, nothing changed.
    int result = -1;
    manager->enterPasswordRoutine ([&] (bool ok) { result = ok ? 1 : 0; });
    EXPECT_EQ (waitForPrompt(), "Please enter current password!");
    answer ("old", 1);
    ASSERT_TRUE (runUntil ([&] { return result != -1; }, 10000));
    EXPECT_EQ (result, 0);
    settle();
    ASSERT_NE (shown(), nullptr);
    EXPECT_EQ (shown()->getMessage().getText(), "The entered password it not correct");

    // The right one leads to the new password twice.
    result = -1;
    manager->enterPasswordRoutine ([&] (bool ok) { result = ok ? 1 : 0; });
    waitForPrompt();
    answer ("Old", 1);
    EXPECT_EQ (waitForPrompt(), "Please enter new password!");
    answer ("New", 1);
    waitForPrompt();
    answer ("New", 1);
    ASSERT_TRUE (runUntil ([&] { return result != -1; }, 10000));
    EXPECT_EQ (result, 1);

    // A forgotten password: the recovery password counts as the current one, and the lock
    // stays on with the new password (a password is replaced, never removed).
    manager->setAdminModeEnabled (true);
    result = -1;
    manager->enterPasswordRoutine ([&] (bool ok) { result = ok ? 1 : 0; });
    EXPECT_EQ (waitForPrompt(), "Please enter current password!");
    answer (recoveryPassword, 1);
    EXPECT_EQ (waitForPrompt(), "Please enter new password!");
    answer ("Newer", 1);
    waitForPrompt();
    answer ("Newer", 1);
    ASSERT_TRUE (runUntil ([&] { return result != -1; }, 10000));
    EXPECT_EQ (result, 1);
    EXPECT_TRUE (manager->hasAdminPassword());
    EXPECT_TRUE (manager->isAdminModeEnabled());

    CountingObject object;
    // After the recovery-based change, the previous password "New" must fail and only "Newer"
    // opens the lock.
    for (auto [typed, runs] : { std::pair { "New", 0 }, std::pair { "Newer", 1 } })
    {
        object.runs = 0;
        object.perform();
        waitForPrompt();
        answer (typed, 1);
        settle();
        EXPECT_EQ (object.runs, runs) << typed;
    }
}

TEST_F (Lock, TheRecoveryPasswordCanBeChangedAndTheOldOneStopsWorking)
{
    CountingObject object;
    setPassword ("Admin");
    int result = -1;
    // Changing the recovery password asks for the admin password, then the new recovery password
    // twice. After that, the shipped recovery password no longer opens the lock.
    manager->enterRecoveryPasswordRoutine ([&] (bool ok) { result = ok ? 1 : 0; });
    EXPECT_EQ (waitForPrompt(), "Please enter current password!");
    answer ("Admin", 1);
    EXPECT_EQ (waitForPrompt(), "Please enter new recovery password!");
    answer ("Spare key", 1);
    EXPECT_EQ (waitForPrompt(), "Please enter password again!");
    answer ("Spare key", 1);
    ASSERT_TRUE (runUntil ([&] { return result != -1; }, 10000));
    EXPECT_EQ (result, 1);

    manager->setAdminModeEnabled (true);
    for (auto [typed, runs] : { std::pair { recoveryPassword, 0 }, std::pair { "Spare key", 1 } })
    {
        object.runs = 0;
        object.perform();
        waitForPrompt();
        answer (typed, 1);
        settle();
        EXPECT_EQ (object.runs, runs) << typed;
    }
}

TEST_F (Lock, LongAndNonAsciiPasswordsWork)
{
    CountingObject object;
    // Dropping one character must fail, so the comparison covers the whole entry up to its last
    // character. For the multibyte password, dropLastCharacters removes one character, not one
    // byte.
    const auto longPassword = juce::String::repeatedString ("pass", 2500); // 10000 characters
    const auto foreign = juce::String (juce::CharPointer_UTF8 ("p\xc3\xa4ss w\xc3\xb6rd \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac"));

    for (auto& password : { longPassword, foreign })
    {
        // A fresh manager for each password has none set, so each round starts from the same
        // state, with the short retry wait set again.
        AccessManager::deleteInstance();
        manager = AccessManager::getInstance();
        manager->setShowOverlayFunction ([this] (std::unique_ptr<OverlayContainer::Content> x) { overlays.show (std::move (x)); });
        manager->setFirstRetryDelayMs (1);
        setPassword (password);
        manager->setAdminModeEnabled (true);

        for (auto [typed, runs] : { std::pair { password.dropLastCharacters (1), 0 }, std::pair { password, 1 } })
        {
            object.runs = 0;
            object.perform();
            waitForPrompt();
            answer (typed, 1);
            settle();
            EXPECT_EQ (object.runs, runs) << typed.length();
        }
    }
}

TEST_F (Lock, TwoObjectsOfOneIdRegisterOnceAndRegistrationsOutliveTheManager)
{
    const int before = AccessManager::getNumAccessObjects();
    {
        // Only the first object of an id registers. Destroying the unregistered second one leaves
        // the entry alone, and destroying the first removes it, bringing the count back.
        auto first = std::make_unique<CountingObject> ("Same");
        auto second = std::make_unique<CountingObject> ("Same");
        EXPECT_EQ (AccessManager::getNumAccessObjects(), before + 1);
        EXPECT_EQ (AccessManager::findAccessObject ("Same"), first.get());

        second.reset(); // never registered: nothing changes
        EXPECT_EQ (AccessManager::findAccessObject ("Same"), first.get());
        first.reset();
        EXPECT_EQ (AccessManager::findAccessObject ("Same"), nullptr);
        EXPECT_EQ (AccessManager::getNumAccessObjects(), before);
    }

    // The main component deletes the manager; the next one still finds the object.
    CountingObject object ("Survivor");
    // The registry outlives the manager, so a new instance still performs an object made before
    // it.
    AccessManager::deleteInstance();
    manager = AccessManager::getInstance();
    EXPECT_TRUE (manager->perform ("Survivor"));
    EXPECT_EQ (object.runs, 1);
}

TEST_F (Lock, TheManagerLeavesItsParentModuleWhenDeleted)
{
    PeerModul peer;
    // Once the manager is deleted, peer must no longer list it, so it holds no dangling child.
    peer.addChildModul (manager);
    ASSERT_EQ (peer.getChildren().size(), 1);
    AccessManager::deleteInstance();
    EXPECT_EQ (peer.getChildren().size(), 0);
}

TEST_F (Lock, DeletingTheManagerWhileACheckRunsDropsTheAnswer)
{
    CountingObject object;
    setPassword ("pw");
    manager->setAdminModeEnabled (true);
    object.perform();
    waitForPrompt();
    answer ("pw", 1);
    // The right password is being checked when the manager is deleted. The answer arriving
    // afterwards must be dropped, so the action never runs.
    EXPECT_TRUE (manager->isBusy());
    AccessManager::deleteInstance();
    runMessages (300);
    EXPECT_EQ (object.runs, 0);
    // Recreated so the fixture's manager pointer is valid again for the helpers and TearDown.
    manager = AccessManager::getInstance();
}

TEST_F (Lock, WrongEntriesWaitLongerEachTimeWithoutBlockingTheMessageThread)
{
    struct Case
    {
        int failures, delayMs;
    };
    // The static table uses a 500 ms base that doubles per failure: 1→500, 2→1000, 6→500·2⁵=16000.
    // From 7 failures (500·2⁶=32000) it is capped at 30000, and 0 failures means no wait.
    for (auto c : { Case { 0, 0 }, Case { 1, 500 }, Case { 2, 1000 }, Case { 3, 2000 }, Case { 6, 16000 }, Case { 7, 30000 }, Case { 40, 30000 } })
        EXPECT_EQ (AccessManager::getRetryDelayMs (c.failures), c.delayMs) << c.failures;

    CountingObject object;
    setPassword ("pw");
    manager->setAdminModeEnabled (true);
    // With a 400 ms base, the first wrong entry waits 400 ms and the second 800 ms.
    manager->setFirstRetryDelayMs (400);

    // A 10 ms timer: at least 10 ticks during a 400 ms wait show that the message thread kept
    // serving events.
    struct Ticker : juce::Timer
    {
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    } ticker;
    ticker.startTimer (10);

    // The first wrong entry is answered no sooner than 400 ms after its check; the message
    // loop keeps running meanwhile.
    object.perform();
    waitForPrompt();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    answer ("wrong", 1);
    // Waits until something other than the password dialog is shown, which is the wrong-password
    // warning.
    ASSERT_TRUE (runUntil ([&] { return shown() != nullptr && shown<kelvane::AdministratorDialog>() == nullptr; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 400.0);
    EXPECT_GE (ticker.ticks, 10) << "the message thread was blocked";
    EXPECT_EQ (manager->getFailedAttempts(), 1);

    // The right password typed while the second wrong one still waits is answered after it.
    object.perform();
    waitForPrompt();
    answer ("wrong again", 1);
    // The second wrong entry is counted before its wait ends. A right entry made while it waits
    // must still queue behind that wait.
    EXPECT_TRUE (runUntil ([&] { return manager->getFailedAttempts() == 2; }, 10000));
    const auto blockedFrom = juce::Time::getMillisecondCounterHiRes();
    object.perform();
    waitForPrompt();
    answer ("pw", 1);
    ASSERT_TRUE (runUntil ([&] { return object.runs == 1; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - blockedFrom, 700.0); // 800 ms, less the check's own time
    EXPECT_EQ (manager->getFailedAttempts(), 0) << "a right entry starts the count again";
}

TEST_F (Lock, DamagedStoredHashesKeepTheLockAndOnlyTheRecoveryPasswordOpensIt)
{
    CountingObject object;
    const char* damaged[] = {
        "$argon2id$v=19$m=65536,t=2,p=1$garbage",
        "$argon2id$v=19$m=4294967295,t=4294967295,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNo", // costs that would never end
        "$argon2",
    };

    for (auto* stored : damaged)
    {
        SCOPED_TRACE (stored);
        juce::XmlElement e ("AccessManager");
        e.setAttribute ("adminPassword", stored);
        e.setAttribute ("adminModeEnabled", "1");
        // Each case overwrites the same manager's state. A damaged hash still counts as a set
        // password, and the mode flag is read as on.
        manager->restoreState (e);
        EXPECT_TRUE (manager->hasAdminPassword());
        EXPECT_TRUE (manager->isAdminModeEnabled());

        // No typed text, not even an empty one, matches a damaged hash; only the recovery password
        // opens the lock.
        for (auto [typed, runs] : { std::pair { "garbage", 0 }, std::pair { "", 0 }, std::pair { recoveryPassword, 1 } })
        {
            object.runs = 0;
            object.perform();
            waitForPrompt();
            answer (typed, 1);
            settle();
            EXPECT_EQ (object.runs, runs) << typed;
        }
    }

    // A damaged recovery hash falls back to the shipped one.
    juce::XmlElement e ("AccessManager");
    e.setAttribute ("recoveryPassword", "$argon2id$broken");
    manager->restoreState (e);
    juce::XmlElement saved ("AccessManager");
    manager->saveState (saved);
    // Saving writes the built-in recovery hash in place of the damaged stored one.
    EXPECT_EQ (saved.getStringAttribute ("recoveryPassword"), kelvane::PasswordHash::getBuiltInRecoveryHash());
}

TEST_F (Lock, TheModeFlagReadsAsABooleanAttribute)
{
    struct Case
    {
        const char* text;
        bool on;
    };
    // The expected values follow juce::XmlElement::getBoolAttribute: the first non-blank character
    // 1, t, T, y or Y reads as true, and anything else, including an empty value, reads as false.
    for (auto c : { Case { "1", true }, Case { " true", true }, Case { "Yes", true }, Case { "T", true }, Case { "0", false },
                    Case { "no", false }, Case { "", false } })
    {
        juce::XmlElement e ("AccessManager");
        e.setAttribute ("adminModeEnabled", c.text);
        manager->restoreState (e);
        EXPECT_EQ (manager->isAdminModeEnabled(), c.on) << "'" << c.text << "'";
    }
}

//==============================================================================
struct LockInSettings : Lock
{
    void SetUp() override
    {
        Lock::SetUp();
        // Each test gets its own settings directory, so no file from another run is read back.
        configBase = juce::File (makeFreshTempDir ("lock-settings"));
        makeTree();
    }

    void TearDown() override
    {
        // The tree is dropped before Lock::TearDown deletes the manager, so peer never holds a
        // deleted child.
        dropTree();
        Lock::TearDown();
    }

    void makeTree()
    {
        // The tree runs from the settings root through peer to the manager, which gives the stored
        // element path Peer/AccessManager.
        settings = std::make_unique<ApplicationSettings> (configBase);
        root = std::make_unique<KelvaneStateRoot> (settings.get());
        root->addChildModul (&peer);
        peer.addChildModul (manager);
    }

    void dropTree()
    {
        // getInstanceWithoutCreating avoids creating a manager only to remove it.
        if (auto* m = AccessManager::getInstanceWithoutCreating())
            peer.removeChildModul (m);
        if (root != nullptr)
            root->removeChildModul (&peer);
        // root is reset before settings because it was built with a pointer to them.
        root.reset();
        settings.reset();
    }

    // The file as the settings writer left it once it has written what it was handed (the
    // limit only keeps a fault from hanging the test run).
    juce::String storedTree()
    {
        EXPECT_TRUE (settings->waitUntilWritten (30000));
        // The whole state tree is stored as XML text under the "kelvane" pair.
        return juce::String (settingsPairs (settings->getSettingsFile())["kelvane"]);
    }

    juce::String fileText()
    {
        EXPECT_TRUE (settings->waitUntilWritten (30000));
        // All pairs are joined as key=value lines with values decoded from UTF-8, for contains
        // checks and failure messages.
        juce::String all;
        for (auto& [k, v] : settingsPairs (settings->getSettingsFile()))
            all << juce::String (k) << "=" << juce::String::fromUTF8 (v.c_str()) << "\n";
        return all;
    }

    juce::File configBase;
    std::unique_ptr<ApplicationSettings> settings;
    std::unique_ptr<KelvaneStateRoot> root;
    PeerModul peer;
};

TEST_F (LockInSettings, ANewPasswordAndTheModeReachTheFileAtOnceAndOnlyAsHashes)
{
    // State is restored before the password is set, so the password's write is the one that
    // reaches the file.
    ASSERT_TRUE (root->restoreFromSettings());
    const juce::String password (juce::CharPointer_UTF8 ("Geheim-Pa\xc3\x9f-42"));
    setPassword (password);

    // No store asked for by anyone: the lock wrote the tree itself.
    auto tree = juce::parseXML (storedTree());
    ASSERT_NE (tree, nullptr) << fileText();
    auto* lock = tree->getChildByName ("Peer") != nullptr ? tree->getChildByName ("Peer")->getChildByName ("AccessManager") : nullptr;
    ASSERT_NE (lock, nullptr) << storedTree();
    EXPECT_TRUE (lock->getStringAttribute ("adminPassword").startsWith ("$argon2id$"));
    // Setting a password alone leaves the mode off, stored as "0".
    EXPECT_EQ (lock->getStringAttribute ("adminModeEnabled"), "0");
    // The stored value is a hash that matches the password, never the password itself.
    EXPECT_TRUE (kelvane::PasswordHash::matches (lock->getStringAttribute ("adminPassword"), password));

    manager->setAdminModeEnabled (true);
    tree = juce::parseXML (storedTree());
    lock = tree->getChildByName ("Peer")->getChildByName ("AccessManager");
    EXPECT_EQ (lock->getStringAttribute ("adminModeEnabled"), "1");
    EXPECT_TRUE (kelvane::PasswordHash::isWellFormed (lock->getStringAttribute ("recoveryPassword")));

    // Neither password appears anywhere, in the decoded pairs or in the raw bytes.
    const auto text = fileText();
    // Both the decoded pairs and the raw file bytes are searched, so an encoded copy that decodes
    // to the password would also be found.
    for (auto secret : { password, juce::String ("Geheim"), juce::String (recoveryPassword) })
    {
        EXPECT_FALSE (text.contains (secret)) << secret;
        juce::MemoryBlock raw;
        settings->getSettingsFile().loadFileAsData (raw);
        const std::string bytes (static_cast<const char*> (raw.getData()), raw.getSize());
        EXPECT_EQ (bytes.find (secret.toStdString()), std::string::npos);
    }

    // A restart reads it back: the same password opens the lock.
    dropTree();
    AccessManager::deleteInstance();
    manager = AccessManager::getInstance();
    manager->setShowOverlayFunction ([this] (std::unique_ptr<OverlayContainer::Content> x) { overlays.show (std::move (x)); });
    makeTree();
    ASSERT_TRUE (root->restoreFromSettings());
    EXPECT_TRUE (manager->isAdminModeEnabled());
    CountingObject object;
    object.perform();
    waitForPrompt();
    answer (password, 1);
    settle();
    EXPECT_EQ (object.runs, 1);
}

TEST_F (LockInSettings, AClearTextPasswordOfAnOlderFileIsReplacedByItsHash)
{
    // An older file: the tree as the earlier version wrote it, password in clear.
    juce::XmlElement tree (KelvaneStateRoot::rootName);
    tree.setAttribute (KelvaneStateRoot::versionAttribute, KelvaneStateRoot::getApplicationVersion());
    auto* lock = tree.createNewChildElement ("Peer")->createNewChildElement ("AccessManager");
    lock->setAttribute ("adminPassword", "OldClearText");
    lock->setAttribute ("adminModeEnabled", "1");
    // Written as a single line without an XML header under the root's key, in the form the reader
    // expects.
    settings->getUserSettings()->setValue (KelvaneStateRoot::rootName, tree.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    ASSERT_TRUE (settings->waitUntilWritten (30000));
    // The test needs the clear text on disk before the restore, or the later check for its removal
    // would prove nothing.
    ASSERT_TRUE (settings->isSaved());
    ASSERT_TRUE (fileText().contains ("OldClearText"));

    ASSERT_TRUE (root->restoreFromSettings());
    // The restore itself rewrites the file with the hash, with no other change made first.
    EXPECT_FALSE (fileText().contains ("OldClearText")) << "rewritten right after the restore";
    auto stored = juce::parseXML (storedTree());
    ASSERT_NE (stored, nullptr);
    EXPECT_TRUE (stored->getChildByName ("Peer")->getChildByName ("AccessManager")->getStringAttribute ("adminPassword").startsWith ("$argon2id$"));

    CountingObject object;
    EXPECT_TRUE (manager->isAdminModeEnabled());
    object.perform();
    waitForPrompt();
    // The old clear-text password still opens the lock once it has been hashed.
    answer ("OldClearText", 1);
    settle();
    EXPECT_EQ (object.runs, 1);
}
