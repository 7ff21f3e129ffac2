#pragma once
// The strip of controls along the top of the main window, left of the title logo: a row of
// sections, each a small component with its own buttons, separated by thin vertical lines.
// Sections keep their preferred sizes: a bar too narrow for all of them hides them from the
// right instead of squeezing them.
#include <juce_gui_basics/juce_gui_basics.h>

class MenuBar : public juce::Component
{
public:
    /** The base of every section: a name and the size the bar gives it (set once by the
        section's constructor, from its controls). */
    class MenuSection : public juce::Component
    {
    public:
        explicit MenuSection (const juce::String& sectionName);
        ~MenuSection() override;

        virtual float getPreferredHeight() { return preferredHeight; }
        virtual float getPreferredWidth() { return preferredWidth; }

        const juce::String& getSectionName() const noexcept { return sectionName; }

    protected:
        juce::String sectionName;
        float preferredWidth = 0.0f;
        float preferredHeight = 0.0f;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuSection)
    };

    MenuBar();
    /** Deletes the sections from the last added to the first. */
    ~MenuBar() override;

    /** Takes the section over; a spacer goes before it when the bar is not empty. Lays the
        bar out again. A null section is ignored. */
    void addSection (MenuSection* section);

    /** Left to right at their preferred sizes, centred vertically; an entry is shown only if it
        ends strictly left of the bar's right edge, and every entry after a hidden one is hidden. */
    void resized() override;

    /** Sections and spacers in the order they were added. */
    const juce::OwnedArray<MenuSection>& getSections() const noexcept { return sections; }

    /** The first section with that name (spacers are "Spacer"), or null. */
    MenuSection* findSection (const juce::String& sectionName) const;

private:
    juce::OwnedArray<MenuSection> sections;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuBar)
};

//==============================================================================
/** The thin line between two sections: 22 x 30, a one-pixel vertical line in its middle. */
class SubSectionSpacer : public MenuBar::MenuSection
{
public:
    static constexpr const char* name = "Spacer";

    SubSectionSpacer();
    ~SubSectionSpacer() override;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubSectionSpacer)
};
