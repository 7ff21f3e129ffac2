/*
 * Builds the preferences panel: a title, a row of tabbed pages and Cancel, Apply and OK buttons,
 * drawn in a box of fixed size at the centre. Each page is a SaveAndCancelableComponent, and
 * TabbedComponent passes saving, validation and its preparation on to the pages that take part. A
 * timer refreshes every page's run lock and enables Apply while any page has changed. Apply and OK
 * first let each page prepare its validation, which may answer later through a callback. Only when
 * every page is ready is the whole set validated and saved, and OK then asks the host to close the
 * panel.
 */
#include "preferences/CustomPreferencesPanel.h"

#include "widgets/ApplicationDialogs.h"
#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "core/CoreView.h"
#include "preferences/FileReportPage.h"
#include "preferences/GeneralPage.h"
#include "preferences/ProcessingPage.h"

#include <utility>

namespace
{
namespace style = kelvane::style;

// Null when the component uses another look and feel; callers then skip the drawing or layout that
// needs it.
kelvane::KelvaneLookAndFeel* applicationLookAndFeel (juce::Component& c)
{
    return dynamic_cast<kelvane::KelvaneLookAndFeel*> (&c.getLookAndFeel());
}

/** "kelvane Preferences": the product word in two weights, then the panel's name. */
juce::TextLayout createTitle()
{
    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.setWordWrap (juce::AttributedString::byWord);
    text.append ("kel", style::fontForTextStyle (style::textThin19Grey), style::textThin19Grey.colour);
    text.append ("vane", style::fontForTextStyle (style::textMedium19Grey), style::textMedium19Grey.colour);
    text.append (" Preferences", style::fontForTextStyle (style::textMedium19OffWhite), style::textMedium19OffWhite.colour);

    // As wide as the whole text in the heaviest of its fonts, so that it never wraps.
    const auto width = std::ceil (style::fontForTextStyle (style::textMedium19Grey).getStringWidthFloat (text.getText()));
    juce::TextLayout layout;
    // The height is only an upper bound.
    layout.createLayout (text, width, 10000000.0f);
    return layout;
}
} // namespace

//==============================================================================
void CustomPreferencesPanel::SaveAndCancelableComponent::addEntry (quorix::SaveAndCancelable* entry)
{
    entries.add (entry);
}

void CustomPreferencesPanel::SaveAndCancelableComponent::removeEntry (quorix::SaveAndCancelable* entry)
{
    entries.removeAllInstancesOf (entry); // under the array's lock, searching from the end
}

void CustomPreferencesPanel::SaveAndCancelableComponent::save()
{
    for (auto* e : entries)
        e->save();
}

void CustomPreferencesPanel::SaveAndCancelableComponent::discard()
{
    for (auto* e : entries)
        e->discard();
}

void CustomPreferencesPanel::SaveAndCancelableComponent::undoLastSave()
{
    for (auto* e : entries)
        e->undoLastSave();
}

bool CustomPreferencesPanel::SaveAndCancelableComponent::hasChanged() const
{
    bool changed = false;
    for (auto* e : entries)
        changed = e->hasChanged() || changed; // every entry is asked
    return changed;
}

juce::Result CustomPreferencesPanel::SaveAndCancelableComponent::validate()
{
    // A component with nothing of its own to check is always valid and ready at once; the callback
    // is dropped and never called.
    return juce::Result::ok();
}

bool CustomPreferencesPanel::SaveAndCancelableComponent::prepareValidation (std::function<void()>)
{
    return true;
}

//==============================================================================
CustomPreferencesPanel::TabbedComponent::TabbedComponent()
{
    setName ("TabbedComponent");
}

CustomPreferencesPanel::TabbedComponent::~TabbedComponent()
{
    // Running fades are stopped where they stand (false: the pages are not moved to their end
    // state) before the pages they act on are deleted.
    animator.cancelAllAnimations (false);
    currentPage = nullptr;
    tabButtons.clear(); // the last first
    // entries is emptied before pages, so that it never holds a pointer to a deleted page.
    entries.clear();
    pages.clear();
}

void CustomPreferencesPanel::TabbedComponent::addPage (const juce::String& pageTitle, std::unique_ptr<SaveAndCancelableComponent> page)
{
    jassert (page != nullptr);
    if (page == nullptr)
        return;

    // pages takes ownership; the page is added hidden, and showPage decides whether it is shown.
    auto* p = pages.add (page.release());
    p->setName (pageTitle);
    addChildComponent (p);

    auto* button = tabButtons.add (new juce::TextButton (pageTitle));
    button->setName (pageTitle);
    button->addListener (this);
    addAndMakeVisible (button);

    // The page is also kept in entries, the list the base class walks.
    addEntry (p);

    // The first page added becomes the shown one; later pages stay hidden until their tab is
    // pressed.
    if (tabButtons.size() == 1)
        showPage (pageTitle);
    resized();
}

CustomPreferencesPanel::SaveAndCancelableComponent* CustomPreferencesPanel::TabbedComponent::getPage (const juce::String& pageTitle) const
{
    for (auto* p : pages)
        if (p->getName().equalsIgnoreCase (pageTitle))
            return p;
    return nullptr;
}

void CustomPreferencesPanel::TabbedComponent::showPage (const juce::String& pageTitle)
{
    const int w = getWidth(), h = getHeight();

    // Titles match without regard to case; buttons and pages share indices because addPage adds
    // one of each.
    for (int i = 0; i < pages.size(); ++i)
    {
        auto* page = pages.getUnchecked (i);
        const bool match = page->getName().equalsIgnoreCase (pageTitle);

        if (match)
        {
            if (currentPage != nullptr)
            {
                // With a proxy (true), the fade-out plays on a snapshot of the page while the page
                // itself is hidden at once.
                if (currentPage->isShowing())
                    animator.animateComponent (currentPage, currentPage->getBounds(), 0.0f, fadeMs, true, 1.0, 1.0);
                currentPage->setVisible (false);
            }

            currentPage = page;
            // jmax keeps the height at zero or above when the component is shorter than the tab
            // row.
            page->setBounds (0, tabRowHeight, w, juce::jmax (0, h - tabRowHeight));

            // Fades in only when the component has a size and the page is not already fully shown,
            // so showing the current page again does not flicker.
            if (w > 0 && h > 0 && ! (page->isVisible() && page->getAlpha() >= 1.0f))
            {
                page->setAlpha (0.0f);
                page->setVisible (true);
                animator.animateComponent (page, page->getBounds(), 1.0f, fadeMs, false, 1.0, 1.0);
            }
        }

        // The match stays visible; every other page is hidden and its button untoggled. The index
        // lookup gives null past the end of the list.
        page->setVisible (match);
        if (auto* button = tabButtons[i])
            button->setToggleState (match, juce::dontSendNotification);
    }
}

void CustomPreferencesPanel::TabbedComponent::save()
{
    for (auto* page : pages)
        if (takesPart (*page))
            page->save();
}

bool CustomPreferencesPanel::TabbedComponent::hasChanged() const
{
    bool changed = false;
    for (auto* page : pages)
        if (takesPart (*page))
            changed = page->hasChanged() || changed; // every page is asked
    return changed;
}

juce::Result CustomPreferencesPanel::TabbedComponent::validate()
{
    juce::StringArray messages;
    for (auto* page : pages)
    {
        if (! takesPart (*page))
            continue;
        // Every page that takes part is checked, not only up to the first failure, so the dialog
        // lists every message, one per line.
        const auto result = page->validate();
        if (result.failed())
            messages.add (result.getErrorMessage());
    }

    return messages.isEmpty() ? juce::Result::ok() : juce::Result::fail (messages.joinIntoString ("\n"));
}

bool CustomPreferencesPanel::TabbedComponent::prepareValidation (std::function<void()> whenReady)
{
    bool ready = true;
    for (auto* page : pages)
        if (takesPart (*page))
            ready = page->prepareValidation (whenReady) && ready; // every page is asked
    return ready;
}

void CustomPreferencesPanel::TabbedComponent::refreshRunLock()
{
    // The run lock goes to every page, whether it takes part or not.
    for (auto* page : pages)
        page->refreshRunLock();
}

void CustomPreferencesPanel::TabbedComponent::buttonClicked (juce::Button* button)
{
    // A button's name is its page title (set in addPage), so a click selects that page.
    showPage (button->getName());
}

void CustomPreferencesPanel::TabbedComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // jmin keeps the tab row no taller than the component.
    const int bar = juce::jmin (h, tabRowHeight);
    g.setColour (style::tabRowColour);
    g.fillRect (0, 0, w, bar);
    g.setColour (style::panelGreyColour);
    g.fillRect (0, bar, w, h - bar);
}

void CustomPreferencesPanel::TabbedComponent::resized()
{
    const int n = pages.size();
    if (n == 0)
        return;

    const int w = getWidth(), h = getHeight();
    const int barHeight = juce::jmin (h, tabRowHeight);
    const int slotWidth = w / n;
    // For example, a width of 600 with 3 pages gives slots of 200 and buttons 175 wide, each 12
    // pixels in from its slot's left edge.
    const int buttonWidth = slotWidth - 25;
    auto* lf = applicationLookAndFeel (*this);

    int left = 0;
    for (auto* button : tabButtons)
    {
        // 21 pixels when the look and feel is not the application's.
        const int buttonHeight = lf != nullptr ? lf->getDialogButtonHeight (*button) : 21;
        const int slot = juce::jmin (slotWidth, w - left);
        button->setBounds (left + (slot - buttonWidth) / 2, (barHeight - buttonHeight) / 2, buttonWidth, buttonHeight);
        left += slot;
    }

    if (currentPage != nullptr)
        currentPage->setBounds (0, barHeight, w, h - barHeight);
}

//==============================================================================
CustomPreferencesPanel::CustomPreferencesPanel (CoreView& core, PreferencesHost& hostToUse)
    : host (hostToUse)
{
    // Keeps Tab moving among the panel's own controls.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    title = createTitle();

    // All three buttons report to buttonClicked.
    for (auto* b : { &cancelButton, &applyButton, &okButton })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }
    addAndMakeVisible (tabbedComponent);
    // A check of a share that stopped answering may take long: the press shows it was taken.
    checkingLabel.setFont (style::fontForTextStyle (style::textLight13Pale));
    checkingLabel.setColour (juce::Label::textColourId, style::textLight13Pale.colour.toColour());
    checkingLabel.setJustificationType (juce::Justification::centred);
    checkingLabel.setInterceptsMouseClicks (false, false);
    // Hidden until validateThenAct finds a page that is not ready.
    addChildComponent (checkingLabel);

    // The first page added, the general page, is the one shown at first.
    tabbedComponent.addPage (generalPageTitle, std::make_unique<GeneralPage> (core));
    tabbedComponent.addPage (processingPageTitle, std::make_unique<ProcessingPage> (core, host));
    tabbedComponent.addPage (fileReportPageTitle, std::make_unique<FileReportPage> (core, host));

    setSize (panelWidth, panelHeight);
    // Apply starts disabled unless a page has already changed; the timer checks again every
    // applyRefreshMs.
    refreshApplyButton();
    startTimer (applyRefreshMs);
}

CustomPreferencesPanel::~CustomPreferencesPanel()
{
    // Stopped first, so that no tick reaches a panel that is being destroyed.
    stopTimer();
}

juce::Rectangle<int> CustomPreferencesPanel::getBoxBounds() const
{
    // The box keeps its fixed size at the centre of the component, which may be larger.
    return { getWidth() / 2 - panelWidth / 2, getHeight() / 2 - panelHeight / 2, panelWidth, panelHeight };
}

void CustomPreferencesPanel::paint (juce::Graphics& g)
{
    const auto box = getBoxBounds();
    if (auto* lf = applicationLookAndFeel (*this))
    {
        g.setColour (style::preferencesBackgroundColour);
        g.fillPath (lf->getPanelPath (box.toFloat()));
        lf->drawPanelOutline (g, box);
    }
    // The title fills the top 40 pixels of the box and is drawn even without the look and feel.
    title.draw (g, juce::Rectangle<int> (box.getX(), box.getY(), panelWidth, 40).toFloat());
}

void CustomPreferencesPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const int titleHeight = juce::jmin (h, 40);
    const int rest = h - titleHeight;
    // For example, a height of 500 gives a 40-pixel title, 460 pixels left, a 40-pixel bar, and
    // 420 pixels for the tabs.
    const int barHeight = juce::jmin (rest, 40);

    auto* lf = applicationLookAndFeel (*this);
    // Without the look and feel nothing is laid out, and the buttons, tabs and notice keep their
    // old bounds.
    if (lf == nullptr)
        return;

    juce::FlexBox bar (juce::FlexBox::Direction::row, juce::FlexBox::Wrap::noWrap, juce::FlexBox::AlignContent::stretch,
                       juce::FlexBox::AlignItems::stretch, juce::FlexBox::JustifyContent::spaceBetween);
    for (auto* b : { &cancelButton, &applyButton, &okButton })
    {
        const auto buttonHeight = (float) lf->getDialogButtonHeight (*b);
        bar.items.add (juce::FlexItem (100.0f, buttonHeight, *b).withWidth (100.0f).withHeight (buttonHeight).withFlex (0.0f, 1.0f));
    }
    // Three 100-pixel buttons in a row 315 wide, centred across the panel and in the bottom bar:
    // space-between leaves two gaps of 7.5 pixels.
    bar.performLayout (juce::Rectangle<int> ((w - 315) / 2, (h - barHeight) + (barHeight - 40) / 2, 315, 40));

    tabbedComponent.setBounds (0, titleHeight, w, rest - barHeight);
    // The notice stands clear of the buttons: its text is read as a line of its own.
    int buttonsTop = h;
    for (auto* b : { &cancelButton, &applyButton, &okButton })
        buttonsTop = juce::jmin (buttonsTop, b->getY());
    checkingLabel.setBounds (0, juce::jmax (0, buttonsTop - noticeGap - noticeHeight), w, noticeHeight);
    // Brought to the front so that it lies above the tab component it overlaps.
    checkingLabel.toFront (false);
}

void CustomPreferencesPanel::refreshApplyButton()
{
    applyButton.setEnabled (tabbedComponent.hasChanged());
    resized();
}

void CustomPreferencesPanel::refresh()
{
    tabbedComponent.refreshRunLock();
    refreshApplyButton();
}

void CustomPreferencesPanel::timerCallback()
{
    refresh();
}

bool CustomPreferencesPanel::validateAndSave()
{
    const auto result = tabbedComponent.validate();
    if (result.failed())
    {
        // The panel stays open with its edits, and false tells the caller that nothing was saved.
        host.showOverlay (kelvane::Dialog::createOkDialog ({ 1, validationDialogTitle, result.getErrorMessage() }));
        return false;
    }

    tabbedComponent.save();
    return true;
}

void CustomPreferencesPanel::dismiss()
{
    // Dismissing is the same as pressing Cancel.
    buttonClicked (&cancelButton); // deletes this panel
}

void CustomPreferencesPanel::buttonClicked (juce::Button* button)
{
    if (button == &cancelButton)
    {
        // Cleared first, so a callback from a page still preparing finds nothing pending and does
        // nothing.
        pendingAction = PendingAction::none;
        tabbedComponent.discard();
        host.closePreferencesPanel(); // deletes this panel: nothing of it may be touched afterwards
        return;
    }

    if (button == &applyButton || button == &okButton)
    {
        // OK pressed while Apply waits closes the panel once the answer has come.
        pendingAction = button == &okButton || pendingAction == PendingAction::ok ? PendingAction::ok : PendingAction::apply;
        validateThenAct();
    }
}

void CustomPreferencesPanel::validateThenAct()
{
    // Each call starts a new round, so callbacks from earlier rounds do nothing. The SafePointer
    // turns null when the panel is deleted before a page answers.
    const int round = ++validationRound;
    const juce::Component::SafePointer<CustomPreferencesPanel> self (this);
    const bool ready = tabbedComponent.prepareValidation ([self, round] {
        if (self != nullptr && self->validationRound == round && self->pendingAction != PendingAction::none)
            self->validateThenAct(); // a page answered: the others may still be asking
    });
    // The notice stays up while any page is still preparing.
    checkingLabel.setVisible (! ready);
    if (! ready)
        return;

    // The action is taken and cleared before saving, so a late callback finds nothing pending;
    // after a failed check the user must press again.
    const auto action = std::exchange (pendingAction, PendingAction::none);
    if (! validateAndSave())
        return;
    // Apply keeps the panel open and refreshes the button, which stays enabled only while a page
    // still reports a change; OK closes the panel.
    if (action == PendingAction::apply)
        refreshApplyButton();
    else
        host.closePreferencesPanel(); // deletes this panel
}
