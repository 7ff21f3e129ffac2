#include "table/TableFooter.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "core/TimeFormat.h"
#include "table/model/AnyThreadRepaint.h"

using namespace kelvane::style;

TableFooter::TableFooter()
    : TableRow (0)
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

namespace
{
const juce::String statusSeparator ("      ");
const juce::String narrowSeparator ("   ");
const juce::String ellipsis ("...");

int widthOf (const juce::Font& f, const juce::String& t)
{
    return (int) std::ceil (f.getStringWidthFloat (t));
}

juce::StringArray splitAt (const juce::String& text, const juce::String& separator)
{
    juce::StringArray parts;
    int start = 0;
    for (int i = text.indexOf (separator); i >= 0; i = text.indexOf (start, separator))
    {
        parts.add (text.substring (start, i));
        start = i + separator.length();
    }
    parts.add (text.substring (start));
    return parts;
}

/** The parts of the status and the order in which they are left out when it is too wide:
    ... filter, selection, processed, total audio time, elapsed time, "Done in: "; the total
    audio time and the elapsed time first, then the filter and the selection. What is never
    left out (the count of processed items and "Done in: ") are its essentials. */
struct StatusParts
{
    explicit StatusParts (const juce::String& status)
        : parts (splitAt (status, statusSeparator))
    {
        const int n = parts.size();
        if (n >= 4)
        {
            dropOrder.add (n - 3);
            dropOrder.add (n - 2);
            for (int i = 0; i < n - 4; ++i)
                dropOrder.add (i);
        }
        kept.insertMultiple (0, true, n);
    }

    juce::String joined() const
    {
        juce::StringArray shown;
        for (int i = 0; i < parts.size(); ++i)
            if (kept[i])
                shown.add (parts[i]);
        return shown.joinIntoString (narrowSeparator);
    }

    juce::String essentials()
    {
        for (auto i : dropOrder)
            kept.set (i, false);
        return joined();
    }

    juce::StringArray parts;
    juce::Array<int> dropOrder;
    juce::Array<bool> kept;
};

/** The status shortened until it fits the room (see Layout). */
juce::String fitStatus (const juce::Font& font, const juce::String& status, int room)
{
    if (widthOf (font, status) <= room)
        return status;

    StatusParts s (status);
    auto text = s.joined();
    for (int i = 0; widthOf (font, text) > room && i < s.dropOrder.size(); ++i)
    {
        s.kept.set (s.dropOrder[i], false);
        text = s.joined();
    }

    if (widthOf (font, text) <= room)
        return text;

    // Still too wide: cut at the start, so that "Done in: " stays beside its time.
    while (text.isNotEmpty() && widthOf (font, ellipsis + text) > room)
        text = text.substring (1);
    return text.isEmpty() ? text : ellipsis + text;
}

juce::String elideEnd (const juce::Font& font, const juce::String& text, int room)
{
    if (widthOf (font, text) <= room)
        return text;
    auto cut = text;
    while (cut.isNotEmpty() && widthOf (font, cut + ellipsis) > room)
        cut = cut.dropLastCharacters (1);
    return cut.isEmpty() ? cut : cut.trimEnd() + ellipsis;
}
} // namespace

TableFooter::Layout TableFooter::layoutTexts (int w, const TableModel::FooterTexts& texts)
{
    const auto font = fontForTextStyle (textLight14OffWhite);
    Layout l;
    l.time = texts.time;

    const auto room = placeTexts (w, {}, texts.time);
    const int third = juce::jmin (w, (int) (w / 3.0));
    // The status from a third of the width on; where the profile is longer, the status leaves
    // out its extras first, so that the profile is cut only when the status's essentials
    // would not fit beside it.
    const int essentials = widthOf (font, StatusParts (texts.status).essentials());
    const int profileEnd = 4 + widthOf (font, texts.profile) + textGap;
    const int statusLeft = juce::jmax (third, juce::jmin (profileEnd, room.boxLeft - essentials));
    l.status = fitStatus (font, texts.status, juce::jmax (0, room.boxLeft - statusLeft));
    l.placement = placeTexts (w, l.status, l.time);

    l.profileRoom = juce::jmax (0, (l.status.isEmpty() ? l.placement.boxLeft : l.placement.statusX) - textGap - 4);
    l.profile = elideEnd (font, texts.profile, l.profileRoom);
    return l;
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

    // At the window's narrowest the texts are shortened rather than drawn over each other.
    const auto l = layoutTexts (getWidth(), model->getFooterTexts());
    g.drawSingleLineText (l.profile, 4, baseline);
    g.drawSingleLineText (l.status, l.placement.statusX, baseline);
    g.drawSingleLineText (l.time, l.placement.timeX, baseline);
}
