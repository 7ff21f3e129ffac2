#pragma once
// The strip of controls along the top of the main window, left of the title logo: a row of
// sections, each a small component with its own buttons, separated by thin vertical lines.
// Sections keep their preferred sizes: a bar too narrow for all of them in one row puts them
// in rows when it is high enough (its owner makes it so), else hides them from the right;
// it never squeezes them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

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

    /** The height that shows every section that fits the width: the tallest entry when one
        row holds them, else the rows' heights (each its tallest section) with 4 px between. */
    int getHeightNeeded (int width) const;

    /** When the bar is at least getHeightNeeded high and one row does not hold every entry:
        rows, each filled left to right while an entry ends strictly left of the edge, without
        the spacers at the row ends, each section centred in its row. Otherwise one row, left
        to right at the preferred sizes, centred vertically; an entry is shown only if it ends
        strictly left of the bar's right edge, and every entry after a hidden one is hidden. */
    void resized() override;

    /** Sections and spacers in the order they were added. */
    const juce::OwnedArray<MenuSection>& getSections() const noexcept { return sections; }

    /** The first section with that name (spacers are "Spacer"), or null. */
    MenuSection* findSection (const juce::String& sectionName) const;

private:
    static constexpr int rowGap = 4;

    /** Indices into sections of a row's first and last section, and its height. */
    struct Row
    {
        int first = -1, last = -1, height = 0;
    };
    std::vector<Row> arrangeRows (int width) const;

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
