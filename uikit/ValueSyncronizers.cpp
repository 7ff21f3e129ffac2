/*
 * Implements the widget binders. Each constructor registers with its widget and its pending value,
 * which answers at once with valueHasChanged so the widget shows the pending value. Each binder
 * deletes itself when either side goes, and its destructor unregisters from both. The folder
 * binder keeps typing in the editor until Return, checks the path with a DiskCall off the message
 * thread, and then takes the path or asks the user through a modal Dialog.
 */
#include "uikit/ValueSyncronizers.h"

#include "uikit/Dialog.h"
#include "uikit/DiskCall.h"

namespace quorix
{
TextEditorValueSyncronizer::TextEditorValueSyncronizer (juce::TextEditor& e, SaveAndCancelableValue<juce::String>& v)
    : editor (&e)
    , value (&v)
{
    JUCE_ASSERT_MESSAGE_THREAD

    editor->addListener (this);
    editor->addComponentListener (this);
    // Registered last, because addListener at once calls valueHasChanged, which already uses the
    // editor.
    value->addListener (this);
}

TextEditorValueSyncronizer::~TextEditorValueSyncronizer()
{
    if (! editorGone) // in its last moments only the component part is left
        editor->removeListener (this);
    editor->removeComponentListener (this);
    value->removeListener (this);
}

void TextEditorValueSyncronizer::textEditorTextChanged (juce::TextEditor&)
{
    // Every keystroke becomes the pending value; the listeners told of it include this binder,
    // which writes the same text back.
    value->setValue (editor->getText());
}

void TextEditorValueSyncronizer::valueHasChanged (SaveAndCancelableValue<juce::String>&)
{
    editor->setText (value->getValue(), true); // equal texts stop here
}

void TextEditorValueSyncronizer::valueBeingDeleted (SaveAndCancelableValue<juce::String>&)
{
    delete this;
}

void TextEditorValueSyncronizer::componentBeingDeleted (juce::Component&)
{
    // Set before delete so the destructor skips the TextEditor part, which is already destroyed.
    editorGone = true;
    delete this;
}

//==============================================================================
DirectoryPathEditorValueSyncronizer::DirectoryPathEditorValueSyncronizer (juce::TextEditor& e, SaveAndCancelableValue<juce::File>& v,
                                                                          WritabilityProbe probe)
    : editor (&e)
    , value (&v)
    , writabilityProbe (std::move (probe))
{
    JUCE_ASSERT_MESSAGE_THREAD

    editor->addListener (this);
    editor->addComponentListener (this);
    value->addListener (this);
}

DirectoryPathEditorValueSyncronizer::~DirectoryPathEditorValueSyncronizer()
{
    if (! editorGone) // in its last moments only the component part is left
        editor->removeListener (this);
    editor->removeComponentListener (this);
    value->removeListener (this);
}

juce::File DirectoryPathEditorValueSyncronizer::resolveTypedPath (const juce::String& text)
{
    // Examples: "" gives "/", "/tmp/out" stays as it is, and "out" becomes "out" inside the
    // current working folder.
    if (text.isEmpty())
        return juce::File ("/");
    if (juce::File::isAbsolutePath (text))
        return juce::File (text);
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

bool DirectoryPathEditorValueSyncronizer::isLegalPath (const juce::String& fullPath)
{
    // Legal means createLegalPathName changes nothing: "/tmp/a?b" loses its "?" there, so it
    // differs and is rejected.
    return juce::File::createLegalPathName (fullPath) == fullPath;
}

bool DirectoryPathEditorValueSyncronizer::isWritable (const juce::File& path, const WritabilityProbe& probe)
{
    // Anything but an existing folder, including a path not made yet, is checked through its
    // parent: "/data/new" probes "/data/dummy.txt".
    const auto folder = path.isDirectory() ? path : path.getParentDirectory();
    const auto probeFile = folder.getChildFile ("dummy.txt");
    return probe ? probe (probeFile) : probeFile.hasWriteAccess();
}

void DirectoryPathEditorValueSyncronizer::showEndOfPath()
{
    // The caret scrolls the text when it moves: from the start to the end, so that it moves
    // (and scrolls) even when it was at the end already. Also clears the selection.
    editor->setCaretPosition (0);
    editor->moveCaretToEnd();
}

void DirectoryPathEditorValueSyncronizer::textEditorReturnKeyPressed (juce::TextEditor&)
{
    // The path is looked at on a thread of its own (a share that stopped answering holds only
    // that thread); the answer comes by message. A later Return makes an earlier answer stale.
    const auto text = editor->getText();
    // Each Return takes a new number and only the latest counts: two quick Returns start checks 1
    // and 2, and the answer to check 1 is dropped.
    const int check = ++latestCheck;
    const juce::WeakReference<DirectoryPathEditorValueSyncronizer> self (this);
    const bool started = DiskCall::run (
        [text, probe = writabilityProbe] (const DiskCall::Stop&) {
            const auto path = resolveTypedPath (text);
            return std::make_pair (path, isLegalPath (path.getFullPathName()) && isWritable (path, probe));
        },
        [self, check] (std::pair<juce::File, bool> answer) {
            // The weak reference reads null once the binder has deleted itself.
            if (auto* s = self.get(); s != nullptr && check == s->latestCheck)
                s->typedPathChecked (answer.first, answer.second);
        });
    // A call that could not start counts as a rejected path, so the question comes at once.
    if (! started)
        typedPathChecked ({}, false);
}

void DirectoryPathEditorValueSyncronizer::typedPathChecked (const juce::File& path, bool acceptable)
{
    if (acceptable)
    {
        value->setValue (path); // tells the listeners only when it differs (letter case aside)
        showEndOfPath();
        return;
    }

    // The question holds the keyboard focus; losing it must not reset the rejected text.
    const bool wasShowing = dialogShowing;
    dialogShowing = true;
    const juce::WeakReference<DirectoryPathEditorValueSyncronizer> self (this);
    int r = 0;
    {
        Dialog question ("Set Path", "Invalid path. Please enter a valid path");
        question.addButton ("Cancel", 0);
        question.addButton ("OK", 1);
        question.ownedByCaller = true;
        question.showModal();
        // The modal loop keeps dispatching messages, so the editor or the value may be deleted
        // before it returns; hence each check of self below.
        question.runModalLoop();
        r = question.getResult();
        if (self == nullptr)
            return; // the editor or the value went away while the question was open
        if (r == 0)
        {
            // Cancel drops the typed text. revert notifies only when pending differs from the
            // model, so sendValueChanged forces every listener, this one included, to show the
            // pending path anyway.
            value->revert();
            if (self == nullptr)
                return;
            value->sendValueChanged();
            if (self == nullptr)
                return;
        }
        dialogShowing = wasShowing;
    }

    if (r != 0)
    {
        // OK leaves the rejected text selected in the editor so the user can correct it.
        editor->grabKeyboardFocus();
        editor->selectAll(); // to be corrected
    }
    else
    {
        editor->moveKeyboardFocusToSibling (true);
    }
}

void DirectoryPathEditorValueSyncronizer::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    const juce::WeakReference<DirectoryPathEditorValueSyncronizer> self (this);
    value->revert();
    if (self == nullptr)
        return;
    value->sendValueChanged();
    if (self == nullptr)
        return;
    // valueHasChanged skipped this because the editor, where Escape was pressed, still has the
    // focus.
    showEndOfPath();
}

void DirectoryPathEditorValueSyncronizer::textEditorFocusLost (juce::TextEditor&)
{
    // The question took the focus; resetting now would drop the text it asks the user to correct.
    if (dialogShowing)
        return;
    editor->setText (value->getValue().getFullPathName(), true); // unconfirmed typing is dropped
    showEndOfPath();
}

void DirectoryPathEditorValueSyncronizer::valueHasChanged (SaveAndCancelableValue<juce::File>&)
{
    const auto path = value->getValue().getFullPathName();
    // No notification is needed: this binder reacts to Return, not to text changes.
    editor->setText (path, false);
    editor->setTooltip (path);
    if (! editor->hasKeyboardFocus (false))
        showEndOfPath();
}

void DirectoryPathEditorValueSyncronizer::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A move alone does not change how much of the path fits.
    if (wasResized && ! editor->hasKeyboardFocus (false))
        showEndOfPath();
}

void DirectoryPathEditorValueSyncronizer::valueBeingDeleted (SaveAndCancelableValue<juce::File>&)
{
    delete this;
}

void DirectoryPathEditorValueSyncronizer::componentBeingDeleted (juce::Component&)
{
    editorGone = true;
    delete this;
}

//==============================================================================
ComponentEnableSyncronizer::ComponentEnableSyncronizer (juce::Component& c, SaveAndCancelableValue<bool>& v)
    : component (&c)
    , value (&v)
{
    JUCE_ASSERT_MESSAGE_THREAD

    component->addComponentListener (this);
    value->addListener (this);
}

ComponentEnableSyncronizer::~ComponentEnableSyncronizer()
{
    component->removeComponentListener (this);
    value->removeListener (this);
}

void ComponentEnableSyncronizer::valueHasChanged (SaveAndCancelableValue<bool>&)
{
    const bool on = value->getValue();
    component->setEnabled (on);
    // Only a text editor gets these extras: when off, it shows the normal cursor, wants no
    // keyboard focus and takes no clicks.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
    {
        editor->setMouseCursor (on ? juce::MouseCursor::IBeamCursor : juce::MouseCursor::NormalCursor);
        editor->setWantsKeyboardFocus (on);
        editor->setInterceptsMouseClicks (on, on);
    }
}

void ComponentEnableSyncronizer::valueBeingDeleted (SaveAndCancelableValue<bool>&)
{
    delete this;
}

void ComponentEnableSyncronizer::componentBeingDeleted (juce::Component&)
{
    delete this;
}
} // namespace quorix
