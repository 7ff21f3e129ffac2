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

std::vector<MenuBar::Row> MenuBar::arrangeRows (int width) const
{
    // Greedy: an entry stays in its row only if it ends strictly left of the edge. A section
    // that does not fit starts the next row without the spacer before it; one that does not
    // fit even at the start of a row ends the arrangement.
    std::vector<Row> rows;
    Row row;
    int x = 0;
    for (int i = 0; i < sections.size(); ++i)
    {
        auto* s = sections.getUnchecked (i);
        if (s->getSectionName() == SubSectionSpacer::name)
            continue;
        const int w = (int) s->getPreferredWidth();
        const int spacerWidth = i > 0 ? (int) sections.getUnchecked (i - 1)->getPreferredWidth() : 0;
        if (row.last < 0)
        {
            if (w >= width)
                break;
            row.first = i;
            row.last = i;
            x = w;
        }
        else if (x + spacerWidth + w < width)
        {
            row.last = i;
            x += spacerWidth + w;
        }
        else
        {
            rows.push_back (row);
            row = {};
            if (w >= width)
                break;
            row.first = i;
            row.last = i;
            x = w;
        }
    }
    if (row.last >= 0)
        rows.push_back (row);

    for (auto& r : rows)
        for (int i = r.first; i <= r.last; ++i)
            if (sections.getUnchecked (i)->getSectionName() != SubSectionSpacer::name)
                r.height = juce::jmax (r.height, (int) sections.getUnchecked (i)->getPreferredHeight());
    return rows;
}

int MenuBar::getHeightNeeded (int width) const
{
    const auto rows = arrangeRows (width);
    if (rows.size() < 2)
    {
        int h = 0;
        for (auto* s : sections)
            h = juce::jmax (h, (int) s->getPreferredHeight());
        return h;
    }
    int h = rowGap * ((int) rows.size() - 1);
    for (auto& r : rows)
        h += r.height;
    return h;
}

void MenuBar::resized()
{
    const int width = getWidth(), height = getHeight();
    const auto rows = arrangeRows (width);

    if (rows.size() < 2 || getHeightNeeded (width) > height)
    {
        // One row: the sections that fit, the rest hidden.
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
        return;
    }

    // Rows, when the bar is high enough for them: every section stays reachable in a narrow
    // window. Each row as high as its tallest section; a spacer spans its row.
    for (auto* s : sections)
        s->setVisible (false);
    int y = 0;
    for (auto& r : rows)
    {
        int x = 0;
        for (int i = r.first; i <= r.last; ++i)
        {
            auto* s = sections.getUnchecked (i);
            const int w = (int) s->getPreferredWidth();
            const int h = juce::jmin ((int) s->getPreferredHeight(), r.height);
            s->setBounds (x, y + ((r.height - h) >> 1), w, h);
            s->setVisible (true);
            x += w;
        }
        y += r.height + rowGap;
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
