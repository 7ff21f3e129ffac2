#pragma once
// The application's questions, messages and password prompts: overlays drawn inside the main
// window (see Overlay.h). Nothing blocks: a button press reports its result to the callback
// and closes the overlay. A callback that shows another overlay posts it (OverlayHost::post or
// juce::MessageManager::callAsync), never shows it from inside the callback.
#include "widgets/Overlay.h"

#include <functional>
#include <memory>

namespace kelvane
{
class Dialog : public OverlayContainer::Content,
               public juce::Button::Listener
{
public:
    /** Kind 0 information, 1 warning, 2 error, 3 or any other no icon, 4 key. */
    struct Config
    {
        int kind = 0;
        juce::String title;
        juce::String message;
    };

    using Callback = std::function<void (int result, Dialog&)>;

    /** No buttons yet; the callback may be empty. */
    Dialog (Config, Callback);
    ~Dialog() override;

    /** A button, left to right in call order; its component ID is the result as text. */
    juce::TextButton* addButton (const juce::String& text, int result);

    /** Owns the content (replacing an earlier one), gives it bounds and grows the dialog to
        hold it under the text. */
    void setContentComponent (std::unique_ptr<juce::Component> content, juce::Rectangle<int> bounds);
    juce::Component* getContentComponent() const noexcept { return contentComponent.get(); }

    /** One "OK" (result 1), no callback. */
    static std::unique_ptr<Dialog> createOkDialog (Config);

    /** rejectText (result 0, left) and confirmText (result 1, right); each calls its function
        when set. */
    static std::unique_ptr<Dialog> createYesNoDialog (Config, std::function<void()> onConfirm, std::function<void()> onReject,
                                                      juce::String confirmText, juce::String rejectText);

    juce::AttributedString getTitle() const { return titleText; }
    juce::AttributedString getMessage() const { return messageText; }
    int getKind() const noexcept { return kind; }
    const juce::OwnedArray<juce::TextButton>& getButtons() const noexcept { return buttons; }
    const juce::TextLayout& getMessageLayout() const noexcept { return messageLayout; }

    /** The title and message in the title style at a width of 200, plus 4 each way; at least
        80 high when there is a message. */
    juce::Point<int> getTextBlockSize() const;

    /** At least 450 x 150. */
    juce::Rectangle<int> getContentBounds() override;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    /** Escape: the button with the smallest result, the harmless answer ("Cancel", or the one
        "OK" of a message), when it is enabled; nothing without one. */
    void dismiss() override;
    /** Focus asked of the dialog goes to the button with the smallest result. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

protected:
    /** Button height of the layout (the look-and-feel's, else 21), at most the inner height. */
    int getButtonHeight (int innerHeight);
    juce::TextButton* findSmallestResultButton() const;

    Callback callback;
    juce::AttributedString titleText;
    juce::AttributedString messageText;
    juce::TextLayout messageLayout;
    juce::OwnedArray<juce::TextButton> buttons;
    juce::Rectangle<int> contentBounds;
    int kind = 0;
    std::unique_ptr<juce::Component> contentComponent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Dialog)
};

//==============================================================================
/** A prompt, a one-line text field, "Cancel" (0) and "OK" (1); "OK" is enabled only while the
    field holds something other than white space. Return in the field does nothing; Escape
    answers "Cancel", as everywhere else in the dialog. */
class TextInputDialog : public Dialog,
                        public juce::TextEditor::Listener
{
public:
    using TextCallback = std::function<void (juce::String text, int result)>;

    TextInputDialog (const juce::AttributedString& prompt, TextCallback);
    ~TextInputDialog() override;

    /** The field; filling it with a change notification updates "OK". */
    juce::TextEditor& getTextEditor() noexcept { return textEditor; }
    juce::TextButton* getOkButton() const;
    const juce::AttributedString& getPrompt() const noexcept { return prompt; }

    /** Called by the callback of "OK": the dialog stays on screen after this answer (its
        owner closes it once the answer has been dealt with). */
    void keepOpenAfterAnswer() noexcept { keepOpen = true; }

    /** A line under the field saying what the dialog waits for; empty: none. */
    void setWaitingText (const juce::String& text);
    juce::String getWaitingText() const { return waitingLabel.getText(); }
    bool isWaiting() const { return waitingLabel.getText().isNotEmpty(); }
    const juce::Label& getWaitingLabel() const noexcept { return waitingLabel; }

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;

protected:
    /** Lays out the prompt; grows the dialog symmetrically while the prompt is taller than a
        third of the inner height. Returns false when it grew (the new size is laid out then). */
    bool layoutPrompt();
    void placeButtons (int innerWidth, int buttonHeight);
    /** The waiting line, under the field. */
    void placeWaitingLine();
    int getFieldHeight() const;

    TextCallback textCallback;
    juce::TextEditor textEditor;
    juce::Label waitingLabel;
    juce::AttributedString prompt;
    juce::TextLayout promptLayout;
    bool keepOpen = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextInputDialog)
};

//==============================================================================
/** The text-input dialog as a password prompt: the field shows "*" per character, with the
    key image above it. */
class AdministratorDialog : public TextInputDialog
{
public:
    AdministratorDialog (const juce::AttributedString& prompt, TextCallback);
    ~AdministratorDialog() override;

    const juce::ImageComponent& getKeyImage() const noexcept { return keyImage; }

    void resized() override;

private:
    juce::ImageComponent keyImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdministratorDialog)
};
} // namespace kelvane
