// Pending values over model values, and the binders that keep widgets and pending values in
// step. No window needed: text-change messages are delivered by running the message loop.
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/TestSupport.h"
#include "uikit/ValueSyncronizers.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace kelvane::test;

namespace
{
/** A model object with the getter and setter shapes that pages bind. */
struct Model
{
    juce::String getName() const { return name; }
    void setName (juce::String n)
    {
        name = std::move (n);
        ++writes;
    }
    virtual int getCount() { return count; }
    void setCount (const int& c)
    {
        count = c;
        ++writes;
    }
    virtual ~Model() = default;

    juce::String name { "S0" };
    int count = 0;
    int writes = 0;
};

template <typename T>
struct CountingListener : quorix::SaveAndCancelableValue<T>::Listener
{
    void valueHasChanged (quorix::SaveAndCancelableValue<T>&) override { ++changes; }
    void valueBeingDeleted (quorix::SaveAndCancelableValue<T>&) override { ++deletions; }
    int changes = 0, deletions = 0;
};

using StringValue = quorix::SaveAndCancelableValue<juce::String>;

std::unique_ptr<StringValue> makeNameValue (Model& m)
{
    return std::make_unique<StringValue> ("Name", new quorix::RemoteValue<juce::String, Model> (&m, &Model::getName, &Model::setName));
}
} // namespace

// Walks one value through two saves and three undos. Each save pushes the model's previous value
// onto the history, and each undo pops one entry back into the model.
TEST (ValueBinding, SaveAndUndoWalkThroughTheHistory)
{
    // The model starts with name S0 and no writes, so every later count of writes is made by the
    // value.
    Model model;
    auto value = makeNameValue (model);
    CountingListener<juce::String> listener;
    value->addListener (&listener);
    ASSERT_EQ (listener.changes, 1); // told at once on registration
    listener.changes = 0;

    // One notification: the pending value moves from S0 to P1, while the model keeps S0 until the
    // save.
    value->setValue ("P1");
    EXPECT_EQ (listener.changes, 1);
    value->save();
    EXPECT_EQ (model.name, "P1");
    // Saving P1 over S0 records the model's old value, so the history holds S0 and grows oldest
    // first.
    EXPECT_EQ (value->getHistory(), juce::Array<juce::String> ({ "S0" }));

    value->setValue ("P2");
    value->save();
    EXPECT_EQ (value->getHistory(), juce::Array<juce::String> ({ "S0", "P1" }));
    // Right after a save the pending value equals the model, so nothing counts as changed.
    EXPECT_FALSE (value->hasChanged());
    listener.changes = 0;

    value->undoLastSave(); // pending equals the model: nobody told; the edit is pending again
    EXPECT_EQ (listener.changes, 0);
    EXPECT_EQ (model.name, "P1");
    EXPECT_EQ (value->getValue(), "P2");
    EXPECT_TRUE (value->hasChanged());

    value->undoLastSave(); // pending takes the model's P1 first and says so
    EXPECT_EQ (listener.changes, 1);
    EXPECT_EQ (value->getValue(), "P1");
    EXPECT_EQ (model.name, "S0");
    // Two undos have used up both entries, S0 and P1, and the model is back at its start.
    EXPECT_TRUE (value->getHistory().isEmpty());

    // With the history empty, a third undo must neither write the model nor notify anyone; the
    // unchanged writes count proves it.
    const int writes = model.writes;
    value->undoLastSave();
    EXPECT_EQ (model.writes, writes);
    EXPECT_EQ (listener.changes, 1);
    value->removeListener (&listener);
}

// Checks that a second save with nothing pending leaves the model and the history as they were,
// and that undo on a new value is a no-op.
TEST (ValueBinding, SavingTwiceAddsOneEntryAndAFreshUndoDoesNothing)
{
    Model model;
    auto value = makeNameValue (model);
    CountingListener<juce::String> listener;
    value->addListener (&listener);
    listener.changes = 0;

    // A new value has no history, so this undo writes nothing and tells no listener.
    value->undoLastSave();
    EXPECT_EQ (model.writes, 0);
    EXPECT_EQ (listener.changes, 0);

    value->setValue ("P1");
    value->save();
    // Pending already equals the model after the first save, so this save neither writes nor adds
    // to the history.
    value->save();
    EXPECT_EQ (value->getHistory().size(), 1);
    EXPECT_EQ (model.writes, 1);

    EXPECT_FALSE (value->setValue ("P1")); // the same value tells nobody
    EXPECT_EQ (listener.changes, 1);
    // Discard drops pending edits. Pending already matches the saved P1, so the value stays P1.
    value->discard();
    EXPECT_EQ (value->getValue(), "P1");
    value->removeListener (&listener);
}

TEST (ValueBinding, RevertTakesTheModelValueAndForgetsTheHistory)
{
    Model model;
    // Binds the other getter shape: a virtual non-const getter and a setter taking const int&.
    quorix::SaveAndCancelableValue<int> value ("Count", new quorix::RemoteValue<int, Model> (&model, &Model::getCount, &Model::setCount));
    value.setValue (3);
    value.save();
    value.setValue (4);
    CountingListener<int> listener;
    value.addListener (&listener);
    listener.changes = 0;
    // Revert restores the model's value 3 over the pending 4 with one notification, and drops the
    // history entry left by the save above.
    value.revert();
    EXPECT_EQ (value.getValue(), 3);
    EXPECT_EQ (listener.changes, 1);
    EXPECT_TRUE (value.getHistory().isEmpty());
    value.removeListener (&listener);
}

TEST (ValueBinding, EqualityFollowsTheValueType)
{
    // Folders that differ only in letter case are the same value.
    quorix::SaveAndCancelableValue<juce::File> folder ("Out", new quorix::SimpleValue<juce::File> (juce::File ("/tmp/Reports")));
    // setValue returns whether the pending value changed. A path differing only in letter case
    // counts as equal here.
    EXPECT_FALSE (folder.setValue (juce::File ("/TMP/reports")));
    EXPECT_FALSE (folder.hasChanged());
    EXPECT_TRUE (folder.setValue (juce::File ("/tmp/Other")));
    EXPECT_TRUE (folder.hasChanged());

    // A NaN on either side is a change, every time.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    quorix::SaveAndCancelableValue<float> number ("Target", new quorix::SimpleValue<float> (nan));
    // Model and pending both start as NaN, yet the value already reports a change, and a save of
    // NaN over NaN records an entry.
    EXPECT_TRUE (number.hasChanged());
    EXPECT_TRUE (number.setValue (nan));
    number.save();
    EXPECT_EQ (number.getHistory().size(), 1);

    quorix::SaveAndCancelableValue<bool> flag ("Flag", new quorix::SimpleValue<bool> (true));
    // A plain bool equal to its model reports no change, the baseline beside the File and float
    // rules above.
    EXPECT_FALSE (flag.hasChanged());
}

// Notification runs from the newest listener to the oldest, and a listener removing itself
// mid-round does not cause another one to be skipped.
TEST (ValueBinding, ListenersAreToldLastRegisteredFirstAndMayLeaveMeanwhile)
{
    quorix::SaveAndCancelableValue<int> value ("Count", new quorix::SimpleValue<int> (0));
    juce::Array<int> order;
    struct Recorder : quorix::SaveAndCancelableValue<int>::Listener
    {
        Recorder (int i, juce::Array<int>& o)
            : id (i)
            , order (o)
        {}
        void valueHasChanged (quorix::SaveAndCancelableValue<int>& v) override
        {
            order.add (id);
            if (leaveOnChange)
                v.removeListener (this);
        }
        void valueBeingDeleted (quorix::SaveAndCancelableValue<int>&) override {}
        int id;
        juce::Array<int>& order;
        bool leaveOnChange = false;
    };
    // The recorders are declared after value, so they are destroyed first; they are removed at the
    // end so the value holds no pointer to them.
    Recorder a (1, order), b (2, order), c (3, order);
    value.addListener (&a);
    value.addListener (&b);
    value.addListener (&c);
    b.leaveOnChange = true;
    order.clear();
    value.setValue (5);
    // b leaves during its own callback, yet a, registered before it, is still reached in the same
    // round.
    EXPECT_EQ (order, juce::Array<int> ({ 3, 2, 1 }));
    order.clear();
    value.setValue (6);
    // Second round: b stays gone, and the rest keep the newest-first order.
    EXPECT_EQ (order, juce::Array<int> ({ 3, 1 }));
    value.removeListener (&a);
    value.removeListener (&c);
}

//==============================================================================
TEST (TextEditorBinding, EveryKeystrokeReachesThePendingValueAndBack)
{
    Model model;
    auto value = makeNameValue (model);
    juce::TextEditor editor;
    // The binder is not stored: the tests below show it is deleted with the value or with the
    // editor, so it is never deleted here.
    new quorix::TextEditorValueSyncronizer (editor, *value);
    EXPECT_EQ (editor.getText(), "S0"); // shown at once
    // Handles queued messages before the listener is added, so only the typed keystrokes below are
    // counted.
    runMessages (20);

    CountingListener<juce::String> listener;
    value->addListener (&listener);
    listener.changes = 0;
    // Caret 2 is just after "S0", so the three insertions append and give S0abc, one notification
    // per keystroke.
    editor.setCaretPosition (2);
    for (auto c : juce::StringArray { "a", "b", "c" })
    {
        editor.insertTextAtCaret (c);
        runMessages (20); // text changes arrive as messages
    }
    EXPECT_EQ (value->getValue(), "S0abc");
    EXPECT_EQ (listener.changes, 3);
    EXPECT_EQ (model.name, "S0"); // only save() writes the model

    // The value-to-editor direction is synchronous: the text shows without running messages.
    value->setValue ("fresh");
    EXPECT_EQ (editor.getText(), "fresh");
    value->removeListener (&listener);
}

TEST (TextEditorBinding, DeletingTheValueDeletesBothBindersAndLeavesNoListener)
{
    Model model;
    auto value = makeNameValue (model);
    juce::TextEditor first, second;
    new quorix::TextEditorValueSyncronizer (first, *value);
    new quorix::TextEditorValueSyncronizer (second, *value);
    // Each binder registers itself as one listener of the value.
    EXPECT_EQ (value->getNumListeners(), 2);
    // Destroying the value deletes both binders through their deletion callback, while the editors
    // stay alive.
    value.reset();
    // A change now reaches no binder (the address sanitizer would catch a stale one).
    first.setText ("typed", true);
    second.setText ("typed", true);
    runMessages (20);
}

TEST (TextEditorBinding, DeletingTheEditorDeletesItsBinder)
{
    Model model;
    auto value = makeNameValue (model);
    auto editor = std::make_unique<juce::TextEditor>();
    new quorix::TextEditorValueSyncronizer (*editor, *value);
    EXPECT_EQ (value->getNumListeners(), 1);
    editor.reset();
    // The binder left the value's listeners when its editor went, so this setValue reaches no
    // deleted binder.
    EXPECT_EQ (value->getNumListeners(), 0);
    value->setValue ("after");
}

//==============================================================================
TEST (ButtonAndComboBinding, AToggleFollowsItsValueBothWays)
{
    quorix::SaveAndCancelableValue<bool> value ("Flag", new quorix::SimpleValue<bool> (true));
    juce::ToggleButton button;
    // The binder shows the value at once and makes clicks toggle the button.
    new quorix::ToogleButtonValueSyncronizer<bool> (button, value);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (button.getClickingTogglesState());

    // The click's change reaches the value only once messages are run.
    button.triggerClick();
    runMessages (20);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (value.getValue());

    // From value to button the update is immediate.
    value.setValue (true);
    EXPECT_TRUE (button.getToggleState());
}

TEST (ButtonAndComboBinding, ANumberToggleCountsNaNAsOn)
{
    // 0.5 is nonzero, so the button starts on; a click stores 0.0, and NaN turns it on again.
    quorix::SaveAndCancelableValue<float> value ("Limiter", new quorix::SimpleValue<float> (0.5f));
    auto button = std::make_unique<juce::ToggleButton>();
    new quorix::ToogleButtonValueSyncronizer<float> (*button, value);
    EXPECT_TRUE (button->getToggleState());
    button->triggerClick();
    runMessages (20);
    EXPECT_EQ (value.getValue(), 0.0f);
    value.setValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (button->getToggleState());
    button.reset();
    // Deleting the button removed its binder from the value's listeners.
    EXPECT_EQ (value.getNumListeners(), 0);
}

TEST (ButtonAndComboBinding, AComboBoxMapsItemPositionsToNumbersFromOne)
{
    // Value 2 selects the second item, whose id is 20: values count positions from one, not item
    // ids.
    quorix::SaveAndCancelableValue<int> value ("Cores", new quorix::SimpleValue<int> (2));
    juce::ComboBox box;
    box.addItem ("one", 10);
    box.addItem ("two", 20);
    box.addItem ("three", 30);
    CountingListener<int> listener;
    // Added before the binder, so the registration notification is reset below rather than mixed
    // with the binder's.
    value.addListener (&listener);
    new quorix::ComboboxValueSyncronizer<int> (box, value);
    EXPECT_EQ (box.getSelectedId(), 20);

    listener.changes = 0;
    // Picking id 30, the third item, stores 3 through the binder.
    box.setSelectedId (30, juce::sendNotificationSync);
    EXPECT_EQ (value.getValue(), 3);
    EXPECT_EQ (listener.changes, 0); // picked without telling the value's listeners

    value.setValue (7); // no such item: nothing selected
    EXPECT_EQ (box.getSelectedId(), 0);
    value.removeListener (&listener);
}

TEST (ButtonAndComboBinding, AnEditorIsUsableExactlyWhileItsSwitchIsOn)
{
    // Off means disabled, with no keyboard focus and no mouse clicks on the editor or its
    // children; on gives all of them back plus an I-beam cursor.
    auto value = std::make_unique<quorix::SaveAndCancelableValue<bool>> ("Watch", new quorix::SimpleValue<bool> (false));
    juce::TextEditor editor;
    new quorix::ComponentEnableSyncronizer (editor, *value);
    EXPECT_FALSE (editor.isEnabled());
    EXPECT_FALSE (editor.getWantsKeyboardFocus());
    bool self = true, children = true;
    editor.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    value->setValue (true);
    EXPECT_TRUE (editor.isEnabled());
    EXPECT_TRUE (editor.getWantsKeyboardFocus());
    editor.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self && children);
    EXPECT_EQ (editor.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::IBeamCursor));
    // Deleting the value deletes this binder too.
    value.reset();
    editor.setEnabled (false); // no binder left to notice
}

TEST (ValueBinding, APendingValueChangedOffTheMessageThreadFailsAnAssertion)
{
    // The check only makes sense when the build evaluates assertions.
    if (! assertionsAreChecked())
        GTEST_SKIP() << "this build checks no assertions";

    Model model;
    auto value = makeNameValue (model);
    // The thread is joined inside the capture, so every assertion it raises is collected before
    // the list is examined.
    const auto offThread = assertionFailuresIn ([&] { std::thread ([&] { value->setValue ("P1"); }).join(); });
    ASSERT_FALSE (offThread.empty());
    for (auto& failure : offThread)
        EXPECT_NE (failure.find ("in ValueBinding.h:"), std::string::npos) << failure;
    // The same call made on the test's own thread raises no assertion.
    EXPECT_TRUE (assertionFailuresIn ([&] { value->setValue ("P2"); }).empty());
}
