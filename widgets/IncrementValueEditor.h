#pragma once
// The numeric field of the profile editor: a number with two decimals in an editable label
// and two small triangle buttons that step it by 0.5. Typing admits digits, one decimal point
// and, unless it is a tolerance ("±" in front, never below 0), one leading minus. The editor
// holds no value of its own: it shows text and tells its listeners when the text changes.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class IncrementValueEditor : public juce::Component,
                             public juce::Label::Listener,
                             public juce::Button::Listener
{
public:
    class IncrementValueEditorListener
    {
    public:
        /** The shown text changed (after an edit, a step, or any updateText). */
        virtual void valueChanged (IncrementValueEditor* editor) = 0;
        virtual ~IncrementValueEditorListener() = default;
    };

    /** A small filled triangle: 0 up, 1 right, 2 down. */
    class TriangleButton : public juce::Button
    {
    public:
        explicit TriangleButton (int direction);
        ~TriangleButton() override;

        const juce::Path& getTriangle() const noexcept { return triangle; }
        juce::Colour getFillColour (bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) const;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::Path triangle;
        int margin = 3;
        int direction;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriangleButton)
    };

    /** The look of the label's text editor: a flat dark face without outline. */
    class LookAndFeel : public juce::LookAndFeel_V2
    {
    public:
        LookAndFeel();
        ~LookAndFeel() override;
        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
    };

    /** What may be typed into the label's editor. */
    class CustomInputFilter : public juce::TextEditor::InputFilter
    {
    public:
        CustomInputFilter (bool allowMinus, int maxLength, const juce::String& prefix);
        ~CustomInputFilter() override;
        juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override;

    private:
        bool allowMinus;
        int maxLength;
        juce::String prefix;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomInputFilter)
    };

    /** plusMinus: a tolerance ("±" in front, never below 0). */
    explicit IncrementValueEditor (bool plusMinus);
    ~IncrementValueEditor() override;

    /** Shows the value with two decimals ("±" in front for a tolerance), passes the
        notification to the label, then tells every listener whatever the notification. */
    void updateText (juce::NotificationType, float value);

    juce::String getText() const { return label.getText(); }
    bool isPlusMinus() const noexcept { return plusMinus; }

    void addListener (IncrementValueEditorListener* l) { listeners.add (l); }
    void removeListener (IncrementValueEditorListener* l) { listeners.remove (l); }

    juce::Label& getLabel() noexcept { return label; }
    TriangleButton& getUpButton() noexcept { return upButton; }
    TriangleButton& getDownButton() noexcept { return downButton; }
    juce::Rectangle<int> getButtonArea() const noexcept { return buttonArea; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void editorShown (juce::Label*, juce::TextEditor&) override;
    void editorHidden (juce::Label*, juce::TextEditor&) override;

private:
    void notifyListeners();

    bool plusMinus;
    int maxTextLength = 7;
    float step = 0.5f;
    juce::Rectangle<int> buttonArea;
    // Before the label, so it outlives the label's editor that uses it.
    std::unique_ptr<LookAndFeel> privateLookAndFeel;
    juce::Label label;
    TriangleButton upButton { 0 };
    TriangleButton downButton { 2 };
    juce::ListenerList<IncrementValueEditorListener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IncrementValueEditor)
};
