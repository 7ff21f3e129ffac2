/*
 * Builds a modal dialog panel with a title, an optional message and result buttons, where each
 * button keeps its result number as its component ID and a click ends the modal state with that
 * number. The constructor sets the width from the combined text. resized() spreads the buttons
 * over equal slots along the bottom and fits the height to the laid-out text. paint() draws the
 * error icon at half scale beside the title and the message between the title and the first
 * button.
 */
#include "uikit/Dialog.h"

#include "style/StyleConstants.h"
#include "style/PanelPainting.h"
#include "style/QrxLookAndFeel.h"

#include <cmath>

namespace quorix
{
using namespace kelvane::style;

namespace
{
// Height limit for text layouts, large enough that wrapped text is never cut off vertically.
constexpr float unlimitedHeight = 10000000.0f;

// Returns the dialog child whose ID equals the smallest button result number, or null with no
// buttons. getIntValue reads a non-numeric ID as 0.
juce::Component* findSmallestResultButton (const juce::OwnedArray<juce::TextButton>& buttons, juce::Component& dialog)
{
    if (buttons.isEmpty())
        return nullptr;
    int smallest = buttons.getFirst()->getComponentID().getIntValue();
    for (auto* b : buttons)
        smallest = juce::jmin (smallest, b->getComponentID().getIntValue());
    const juce::String id (smallest);
    for (auto* child : dialog.getChildren())
        if (child->getComponentID() == id)
            return child;
    return nullptr;
}
} // namespace

Dialog::Dialog (const juce::String& titleText, const juce::String& messageText)
    : Panel ({ 200, 100 }, nullptr, false, nullptr)
{
    setName ("Dialog");

    title.setJustification (juce::Justification::centredTop);
    title.setWordWrap (juce::AttributedString::byWord);
    title.setLineSpacing (0.0f);
    title.append (titleText, fontForTextStyle (textLight18OffWhite), textLight18OffWhite.colour);

    message.setWordWrap (juce::AttributedString::byWord);
    if (messageText.isNotEmpty())
    {
        message.setJustification (juce::Justification::centred);
        message.append (messageText, fontForTextStyle (textLight15LightGrey), textLight15LightGrey.colour);
    }

    // Title and message are measured together in the larger title style, wrapped at 1000 px. Text
    // 150 px wide still gives a 200 px content width and a 240 px panel with 20 px margins on each
    // side.
    juce::AttributedString both;
    both.append (titleText + "\n" + messageText, fontForTextStyle (textLight18OffWhite), textLight18OffWhite.colour);
    juce::TextLayout measure;
    measure.createLayout (both, 1000.0f, unlimitedHeight);
    const int w = juce::jmax (200, (int) measure.getWidth());
    setBounds (-20, -10, w + 40, getHeight() + 20);
}

Dialog::~Dialog()
{
    buttons.clear(); // last first
}

juce::TextButton* Dialog::addButton (const juce::String& text, int resultNumber)
{
    auto* b = buttons.add (std::make_unique<juce::TextButton> (text));
    b->setComponentID (juce::String (resultNumber));
    b->addListener (this);
    b->setColour (juce::TextButton::textColourOffId, offWhiteColour);
    addAndMakeVisible (b);
    return b;
}

void Dialog::buttonClicked (juce::Button* b)
{
    // Once ended, a late click (or a second one) changes nothing.
    if (b == nullptr || ! isCurrentlyModal (false))
        return;
    // The exit code is the number given to addButton, parsed back from the component ID.
    result = b->getComponentID().getIntValue();
    exitModalState (result);
}

std::unique_ptr<juce::ComponentTraverser> Dialog::createKeyboardFocusTraverser()
{
    return std::make_unique<FocusOnComponent> (findSmallestResultButton (buttons, *this));
}

void Dialog::focusSmallestResult()
{
    if (auto* b = findSmallestResultButton (buttons, *this))
        b->toFront (true);
}

void Dialog::parentHierarchyChanged()
{
    focusSmallestResult();
}

int Dialog::getIconWidth() const
{
    if (auto* lf = dynamic_cast<qrxLookAndFeel*> (&getLookAndFeel()))
        return lf->getErrorIcon().getWidth();
    return 0;
}

int Dialog::getIconHeight() const
{
    if (auto* lf = dynamic_cast<qrxLookAndFeel*> (&getLookAndFeel()))
        return lf->getErrorIcon().getHeight();
    return 0;
}

void Dialog::resized()
{
    const int w = getWidth(), h = getHeight();
    // hc is at least 20 and rh is at most 21, which keeps the row inside a 10 px bottom margin.
    const int hc = juce::jmax (h, 20);
    const int cw = juce::jmax (0, w - 40);
    const int rh = juce::jmin (hc - 20, 21);

    const int n = buttons.size();
    if (n > 0)
    {
        const int y = hc - rh - 10;
        // With cw 360 and three buttons, slot is 120; with m 100 the first button lands at 20 + 10
        // + 5 = 35 and is 90 wide, centred on 80, the middle of its slot.
        const int slot = juce::roundToInt ((1.0 / n) * cw);
        int m = 60;
        for (auto* b : buttons)
            m = juce::jmax (m, getLookAndFeel().getTextButtonWidthToFitText (*b, rh));
        const int bw = m - 10;

        int x = 20, remaining = cw;
        for (auto* b : buttons)
        {
            // Limiting to remaining stops rounded-up slots from running past the content width.
            const int t = juce::jmin (remaining, slot);
            b->setBounds (x + (t - m) / 2 + 5, y, bw, juce::jmax (0, rh));
            remaining -= t;
            x += t;
        }
    }

    messageLayout.createLayout (message, (float) cw, unlimitedHeight);
    repaint();

    juce::TextLayout titleLayout;
    // The icon is drawn at half scale, so the title wraps narrower by half the icon width plus 3.
    titleLayout.createLayout (title, (float) juce::jmax (0, cw - (int) std::floor ((float) getIconWidth() * 0.5f) - 3), unlimitedHeight);
    const float total = titleLayout.getHeight() + messageLayout.getHeight();

    // Height is only adapted while displays are known: text height + 30 + 40, capped by the
    // display's user area. The width can shrink here but never grows.
    if (! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        const int needed = (int) (total + 30.0f);
        if (auto* display = findDisplayForPoint (getPosition()))
        {
            const auto area = display->userArea;
            setBounds (getX(), getY(), juce::jmin (w, area.getWidth()), juce::jmin (needed + 40, area.getHeight()));
        }
    }
}

void Dialog::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int hc = juce::jmax (h, 20);
    const int cw = juce::jmax (0, w - 40);

    paintPanelBackground (g, w, h);
    paintPanelOutline (g, w, h);

    juce::Image icon;
    if (auto* lf = dynamic_cast<qrxLookAndFeel*> (&getLookAndFeel()))
        icon = lf->getErrorIcon();
    // Half-scale drawing means the icon takes half its pixel size, rounded up.
    const int iw = (int) std::ceil ((float) icon.getWidth() * 0.5f);
    const int ih = (int) std::ceil ((float) icon.getHeight() * 0.5f);

    juce::TextLayout titleLayout;
    titleLayout.createLayout (title, (float) juce::jmax (0, cw - iw - 10), unlimitedHeight);
    const float th = titleLayout.getHeight();
    // d is half the height difference, so the shorter of icon and title moves down by d and both
    // share a centre line.
    const int d = juce::roundToInt (std::abs ((float) ih * 0.5f - th * 0.5f));

    juce::Rectangle<float> titleArea;
    juce::Point<float> iconTopLeft;
    if (th > (float) ih)
    {
        iconTopLeft = { 20.0f, (float) (d + 10) };
        titleArea = { (float) (20 + iw), 10.0f, (float) juce::jmax (0, cw - iw), juce::jmin ((float) (hc - 20), th) };
    }
    else
    {
        iconTopLeft = { 20.0f, 10.0f };
        titleArea = { (float) (20 + iw), (float) (10 + d), (float) juce::jmax (0, cw - iw),
                      juce::jmin ((float) juce::jmax (0, hc - 20 - d), th) };
    }

    if (icon.isValid())
        g.drawImageTransformed (icon, juce::AffineTransform::scale (0.5f).translated (iconTopLeft));
    titleLayout.draw (g, titleArea);

    // The message only shows with at least one button, in the gap from the title's bottom to the
    // first button's top.
    if (auto* first = buttons.getFirst())
    {
        const float titleBottom = titleArea.getBottom();
        const float top = (float) juce::jmax (0, first->getY());
        messageLayout.draw (g, { 0.0f, titleBottom, (float) w, juce::jmax (0.0f, top - titleBottom) });
    }
}
} // namespace quorix
