#pragma once
// Binders between one widget and one pending value (ValueBinding.h), both ways. Each is made
// with new and kept by nobody: it deletes itself, unregistering everywhere, as soon as its
// widget or its value is deleted. Message thread only.
#include "uikit/ValueBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorix
{
/** Copies every keystroke of a text editor into a text value, and the value into the editor. */
class TextEditorValueSyncronizer : private juce::TextEditor::Listener,
                                   private SaveAndCancelableValue<juce::String>::Listener,
                                   private juce::ComponentListener
{
public:
    TextEditorValueSyncronizer (juce::TextEditor& editor, SaveAndCancelableValue<juce::String>& value);
    ~TextEditorValueSyncronizer() override;

private:
    void textEditorTextChanged (juce::TextEditor&) override;
    void valueHasChanged (SaveAndCancelableValue<juce::String>&) override;
    void valueBeingDeleted (SaveAndCancelableValue<juce::String>&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::TextEditor* editor;
    SaveAndCancelableValue<juce::String>* value;
    bool editorGone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorValueSyncronizer)
};

//==============================================================================
/** Edits a folder path. Typing changes only the editor; Return accepts the path when it is a
    legal path name whose folder (or nearest existing ancestor) can be written (looked at on a
    thread, answered by message), and otherwise asks the user ("Set Path") whether to correct it or to drop it. Escape and leaving the
    editor show the pending folder again. Every folder field shows its path the same way
    while the user is not typing in it: scrolled to its end, where the folder's own name is,
    with the whole path as its tooltip. */
class DirectoryPathEditorValueSyncronizer : private juce::TextEditor::Listener,
                                            private SaveAndCancelableValue<juce::File>::Listener,
                                            private juce::ComponentListener
{
public:
    /** Answers whether the given file could be written (a file "dummy.txt" in the folder that
        is checked); it must neither create nor remove anything. */
    using WritabilityProbe = std::function<bool (const juce::File&)>;

    /** An empty probe means juce::File::hasWriteAccess. The probe is called on a thread of
        its own. */
    DirectoryPathEditorValueSyncronizer (juce::TextEditor& editor, SaveAndCancelableValue<juce::File>& value,
                                         WritabilityProbe probe = {});
    ~DirectoryPathEditorValueSyncronizer() override;

    /** The folder a typed text stands for: "~" is the home folder, a relative text lies in
        the current working folder, an empty text is the root folder. */
    static juce::File resolveTypedPath (const juce::String& text);

    /** True when the path is a legal path name: no character of "\"#@,;:<>*^|?" after an
        optional two-character drive prefix, and at most 1024 characters after it. */
    static bool isLegalPath (const juce::String& fullPath);

    /** True when a file "dummy.txt" could be written in the folder the path names (the path
        itself when it is a folder, else its parent). Touches the disk: Return runs it, and the
        probe, on a thread of its own. */
    static bool isWritable (const juce::File& path, const WritabilityProbe& probe);

private:
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void valueHasChanged (SaveAndCancelableValue<juce::File>&) override;
    void valueBeingDeleted (SaveAndCancelableValue<juce::File>&) override;
    void componentBeingDeleted (juce::Component&) override;
    /** A field laid out anew (wider, narrower) keeps showing the end of its path. */
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** No selection, the caret at the end, and the text scrolled so that its end shows. */
    void showEndOfPath();
    /** The answer to Return: takes the path, or asks the user. */
    void typedPathChecked (const juce::File& path, bool acceptable);

    juce::TextEditor* editor;
    SaveAndCancelableValue<juce::File>* value;
    WritabilityProbe writabilityProbe;
    bool dialogShowing = false;
    bool editorGone = false;
    int latestCheck = 0; // the Return whose answer counts

    JUCE_DECLARE_WEAK_REFERENCEABLE (DirectoryPathEditorValueSyncronizer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DirectoryPathEditorValueSyncronizer)
};

//==============================================================================
/** Keeps a component enabled exactly while a switch value is on; a text editor also follows
    it with its cursor, its wish for keyboard focus and its mouse clicks. */
class ComponentEnableSyncronizer : private SaveAndCancelableValue<bool>::Listener,
                                   private juce::ComponentListener
{
public:
    ComponentEnableSyncronizer (juce::Component& component, SaveAndCancelableValue<bool>& value);
    ~ComponentEnableSyncronizer() override;

private:
    void valueHasChanged (SaveAndCancelableValue<bool>&) override;
    void valueBeingDeleted (SaveAndCancelableValue<bool>&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component* component;
    SaveAndCancelableValue<bool>* value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentEnableSyncronizer)
};

//==============================================================================
/** A button that toggles on every click, bound to a value that is on when it is not 0 (a NaN
    counts as on); a click stores 1 or 0. */
template <typename T>
class ToogleButtonValueSyncronizer : private juce::Button::Listener,
                                     private SaveAndCancelableValue<T>::Listener,
                                     private juce::ComponentListener
{
public:
    ToogleButtonValueSyncronizer (juce::Button& b, SaveAndCancelableValue<T>& v)
        : button (&b)
        , value (&v)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        button->setClickingTogglesState (true);
        button->addListener (this);
        button->addComponentListener (this);
        value->addListener (this);
    }

    ~ToogleButtonValueSyncronizer() override
    {
        if (! buttonGone) // in its last moments only the component part is left
            button->removeListener (this);
        button->removeComponentListener (this);
        value->removeListener (this);
    }

private:
    void buttonClicked (juce::Button*) override
    {
        value->setValue (button->getToggleState() ? T (1) : T (0));
    }

    void valueHasChanged (SaveAndCancelableValue<T>&) override
    {
        button->setToggleState (! (value->getValue() == T (0)), juce::dontSendNotification);
    }

    void valueBeingDeleted (SaveAndCancelableValue<T>&) override { delete this; }
    void componentBeingDeleted (juce::Component&) override
    {
        buttonGone = true;
        delete this;
    }

    juce::Button* button;
    SaveAndCancelableValue<T>* value;
    bool buttonGone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToogleButtonValueSyncronizer)
};

/** What every combo box binder shares: it registers with the box and the value once the
    binder that maps items is made (the value answers a new listener at once), and deletes
    itself when either goes. */
template <typename T>
class ComboboxValueBinder : private juce::ComboBox::Listener,
                            private SaveAndCancelableValue<T>::Listener,
                            private juce::ComponentListener
{
public:
    ~ComboboxValueBinder() override
    {
        if (! boxGone) // in its last moments only the component part is left
            box->removeListener (this);
        box->removeComponentListener (this);
        value->removeListener (this);
    }

protected:
    ComboboxValueBinder (juce::ComboBox& b, SaveAndCancelableValue<T>& v)
        : box (&b)
        , value (&v)
    {}

    /** The last step of the mapping binder's constructor. */
    void attach()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        box->addListener (this);
        box->addComponentListener (this);
        value->addListener (this);
    }

    juce::ComboBox* box;
    SaveAndCancelableValue<T>* value;

private:
    void valueBeingDeleted (SaveAndCancelableValue<T>&) override { delete this; }
    void componentBeingDeleted (juce::Component&) override
    {
        boxGone = true;
        delete this;
    }

    bool boxGone = false;

    JUCE_DECLARE_NON_COPYABLE (ComboboxValueBinder)
};

/** Binds a combo box to a value; each value type maps items its own way (see the
    specialisations). */
template <typename T>
class ComboboxValueSyncronizer;

/** The number form: the item at index k (from 0) stands for k + 1. */
template <>
class ComboboxValueSyncronizer<int> : public ComboboxValueBinder<int>
{
public:
    ComboboxValueSyncronizer (juce::ComboBox& b, SaveAndCancelableValue<int>& v)
        : ComboboxValueBinder (b, v)
    {
        attach();
    }

private:
    void comboBoxChanged (juce::ComboBox*) override
    {
        value->setValueWithoutNotification (box->getSelectedItemIndex() + 1);
    }

    void valueHasChanged (SaveAndCancelableValue<int>&) override
    {
        const int index = value->getValue() - 1;
        box->setSelectedId (index >= 0 && index < box->getNumItems() ? box->getItemId (index) : 0, juce::dontSendNotification);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboboxValueSyncronizer)
};
} // namespace quorix
