/*
 * Builds the application's overlay dialogs: a message or question with buttons, a text-input
 * prompt and a password prompt. Dialog keeps a title, a message and an owned row of buttons; each
 * button's component ID holds its integer result, so buttonClicked reads the result back from the
 * clicked button, hands it to the callback and then closes the overlay. Layout and drawing lean on
 * KelvaneLookAndFeel when it is the component's look-and-feel and fall back to fixed sizes
 * otherwise. Long unbreakable words in the message are cut before layout so they wrap instead of
 * being clipped. TextInputDialog and AdministratorDialog reuse the button row and replace the
 * layout with a prompt band, a field and an optional waiting line.
 */
#include "widgets/ApplicationDialogs.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "uikit/Dialog.h"

#include <cmath>

namespace kelvane
{
using namespace kelvane::style;

namespace
{
// Null when the component's look-and-feel is not the application's, so each caller needs a
// fallback for that case.
KelvaneLookAndFeel* applicationLookAndFeel (juce::Component& c)
{
    return dynamic_cast<KelvaneLookAndFeel*> (&c.getLookAndFeel());
}

// Inner size after a 20 px margin on each side, never negative: a width of 450 gives 410, and
// anything up to 40 gives 0.
int innerWidthOf (int w) { return w > 40 ? w - 40 : 0; }
// Inner height after a 10 px margin above and below; heights under 20 count as 20, which gives 0.
int innerHeightOf (int h) { return juce::jmax (h, 20) - 20; }

/** The word cut into lines no wider than maxWidth: after a '/' where it can be (a path keeps
    its folders and its file name whole), else between characters. */
juce::StringArray cutWord (const juce::String& word, const juce::Font& font, float maxWidth)
{
    // Splitting "/usr/local/file.txt" gives "/", "usr/", "local/" and "file.txt"; a word without a
    // '/' is a single part.
    juce::StringArray parts; // up to and including each '/', then the rest
    for (int start = 0; start < word.length();)
    {
        const int slash = word.indexOfChar (start, '/');
        const int end = slash < 0 ? word.length() : slash + 1;
        parts.add (word.substring (start, end));
        start = end;
    }

    juce::StringArray lines;
    juce::String line;
    for (auto& part : parts)
    {
        // Whole parts are packed greedily onto the current line while the measured width still
        // fits.
        if (font.getStringWidthFloat (line + part) <= maxWidth)
        {
            line += part;
            continue;
        }
        if (line.isNotEmpty())
            lines.add (line);
        line.clear();
        // A part wider than a line on its own goes character by character.
        for (auto c : part)
        {
            const auto next = line + juce::String::charToString (c);
            // The isNotEmpty test puts a single character wider than maxWidth on a line by itself,
            // so no line is ever empty and the loop always moves on.
            if (line.isNotEmpty() && font.getStringWidthFloat (next) > maxWidth)
            {
                lines.add (line);
                line = juce::String::charToString (c);
            }
            else
                line = next;
        }
    }
    // The tail left by the character-by-character cut stays open, so the parts that follow can
    // still join it.
    if (line.isNotEmpty())
        lines.add (line);
    return lines;
}

/** The message as it is laid out at this width: a word wider than a line (a long path) is
    cut into lines of its own, which the framework's layout would only cut off on both sides. */
juce::AttributedString wrappedToWidth (const juce::AttributedString& text, float maxWidth)
{
    // Only a single-run string is rewritten, because the result is rebuilt with one font and
    // colour; several runs, or no width to wrap to, pass through untouched.
    if (text.getNumAttributes() != 1 || maxWidth <= 0.0f)
        return text;
    const auto& attribute = text.getAttribute (0);
    const auto& font = attribute.font;

    juce::String wrapped;
    bool changed = false;
    const auto source = text.getText();
    for (int i = 0; i < source.length();)
    {
        // White space is copied unchanged, so existing spaces and line breaks keep the framework's
        // word wrap working between words.
        if (juce::CharacterFunctions::isWhitespace (source[i]))
        {
            wrapped += juce::String::charToString (source[i++]);
            continue;
        }
        int end = i;
        while (end < source.length() && ! juce::CharacterFunctions::isWhitespace (source[end]))
            ++end;
        const auto word = source.substring (i, end);
        if (font.getStringWidthFloat (word) > maxWidth)
        {
            wrapped += cutWord (word, font, maxWidth).joinIntoString ("\n");
            changed = true;
        }
        else
            wrapped += word;
        i = end;
    }
    // Returning the original when nothing was cut avoids building a copy at every layout.
    if (! changed)
        return text;

    // Copying first keeps the justification and wrap mode; clear() then drops only the text and
    // its attribute.
    juce::AttributedString result (text);
    result.clear();
    result.append (wrapped, font, attribute.colour);
    return result;
}
} // namespace

//==============================================================================
Dialog::Dialog (Config config, Callback cb)
    : callback (std::move (cb))
    , kind (config.kind)
{
    // The title is centred at the top and the message is centred in its area, both wrapping at
    // word boundaries.
    setName ("Dialog");

    titleText.setJustification (juce::Justification::centredTop);
    titleText.setWordWrap (juce::AttributedString::byWord);
    titleText.append (config.title, fontForTextStyle (textLight18OffWhite), textLight18OffWhite.colour);

    messageText.setJustification (juce::Justification::centred);
    messageText.setWordWrap (juce::AttributedString::byWord);
    // An empty message adds no attribute, so messageText stays empty, and getContentBounds and
    // getTextBlockSize treat it as absent.
    if (config.message.isNotEmpty())
        messageText.append (config.message, fontForTextStyle (textLight15OffWhite), textLight15OffWhite.colour);
}

Dialog::~Dialog()
{
    contentComponent.reset();
    buttons.clear(); // last first
}

juce::TextButton* Dialog::addButton (const juce::String& text, int result)
{
    // The array owns the button; the component ID turns the result into text, for example 1
    // becomes "1", and buttonClicked parses it back.
    auto* b = buttons.add (std::make_unique<juce::TextButton> (text));
    b->setComponentID (juce::String (result));
    b->addListener (this);
    addAndMakeVisible (b);
    return b;
}

std::unique_ptr<Dialog> Dialog::createOkDialog (Config config)
{
    auto dialog = std::make_unique<Dialog> (std::move (config), nullptr);
    dialog->addButton ("OK", 1);
    return dialog;
}

std::unique_ptr<Dialog> Dialog::createYesNoDialog (Config config, std::function<void()> onConfirm, std::function<void()> onReject,
                                                   juce::String confirmText, juce::String rejectText)
{
    // The lambda takes ownership of both functions; a result other than 0 or 1, or an unset
    // function, does nothing.
    auto dialog = std::make_unique<Dialog> (std::move (config),
                                            [onConfirm = std::move (onConfirm), onReject = std::move (onReject)] (int result, Dialog&) {
                                                if (result == 1 && onConfirm)
                                                    onConfirm();
                                                else if (result == 0 && onReject)
                                                    onReject();
                                            });
    // Rejection is added first so it sits on the left, and its result of 0 makes it the button
    // that Escape and the initial focus pick.
    dialog->addButton (rejectText, 0);
    dialog->addButton (confirmText, 1);
    return dialog;
}

juce::Point<int> Dialog::getTextBlockSize() const
{
    // Title and message are measured together as one string in the title style, so this size is an
    // upper estimate laid out at a fixed width of 200.
    juce::AttributedString both;
    both.append (titleText.getText() + "\n" + messageText.getText(), fontForTextStyle (textLight18OffWhite),
                 textLight18OffWhite.colour);
    juce::TextLayout layout;
    layout.createLayout (both, 200.0f);
    int h = (int) (layout.getHeight() + 4.0f);
    if (messageText.getText().isNotEmpty())
        h = juce::jmax (h, 80);
    return { (int) (layout.getWidth() + 4.0f), h };
}

juce::Rectangle<int> Dialog::getContentBounds()
{
    // The message height is measured at the width the dialog will have: with w = 450 it is laid
    // out 410 wide, the same inner width that resized uses.
    const int w = juce::jmax (getWidth(), 450);
    int h = juce::jmax (getHeight(), 150);

    // Tall enough for the whole message between the title and the buttons.
    if (messageText.getText().isNotEmpty())
    {
        juce::TextLayout message;
        message.createLayout (wrappedToWidth (messageText, (float) innerWidthOf (w)), (float) innerWidthOf (w));
        int titleBottom = 10;
        int buttonHeight = 21;
        if (auto* lf = applicationLookAndFeel (*this))
        {
            const auto icon = lf->getDialogIcon (kind);
            // The icon counts at half its pixel size, rounded up, which matches how the key image
            // is sized in AdministratorDialog::resized.
            const int iconWidth = (int) std::ceil ((float) icon.getWidth() * 0.5f);
            juce::TextLayout title;
            // The title wraps in the width left beside the icon plus a 10 px gap.
            title.createLayout (titleText, (float) juce::jmax (innerWidthOf (w) - iconWidth - 10, 0));
            titleBottom += juce::jmax ((int) std::ceil ((float) icon.getHeight() * 0.5f), (int) std::ceil (title.getHeight()));
            if (auto* first = buttons.getFirst())
                buttonHeight = lf->getDialogButtonHeight (*first);
        }
        // The 30 px cover the top margin, the bottom margin and the gaps around the message.
        h = juce::jmax (h, titleBottom + (int) std::ceil (message.getHeight()) + buttonHeight + 30);
    }
    return { 0, 0, w, h };
}

void Dialog::setContentComponent (std::unique_ptr<juce::Component> content, juce::Rectangle<int> bounds)
{
    // A null content changes nothing and keeps any earlier content.
    if (content == nullptr)
        return;

    contentComponent = std::move (content);
    contentBounds = bounds;
    contentComponent->setVisible (true);
    addAndMakeVisible (*contentComponent);
    contentComponent->setBounds (bounds);

    auto* lf = applicationLookAndFeel (*this);
    const auto block = getTextBlockSize();
    const int iconBottom = lf != nullptr ? lf->getDialogIconArea (*this).getBottom() : 0;
    // Text and icon share the top band, so the taller of the two decides it; the content and a 30
    // px gap go below it.
    int height = juce::jmax (iconBottom, block.y);
    int width = juce::jmax (200, block.x);
    width = juce::jmax (width, bounds.getWidth());
    height += bounds.getHeight() + 30;

    // Every button takes the width of the widest label, at least 80; as an example, two 80 px
    // buttons make a row of 2 * 80 + 4 = 164.
    int bw = 80;
    for (auto* b : buttons)
        bw = juce::jmax (bw, getLookAndFeel().getTextButtonWidthToFitText (*b, 0));
    const int n = buttons.size();
    const int row = n >= 2 ? n * bw + 4 * (n - 1) : n * bw;

    // The larger of the button row and the text or content width, plus the 40 px side margins; 30
    // more in height for the button band.
    setSize (juce::jmax (row, width) + 40, height + 30);
}

int Dialog::getButtonHeight (int innerHeight)
{
    int bh = 21;
    if (auto* lf = applicationLookAndFeel (*this))
        if (auto* first = buttons.getFirst())
            bh = lf->getDialogButtonHeight (*first);
    // Clamping keeps the button inside a dialog that is too short: an inner height of 15 gives
    // 15-pixel buttons.
    return juce::jmin (bh, innerHeight);
}

juce::TextButton* Dialog::findSmallestResultButton() const
{
    juce::TextButton* smallest = nullptr;
    for (auto* b : buttons)
        if (smallest == nullptr || b->getComponentID().getIntValue() < smallest->getComponentID().getIntValue())
            smallest = b;
    return smallest;
}

std::unique_ptr<juce::ComponentTraverser> Dialog::createKeyboardFocusTraverser()
{
    return std::make_unique<quorix::FocusOnComponent> (findSmallestResultButton());
}

void Dialog::parentHierarchyChanged()
{
    // Return presses the focused button: for a question that is the harmless answer.
    if (auto* b = findSmallestResultButton())
        b->toFront (true);
}

void Dialog::resized()
{
    const int w = getWidth(), h = getHeight();
    const int iw = innerWidthOf (w), ih = innerHeightOf (h);
    const int bh = getButtonHeight (ih);

    int bw = 80;
    for (auto* b : buttons)
        bw = juce::jmax (bw, getLookAndFeel().getTextButtonWidthToFitText (*b, bh));

    if (const int n = buttons.size(); n > 0)
    {
        // Each button gets an equal slot of the inner width: n = 2 with iw = 410 gives 205 each,
        // and n = 1 gives 2 * iw, which min(slot, left) clips to iw, centring the one button.
        const int slot = (juce::jmax (n, 2) * (iw / juce::jmax (n, 1))) / n;
        const int y = juce::jmax (h, 20) - bh - 10;
        int x = 20, left = iw;
        for (auto* b : buttons)
        {
            const int s = juce::jmin (slot, left);
            // Each button is centred in its slot; left stops the last slot from running past the
            // inner width after integer rounding.
            b->setBounds (x + (s - bw) / 2, y, bw, bh);
            x += s;
            left -= s;
        }
    }

    // The message layout is cached here for paint, at the same width getContentBounds measured it.
    messageLayout.createLayout (wrappedToWidth (messageText, (float) iw), (float) iw);

    if (contentComponent != nullptr && contentComponent->isVisible())
    {
        // Content starts under the text block but never below the top of the buttons, and it
        // stretches down to 10 px above them; its width stays the one given to
        // setContentComponent, centred.
        const int t = getTextBlockSize().y + 10;
        const int a = ih - bh;
        const int top = juce::jmin (t, a);
        contentComponent->setBounds (iw / 2 - contentBounds.getWidth() / 2 + 20, top + 10, contentBounds.getWidth(),
                                     juce::jmax (0, a - top - 10));
    }
}

void Dialog::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    juce::Path face;
    // The shadow follows the rounded face inset by 3 px and falls 3 px down; it is drawn before
    // the background so the face covers it.
    face.addRoundedRectangle (3.0f, 3.0f, (float) juce::jmax (w - 6, 0), (float) juce::jmax (h - 6, 0), 6.0f);
    juce::DropShadow (dialogShadowColour, 6, { 0, 3 }).drawForPath (g, face);

    if (auto* lf = applicationLookAndFeel (*this))
    {
        lf->drawDialogBackground (g, *this);
        const auto area = lf->drawDialogTitle (g, *this);
        // The message fills the space between the drawn title area and the top of the first
        // button; without the application's look-and-feel, or without any button, no message is
        // drawn.
        if (auto* first = buttons.getFirst())
        {
            const float top = area.getBottom();
            const float bottom = (float) juce::jmax (0, first->getY());
            messageLayout.draw (g, { 0.0f, top, (float) w, juce::jmax (0.0f, bottom - top) });
        }
    }
}

void Dialog::buttonClicked (juce::Button* b)
{
    if (b == nullptr)
        return;
    // A component ID that is not a number reads as 0.
    const int result = b->getComponentID().getIntValue();
    // The callback runs before the overlay closes, so it can still read the dialog passed to it.
    if (callback)
        callback (result, *this);
    // The host keeps this dialog alive until the click has returned, even when the callback
    // showed another overlay.
    closeOverlay();
}

void Dialog::dismiss()
{
    // A disabled harmless button makes Escape do nothing, as with the empty text field's disabled
    // "OK" only when "OK" has the smallest result.
    if (auto* b = findSmallestResultButton(); b != nullptr && b->isEnabled())
        buttonClicked (b);
}

//==============================================================================
TextInputDialog::TextInputDialog (const juce::AttributedString& promptText, TextCallback cb)
    : Dialog (Config { 4, {}, {} }, nullptr)
    , textCallback (std::move (cb))
    , prompt (promptText)
{
    textEditor.setBorder (juce::BorderSize<int> (0));
    textEditor.setOpaque (false);
    // A password character of 0 shows the text as typed; AdministratorDialog replaces it.
    textEditor.setPasswordCharacter (0);
    textEditor.addListener (this);
    addAndMakeVisible (textEditor);

    addButton ("Cancel", 0);
    // "OK" starts disabled because the field starts empty; textEditorTextChanged enables it.
    addButton ("OK", 1)->setEnabled (false);

    waitingLabel.setJustificationType (juce::Justification::centred);
    waitingLabel.setFont (fontForTextStyle (textLight13Grey));
    waitingLabel.setColour (juce::Label::textColourId, textLight13Grey.colour);
    waitingLabel.setInterceptsMouseClicks (false, false);
    // Added hidden: setWaitingText shows it only for a non-empty text.
    addChildComponent (waitingLabel);
}

void TextInputDialog::setWaitingText (const juce::String& text)
{
    waitingLabel.setText (text, juce::dontSendNotification);
    waitingLabel.setVisible (text.isNotEmpty());
}

TextInputDialog::~TextInputDialog()
{
    textEditor.removeListener (this);
}

juce::TextButton* TextInputDialog::getOkButton() const
{
    // Relies on the constructor's order, Cancel then OK; OwnedArray yields null for a missing
    // index.
    return buttons[1];
}

void TextInputDialog::parentHierarchyChanged()
{
    if (textEditor.isShowing())
        textEditor.grabKeyboardFocus();
}

void TextInputDialog::textEditorTextChanged (juce::TextEditor&)
{
    if (auto* ok = getOkButton())
        ok->setEnabled (textEditor.getText().containsNonWhitespaceChars());
}

void TextInputDialog::textEditorReturnKeyPressed (juce::TextEditor&) {}

void TextInputDialog::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    // The field keeps Escape from the window, which dismisses the dialog in front: the field
    // does it instead (the editor tells from the message loop: the dialog may be gone by then).
    if (isShowing())
        dismiss();
}

void TextInputDialog::buttonClicked (juce::Button* b)
{
    if (b == nullptr)
        return;
    const int result = b->getComponentID().getIntValue();
    // Cleared before every answer, so only a keepOpenAfterAnswer call made inside this callback
    // keeps the dialog on screen.
    keepOpen = false;
    if (textCallback)
        textCallback (textEditor.getText(), result);
    // The host keeps this dialog alive until the click has returned. One that stays gives
    // the field the focus back, for the next entry.
    if (! keepOpen)
        closeOverlay();
    else if (textEditor.isShowing())
        textEditor.grabKeyboardFocus();
}

void TextInputDialog::paint (juce::Graphics& g)
{
    if (auto* lf = applicationLookAndFeel (*this))
        lf->drawDialogBackground (g, *this);
    const int iw = innerWidthOf (getWidth()), ih = innerHeightOf (getHeight());
    // The prompt takes the top third of the inner area, from (20, 10); unlike Dialog::paint, no
    // shadow and no title are drawn.
    promptLayout.draw (g, { 20.0f, 10.0f, (float) iw, juce::jmax (0.0f, 0.33f * (float) ih) });
}

int TextInputDialog::getFieldHeight() const
{
    // 1.3 times the font height, truncated: a 15 px font gives a 19 px field.
    return (int) (1.3f * textEditor.getFont().getHeight());
}

bool TextInputDialog::layoutPrompt()
{
    const int w = getWidth(), h = getHeight();
    const int iw = innerWidthOf (w), ih = innerHeightOf (h);
    promptLayout.createLayout (prompt, (float) iw);

    // At no width every word is a line of its own: nothing to fit yet.
    const float available = 0.33f * (float) ih;
    if (iw > 0 && promptLayout.getHeight() > available)
    {
        // Example: ih = 130 leaves 42.9 px for the prompt; a 60 px prompt gives d = 17, so the
        // dialog moves up 17 and grows 34, staying centred on the same point.
        const int d = (int) (promptLayout.getHeight() - available + 0.5f);
        if (d > 0)
        {
            setBounds (getX(), getY() - d, w, h + 2 * d); // lays out again for the new size
            return false;
        }
    }
    return true;
}

void TextInputDialog::placeButtons (int iw, int bh)
{
    const int y = juce::jmax (getHeight(), 20) - bh - 10;
    // Cancel sits at the left margin and OK is flush with the right one, each 40% of the inner
    // width: iw = 410 gives 164 each, with OK at x = 266.
    const int cancelWidth = juce::jmin (iw, (int) (0.4f * (float) iw));
    const int okWidth = juce::jmin ((int) (0.4f * (float) iw), iw - cancelWidth);
    if (auto* cancel = buttons[0])
        cancel->setBounds (20, y, cancelWidth, bh);
    if (auto* ok = buttons[1])
        ok->setBounds (iw - okWidth + 20, y, okWidth, bh);
}

void TextInputDialog::resized()
{
    if (! layoutPrompt())
        return;

    const int w = getWidth();
    const int iw = innerWidthOf (w), ih = innerHeightOf (getHeight());
    int bh = getButtonHeight (ih);
    // p is the prompt band, the top third; the field is centred in what is left above the buttons,
    // r - bh, starting 10 px below the prompt.
    const int p = juce::jmin (ih, (int) (0.33f * (float) ih));
    const int r = ih - p;
    bh = juce::jmin (bh, r);

    const int fieldWidth = juce::jmax (0, w - 40);
    const int fh = getFieldHeight();
    textEditor.setBounds ((iw - fieldWidth) / 2 + 20, (r - bh - fh) / 2 + p + 10, fieldWidth, fh);
    placeButtons (iw, bh);
    placeWaitingLine();
}

void TextInputDialog::placeWaitingLine()
{
    // Between the field and the buttons.
    const int lineTop = textEditor.getBottom() + 4;
    const int buttonTop = buttons[0] != nullptr ? buttons[0]->getY() : getHeight();
    // At most 20 px high and 2 px clear of the buttons; 0 high when there is no room.
    waitingLabel.setBounds (20, lineTop, innerWidthOf (getWidth()), juce::jmax (0, juce::jmin (20, buttonTop - lineTop - 2)));
}

//==============================================================================
AdministratorDialog::AdministratorDialog (const juce::AttributedString& promptText, TextCallback cb)
    : TextInputDialog (promptText, std::move (cb))
{
    textEditor.setPasswordCharacter ((juce::juce_wchar) '*');
    juce::Image key;
    if (auto* lf = applicationLookAndFeel (*this))
        key = lf->getDialogIcon (*this);
    keyImage.setImage (key, juce::RectanglePlacement::stretchToFit);
    addAndMakeVisible (keyImage);
}

AdministratorDialog::~AdministratorDialog() = default;

void AdministratorDialog::resized()
{
    // The base layout places the buttons; the key image and the field are then moved into a layout
    // of three bands.
    TextInputDialog::resized();

    const int w = getWidth(), h = getHeight();
    const int iw = innerWidthOf (w);
    const int hc = juce::jmax (h, 20);
    const int bh = getButtonHeight (innerHeightOf (h));
    // r is the inner height minus the button height, and q a third of it: h = 200 with 21 px
    // buttons gives r = 159 and q = 52, so prompt, key and field bands get 52 each.
    const int r = hc - 20 - juce::jmin (bh, hc - 20);
    const int q = (int) (0.33f * (float) r);
    const int p = juce::jmin (r, q);
    const int s = juce::jmin (r - p, q);

    const auto image = keyImage.getImage();
    const int imageWidth = (int) std::ceil ((float) image.getWidth() / 2.0f);
    const int imageHeight = (int) std::ceil ((float) image.getHeight() / 2.0f);
    // The key is shown at half its pixel size, centred in the middle band.
    keyImage.setBounds (20 + (iw - imageWidth) / 2, p + 10 + (s - imageHeight) / 2, imageWidth, imageHeight);

    const int fh = getFieldHeight();
    const int band = juce::jmin (r - p - s, q);
    textEditor.setBounds (20, p + s + 10 + (band - fh) / 2, juce::jmax (0, w - 40), fh);
    // Called again because the field moved after the base placed the waiting line.
    placeWaitingLine();
}
} // namespace kelvane
