#include "shell/MenuBar.h"

#include "style/StyleConstants.h"

MenuBar::MenuSection::MenuSection (const juce::String& name)
    : sectionName (name)
{
}

MenuBar::MenuSection::~MenuSection() = default;

//==============================================================================
MenuBar::MenuBar() = default;

MenuBar::~MenuBar()
{
    // Last added first; each leaves the list before it is deleted.
    while (! sections.isEmpty())
        sections.removeLast();
}

void MenuBar::addSection (MenuSection* section)
{
    if (section == nullptr)
        return;

    if (! sections.isEmpty())
    {
        auto* spacer = sections.add (new SubSectionSpacer());
        addAndMakeVisible (spacer);
    }
    sections.add (section);
    addAndMakeVisible (section);
    resized();
}

void MenuBar::resized()
{
    const int width = getWidth(), height = getHeight();
    int x = 0;
    bool showing = true;

    for (auto* s : sections)
    {
        const int w = (int) s->getPreferredWidth();
        const int h = (int) s->getPreferredHeight();
        // An arithmetic shift: a section taller than the bar goes up by the larger half.
        s->setBounds (x, (height - h) >> 1, w, h);
        x += w;
        showing = showing && x < width;
        s->setVisible (showing);
    }
}

MenuBar::MenuSection* MenuBar::findSection (const juce::String& name) const
{
    for (auto* s : sections)
        if (s->getSectionName() == name)
            return s;
    return nullptr;
}

//==============================================================================
SubSectionSpacer::SubSectionSpacer()
    : MenuSection (name)
{
    preferredWidth = 22.0f;
    preferredHeight = 30.0f;
}

SubSectionSpacer::~SubSectionSpacer() = default;

void SubSectionSpacer::paint (juce::Graphics& g)
{
    g.setColour (kelvane::style::spacerColour);
    if (getHeight() <= 0)
        return;
    g.fillRect (juce::Rectangle<float> ((float) (getWidth() >> 1), 0.0f, 1.0f, (float) getHeight()));
}
