// The folder-path editor binding: Return checks the typed path and either takes it or asks
// "Set Path" in the kit dialog's modal loop (label "window": run under Xvfb). Tests run as
// root, for whom every folder is writable, so the write check is a recorder.
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/TestSupport.h"
#include "uikit/Dialog.h"
#include "uikit/DiskCall.h"
#include "uikit/ValueSyncronizers.h"

#include <condition_variable>
#include <mutex>

using namespace kelvane::test;

namespace
{
using FolderValue = quorix::SaveAndCancelableValue<juce::File>;

struct Counting : FolderValue::Listener
{
    void valueHasChanged (FolderValue&) override { ++changes; }
    void valueBeingDeleted (FolderValue&) override {}
    int changes = 0;
};

/** A folder on a share that stopped answering: while held, a write check waits in here until
    released (or, so that old code which waits for it fails instead of hanging, 30 s passed). */
class Gate
{
public:
    void hold()
    {
        const std::lock_guard<std::mutex> l (mutex);
        held = true;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            held = false;
        }
        changed.notify_all();
    }

    void pass()
    {
        std::unique_lock<std::mutex> l (mutex);
        if (! held)
            return;
        entered = true;
        changed.notify_all();
        if (! changed.wait_for (l, std::chrono::seconds (30), [this] { return ! held; }))
            held = false; // the watchdog's release
    }

    bool hasEntered() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return entered;
    }

    bool stillHeld() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return held;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool held = false, entered = false;
};

/** A page with a folder field and a field after it. */
struct Page : TestWindow
{
    Page()
        : TestWindow ({ 200, 150, 500, 120 }, "Page")
    {
        editor.setBounds (10, 10, 480, 24);
        next.setBounds (10, 50, 480, 24);
        addAndMakeVisible (editor);
        addAndMakeVisible (next);
    }
    juce::TextEditor editor { "folder" }, next { "next" };
};

struct PathEditor : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        root = juce::File (makeFreshTempDir ("paths"));
        model = root.getChildFile ("Model");
        writable = root.getChildFile ("Writable");
        ASSERT_TRUE (model.createDirectory());
        ASSERT_TRUE (writable.createDirectory());
        value = std::make_unique<FolderValue> ("AudioOutputPath", new quorix::SimpleValue<juce::File> (model));
        page = std::make_unique<Page>();
        // Writable: anything inside "Writable" (existing or not, letter case aside, as on a
        // file system that ignores case); the probe records its questions.
        new quorix::DirectoryPathEditorValueSyncronizer (page->editor, *value, [this] (const juce::File& f) {
            gate.pass();
            probed.add (f);
            return f.getFullPathName().toLowerCase().startsWith (
                writable.getFullPathName().toLowerCase() + "/");
        });
        value->addListener (&counting);
        counting.changes = 0;
    }

    void TearDown() override
    {
        gate.release();
        EXPECT_TRUE (quorix::DiskCall::waitUntilIdle (30000)); // no check still uses the page
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessages();
        if (value != nullptr)
            value->removeListener (&counting);
        page.reset();
        value.reset();
    }

    void type (const juce::String& text)
    {
        page->editor.grabKeyboardFocus();
        page->editor.setText (text, true);
    }

    /** The editor reports Return (and Escape, and losing the focus) as messages. The probe
        runs on the check's thread, which has ended once the check has settled. */
    void pressReturn()
    {
        pressKey (page->editor, juce::KeyPress (juce::KeyPress::returnKey));
        runMessages (60);
        // The path is looked at on a thread; its answer takes it or asks.
        EXPECT_TRUE (settleDiskCalls());
    }

    /** Presses Return on text the editor must refuse, answering the question with one key. */
    void refuse (const juce::String& text, const juce::KeyPress& answer)
    {
        type (text);
        ModalDriver driver ({ [&] (juce::Component& modal) {
            auto* dialog = dynamic_cast<quorix::Dialog*> (&modal);
            ASSERT_NE (dialog, nullptr) << text;
            EXPECT_EQ (dialog->getTitle().getText(), "Set Path");
            EXPECT_EQ (dialog->getMessage().getText(), "Invalid path. Please enter a valid path");
            // The question has the focus; the refused text stays for correcting.
            EXPECT_FALSE (page->editor.hasKeyboardFocus (false));
            EXPECT_EQ (page->editor.getText(), text);
            pressKey (*dialog, answer);
        } });
        pressReturn(); // the question is asked and answered in there
        EXPECT_EQ (driver.getStepsRun(), 1) << "no question for " << text;
        EXPECT_FALSE (driver.hitTimeLimit());
    }

    juce::File root, model, writable;
    std::unique_ptr<FolderValue> value;
    std::unique_ptr<Page> page;
    Counting counting;
    juce::Array<juce::File> probed;
    Gate gate;
    ModalDriver watchdog { {} }; // a question nobody expected is cancelled, never left hanging
};

const juce::KeyPress escape (juce::KeyPress::escapeKey);
const juce::KeyPress returnKey (juce::KeyPress::returnKey);
} // namespace

TEST_F (PathEditor, AWritableFolderBecomesPendingAndACaseOnlyChangeTellsNobody)
{
    EXPECT_EQ (page->editor.getText(), model.getFullPathName());

    const auto fresh = writable.getChildFile ("not/yet/there"); // accepted: its ancestor is writable
    type (fresh.getFullPathName() + "/");
    pressReturn();
    EXPECT_EQ (value->getValue(), fresh);
    EXPECT_EQ (counting.changes, 1);
    EXPECT_EQ (probed.getLast(), fresh.getParentDirectory().getChildFile ("dummy.txt"));
    EXPECT_FALSE (fresh.exists()); // the check made nothing
    // The end shows, where the folder's own name is, with the whole path as the tooltip.
    EXPECT_EQ (page->editor.getCaretPosition(), page->editor.getTotalNumChars());
    EXPECT_TRUE (page->editor.getHighlightedRegion().isEmpty());
    EXPECT_EQ (page->editor.getTooltip(), fresh.getFullPathName());

    type (writable.getFullPathName()); // an existing folder is checked itself
    pressReturn();
    EXPECT_EQ (probed.getLast(), writable.getChildFile ("dummy.txt"));
    EXPECT_EQ (counting.changes, 2);

    const auto sub = writable.getChildFile ("Sub");
    type (sub.getFullPathName());
    pressReturn();
    EXPECT_EQ (counting.changes, 3);
    type (writable.getChildFile ("SUB").getFullPathName()); // the same folder, letter case aside
    pressReturn();
    EXPECT_EQ (counting.changes, 3);
    EXPECT_EQ (value->getValue().getFullPathName(), sub.getFullPathName());
}

// The folder typed lies on a share that stopped answering: Return leaves the window answering
// while the check waits, and the folder is taken once the share answers.
TEST_F (PathEditor, ReturnOnAFolderWhoseCheckHangsLeavesTheWindowAnswering)
{
    const auto slow = writable.getChildFile ("Slow");
    gate.hold();
    type (slow.getFullPathName());
    pressKey (page->editor, returnKey);
    ASSERT_TRUE (runUntil ([&] { return gate.hasEntered(); }, 40000)) << "the folder was never checked";

    // Messages are delivered, and the keys reach the next field.
    ASSERT_TRUE (flushMessages());
    page->next.grabKeyboardFocus();
    pressKey (page->next, juce::KeyPress ('x', 0, 'x'));
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (page->next.getText(), "x");
    EXPECT_TRUE (gate.stillHeld()) << "the window waited for the check";
    EXPECT_EQ (counting.changes, 0);

    gate.release();
    ASSERT_TRUE (settleDiskCalls());
    EXPECT_EQ (value->getValue(), slow);
    EXPECT_EQ (counting.changes, 1);
}

TEST_F (PathEditor, EscapeAndLeavingTheFieldShowThePendingFolderAgain)
{
    type (writable.getFullPathName() + "/typed");
    page->next.grabKeyboardFocus(); // unconfirmed typing is dropped
    runMessages (60);
    EXPECT_EQ (page->editor.getText(), model.getFullPathName());
    EXPECT_EQ (value->getValue(), model);

    value->setValue (writable);
    type ("/elsewhere");
    pressKey (page->editor, escape); // back to the model's folder
    runMessages (60);
    EXPECT_EQ (value->getValue(), model);
    EXPECT_EQ (page->editor.getText(), model.getFullPathName());
}

TEST_F (PathEditor, IllegalCharactersAndOverlongPathsAreRefusedAndCancelDropsThem)
{
    value->setValue (writable);
    counting.changes = 0;
    juce::StringArray refused;
    for (auto c : juce::StringArray { "\"", "#", "@", ",", ";", ":", "<", ">", "*", "^", "|", "?" })
        refused.add (writable.getFullPathName() + "/a" + c + "b");
    refused.add ("C:" + writable.getFullPathName() + "/x;y"); // a drive prefix does not help
    refused.add (writable.getFullPathName() + "/" + juce::String::repeatedString ("x", 1030));

    for (auto& text : refused)
    {
        probed.clear();
        refuse (text, escape);                        // Escape in the question is "Cancel"
        EXPECT_EQ (value->getValue(), model) << text; // reverted to the model's folder
        EXPECT_EQ (page->editor.getText(), model.getFullPathName()) << text;
        EXPECT_TRUE (page->next.hasKeyboardFocus (false)) << text; // moved on
        value->setValue (writable);
    }
    EXPECT_TRUE (probed.isEmpty()); // illegal names are refused before any write check
}

TEST_F (PathEditor, AnUnwritableFolderIsRefusedAndOkLeavesItSelectedForCorrection)
{
    value->setValue (writable);
    counting.changes = 0;
    const auto locked = root.getChildFile ("Locked");
    refuse (locked.getFullPathName(), returnKey); // Return presses the focused "Cancel"
    EXPECT_EQ (value->getValue(), model);

    value->setValue (writable);
    counting.changes = 0;
    type (locked.getFullPathName());
    ModalDriver driver ({ [&] (juce::Component& modal) {
        auto* dialog = dynamic_cast<quorix::Dialog*> (&modal);
        ASSERT_NE (dialog, nullptr);
        click (*dialog->getButtons()[1]); // "OK": correct it
    } });
    pressReturn();
    EXPECT_EQ (driver.getStepsRun(), 1);
    EXPECT_EQ (value->getValue(), writable); // untouched
    EXPECT_EQ (counting.changes, 0);
    EXPECT_EQ (page->editor.getText(), locked.getFullPathName());
    EXPECT_EQ (page->editor.getHighlightedRegion(), juce::Range<int> (0, locked.getFullPathName().length()));
    EXPECT_TRUE (page->editor.hasKeyboardFocus (false));
}

TEST_F (PathEditor, AnEmptyTextStandsForTheRootFolder)
{
    type ("");
    refuse ("", escape);
    EXPECT_EQ (probed.getLast(), juce::File ("/dummy.txt"));
}

TEST_F (PathEditor, ThePageGoingAwayWhileTheQuestionIsOpenIsSafe)
{
    type ("/a;b");
    ModalDriver driver ({ [&] (juce::Component&) {
        value->removeListener (&counting);
        value.reset(); // the binder deletes itself
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    } });
    pressReturn();
    EXPECT_EQ (driver.getStepsRun(), 1);
    page->editor.setText ("still usable", true);
    runMessages();
}
