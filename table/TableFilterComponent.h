#pragma once
// The filter field of the job table: its text is the model's filter (only jobs whose input
// file name starts with it are listed); Escape or the round cancel button hides the field
// and clears the filter.
#include "table/model/TableModel.h"

class TableFilterComponent : public juce::Component,
                             public juce::TextEditor::Listener
{
public:
    class CircualCancleButton : public juce::Component
    {
    public:
        void mouseMove (const juce::MouseEvent&) override {}
        void paint (juce::Graphics&) override;
    };

    explicit TableFilterComponent (TableModel* model);
    ~TableFilterComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override {}
    void textEditorFocusLost (juce::TextEditor&) override {}

    juce::TextEditor& getEditor() noexcept { return editor; }
    CircualCancleButton& getCancelButton() noexcept { return cancelButton; }

private:
    void hideAndClear();

    juce::WeakReference<TableModel> model;
    juce::TextEditor editor;
    CircualCancleButton cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableFilterComponent)
};
