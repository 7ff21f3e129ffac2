#include "table/TableFooter.h"

#include "app/KelvaneLookAndFeel.h"
#include "app/StyleConstants.h"
#include "core/TimeFormat.h"
#include "table/model/AnyThreadRepaint.h"

using namespace kelvane::style;

TableFooter::TableFooter() : TableRow (0)
{
    setOpaque (false);
    setBufferedToImage (false);
    removeDetailsButton();
}

TableFooter::~TableFooter() = default;

void TableFooter::update (bool)
{
    repaintFromAnyThread (*this);
}

TableFooter::Placement TableFooter::placeTexts (int w, const juce::String& status, const juce::String& time)
{
    const auto font = fontForTextStyle (textLight14OffWhite);
    const int third = juce::jmin (w, (int) (w / 3.0));
    const int avail = w - third > 16 ? w - third - 17 : 0;
    const int box = juce::jmin ((int) std::ceil (font.getStringWidthFloat (formatTimeSpan (0.0f))), avail);

    Placement p;
    p.boxLeft = third + avail - box;
    p.boxWidth = box;
    p.timeX = (int) ((float) (third + avail - box) + (float) box / 2.0f - std::ceil (font.getStringWidthFloat (time)) / 2.0f);
    const int statusWidth = juce::jmin ((int) std::ceil (font.getStringWidthFloat (status)), avail - box);
    p.statusX = third + avail - box - statusWidth;
    return p;
}

void TableFooter::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
        lf->drawTableFooterBackground (g, getLocalBounds());
    if (model == nullptr)
        return;

    const auto font = fontForTextStyle (textLight14OffWhite);
    g.setFont (font);
    g.setColour (textLight14OffWhite.colour);
    const int ascent = (int) font.getAscent();
    const int baseline = (getHeight() - ascent) / 2 + ascent;

    const auto texts = model->getFooterTexts();
    g.drawSingleLineText (texts.profile, 4, baseline);
    const auto p = placeTexts (getWidth(), texts.status, texts.time);
    g.drawSingleLineText (texts.status, p.statusX, baseline);
    g.drawSingleLineText (texts.time, p.timeX, baseline);
}
