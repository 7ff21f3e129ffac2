#pragma once
// The preferences panel: a 600 x 450 box over the main window with a row of tabs (one per
// page) and the buttons "Cancel", "Apply" and "OK". Pages edit pending values only; Apply and
// OK first ask every page to validate and show every complaint in one dialog, and only when
// none complains save every page; Cancel drops the pending values with the panel.
//
// Adding a page: derive from CustomPreferencesPanel::SaveAndCancelableComponent, register the
// page's pending values (or sub-components) with addEntry in saving order, override validate()
// when the page can refuse its values, and hand the page to TabbedComponent::addPage. A page
// that must not change during a run started by the user disables itself; the tab container
// then neither saves it nor counts it as changed.
#include "preferences/PreferencesHost.h"
#include "uikit/ValueBinding.h"
#include "widgets/Overlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class CoreView;

class CustomPreferencesPanel : public juce::Component,
                               public juce::Button::Listener,
                               public Dismissable,
                               private juce::Timer
{
public:
    static constexpr int panelWidth = 600;
    static constexpr int panelHeight = 450;
    static constexpr int applyRefreshMs = 100;

    static constexpr const char* generalPageTitle = "General";
    static constexpr const char* processingPageTitle = "Scan & Normalize";
    static constexpr const char* fileReportPageTitle = "Files & Reports";
    static constexpr const char* validationDialogTitle = "Edit setting";
    /** Shown above the buttons while Apply or OK waits for a page's check of the disk. */
    static constexpr const char* checkingText = "Checking the folders, please wait...";

    //==============================================================================
    /** The base of every page and of the tab container: forwards save, discard, undo and
        the change question to its entries (not owned, in the order added) and answers
        validate() with juce::Result::ok() or a failure carrying the text for the user. */
    class SaveAndCancelableComponent : public juce::Component,
                                       public quorix::SaveAndCancelable
    {
    public:
        SaveAndCancelableComponent() = default;
        ~SaveAndCancelableComponent() override = default;

        /** Appends an entry (no duplicate check). */
        void addEntry (quorix::SaveAndCancelable* entry);
        /** Removes every occurrence of the entry. */
        void removeEntry (quorix::SaveAndCancelable* entry);

        /** save() of every entry, first to last. */
        void save() override;
        void discard() override;
        /** Never called by the panel's buttons. */
        void undoLastSave() override;
        /** Whether any entry has changed; every entry is asked. */
        bool hasChanged() const override;
        /** The base is always valid. */
        virtual juce::Result validate();
        /** Whether validate() can answer now. A page whose answer needs the disk asks it on a
            thread and answers false; once the answer has come (on the message thread) it calls
            whenReady, and validate() then answers from it. The base is always ready. */
        virtual bool prepareValidation (std::function<void()> whenReady);

        /** Called with every refresh of the panel (100 ms): a page locked during a run started
            by the user checks here whether it still is. The core announces the start of a run
            (change type 2) but not its end, so a page cannot rely on notifications alone. */
        virtual void refreshRunLock() {}

        const juce::Array<quorix::SaveAndCancelable*, juce::CriticalSection>& getEntries() const noexcept { return entries; }

    protected:
        juce::Array<quorix::SaveAndCancelable*, juce::CriticalSection> entries;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveAndCancelableComponent)
    };

    //==============================================================================
    /** The tab row and the page shown under it. Owns the pages; its entries are the pages in
        tab order. A disabled page (one locked during a run) is neither validated, saved nor
        counted as changed. */
    class TabbedComponent : public SaveAndCancelableComponent,
                            public juce::Button::Listener
    {
    public:
        static constexpr int tabRowHeight = 60;
        static constexpr int fadeMs = 30;

        TabbedComponent();
        ~TabbedComponent() override;

        /** Takes the page, names it after the title and adds its tab; the first page added
            is shown. */
        void addPage (const juce::String& title, std::unique_ptr<SaveAndCancelableComponent> page);
        /** Shows the page of that title (letter case ignored); the others are hidden. */
        void showPage (const juce::String& title);

        void save() override;
        bool hasChanged() const override;
        /** Every enabled page's complaint, in page order, one per line. */
        juce::Result validate() override;
        /** Every enabled page is asked; ready when all of them are. */
        bool prepareValidation (std::function<void()> whenReady) override;
        void refreshRunLock() override;

        void buttonClicked (juce::Button*) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        int getNumPages() const noexcept { return pages.size(); }
        SaveAndCancelableComponent* getPage (int index) const noexcept { return pages[index]; }
        SaveAndCancelableComponent* getPage (const juce::String& title) const;
        juce::TextButton* getTabButton (int index) const noexcept { return tabButtons[index]; }
        SaveAndCancelableComponent* getCurrentPage() const noexcept { return currentPage; }

    private:
        static bool takesPart (const SaveAndCancelableComponent& page) { return page.isEnabled(); }

        juce::OwnedArray<SaveAndCancelableComponent> pages;
        juce::OwnedArray<juce::TextButton> tabButtons;
        SaveAndCancelableComponent* currentPage = nullptr;
        juce::ComponentAnimator animator;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabbedComponent)
    };

    //==============================================================================
    /** Builds the panel and its pages over the core; the host shows its dialogs and closes
        it. Both must outlive the panel. */
    CustomPreferencesPanel (CoreView& core, PreferencesHost& host);
    ~CustomPreferencesPanel() override;

    void buttonClicked (juce::Button*) override;
    /** Escape while the panel is the topmost of the window (a control of it that takes the
        key itself keeps it): Cancel. The main window's overlay host delivers it. */
    void dismiss() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Enables Apply exactly while something is pending and lays the panel out again. */
    void refreshApplyButton();
    /** What the 100 ms timer does: the pages' run locks, then Apply. */
    void refresh();

    TabbedComponent& getTabbedComponent() noexcept { return tabbedComponent; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::TextButton& getApplyButton() noexcept { return applyButton; }
    juce::TextButton& getOkButton() noexcept { return okButton; }
    const juce::TextLayout& getTitleLayout() const noexcept { return title; }

    /** The area the panel paints its box in: 600 x 450, centred in its bounds. */
    juce::Rectangle<int> getBoxBounds() const;

    /** Whether Apply or OK waits for the pages' checks of the disk. */
    bool isWaitingForValidation() const noexcept { return pendingAction != PendingAction::none; }
    /** checkingText, visible while Apply or OK waits. */
    const juce::Label& getCheckingLabel() const noexcept { return checkingLabel; }

private:
    enum class PendingAction
    {
        none,
        apply,
        ok
    };

    void timerCallback() override;
    /** Apply or OK once every page can validate: the pages that must ask the disk first do
        so on a thread, and the button acts when they have answered; the panel answers the
        user meanwhile (Cancel and Escape close it). */
    void validateThenAct();
    /** Validates every page; shows the complaints and answers false, or saves every page. */
    bool validateAndSave();

    PreferencesHost& host;
    PendingAction pendingAction = PendingAction::none;
    int validationRound = 0; // an answer for an earlier round acts no more
    juce::TextButton cancelButton { "Cancel" }, applyButton { "Apply" }, okButton { "OK" };
    juce::Label checkingLabel { {}, checkingText };
    // The notice's line (its 13 px text) and its distance from the buttons below it: it sits
    // between them and the page's last row.
    static constexpr int noticeHeight = 16, noticeGap = 6;
    juce::TextLayout title;
    TabbedComponent tabbedComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPreferencesPanel)
};
