#pragma once
// The main window's content component. It owns everything shown inside the window: the
// watch that keeps the X events flowing to it, the command manager and tooltip window (with
// the switch of its timer), the menu bar, the title logo with its switcher, the job
// table's view model and the tool frame holding the table, the one overlay (every dialog and
// panel is shown as an overlay of the Peer) and the open preferences panel. It is the state
// module "Peer" (children "TableModel", then "AccessManager") and a listener of the core.
//
// What the rest of the interface uses (message thread only):
//   Peer::findPeer (nullptr)          the main window's Peer (null without a main window)
//   peer->showOverlay (content)       shows a dialog or panel; replaces the one shown before
//   peer->postOverlay (content)       the same from the message loop: what a dialog callback
//                                     uses for a follow-up dialog
//   peer->overlay                     the host of that one overlay (close, getCurrent, ...); while
//                                     it or the preferences panel is open, the window's keys and
//                                     clicks reach only the topmost of them (getTopmost)
//   peer->core                        the application core (never null)
//   peer->tableModel                  the job table's view model (also its change broadcaster)
//   peer->tableToolFrame              the frame holding the job table (getTable()) and the
//                                     remove and summary buttons (commands 4 and 20); its
//                                     questions are shown as overlays of the Peer
//   peer->commandManager              commands 1-21 (CommandIDs) and the application's quit
//                                     command; buttons bind to it with setCommandToTrigger
//   peer->commands                    what the commands do; the open command's settings store
//                                     and file chooser
//   peer->preferencesPanel            the open preferences panel: set it, add it visible to
//                                     the Peer and call resized(); reset it when it closes
//   peer->menuBar                     the sections; the tools section is the third
//
// The commands (their list, texts, keys and what they do) are the Peer's PeerCommands, which
// answer the command manager for it.
#include "widgets/Overlay.h"
#include "shell/MenuBar.h"
#include "shell/PeerCommands.h"
#include "shell/TitleLogo.h"
#include "shell/TooltipTimerSwitch.h"
#include "shell/XEventQueueWatch.h"
#include "core/CoreView.h"
#include "table/TableFilterComponent.h"
#include "table/TableToolFrame.h"
#include "table/model/TableModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Peer : public juce::Component,
             public juce::FileDragAndDropTarget,
             public juce::ApplicationCommandTarget,
             public InternalStateModul,
             public CoreView::ChangeListener
{
public:
    static constexpr const char* modulName = "Peer";

    /** Command ids of the main window (3 and 7 have no command; 5 and 6 are described but
        never listed, so they are never registered). */
    enum CommandIDs
    {
        openFiles = 1,
        selectAll = 2,
        removeSelected = 4,
        scrollUp = 5,
        scrollDown = 6,
        startStopProcessing = 8,
        toggleIntegrated = 9,
        toggleMaxMomentary = 10,
        toggleMaxShortTerm = 11,
        toggleLoudnessRange = 12,
        toggleMaxTruePeak = 13,
        showDetails = 14,
        hideDetails = 15,
        clearJobStates = 16,
        toggleInputOutput = 17,
        searchRow = 18,
        openPreferences = 19,
        createSummaryReport = 20,
        testCommand = 21
    };

    /** The window receives the command keys as its key listener, through the overlay host
        (removed again by the destructor); the core must outlive the Peer. */
    Peer (juce::Component& mainWindow, CoreView* core);
    /** Leaves the core's listeners, then the members go in reverse order: an open preferences
        panel, the administrator lock and the overlay first (without their callbacks), the table
        model last of the views. */
    ~Peer() override;

    /** Second phase, once, right after construction: registers the commands (the
        application's, then the Peer's), fills the menu bar, shows the title logo (fading in
        when the Peer is first shown), builds the job table in the tool frame over the table
        model and adds the "TableModel" module. */
    void createTable();

    //==============================================================================
    // Overlays
    /** Takes the content over (null is ignored) and shows it over the whole Peer, in front of
        everything, with the keyboard focus. The overlay shown before leaves at once, without
        its callbacks, and is deleted once the current event has returned. */
    void showOverlay (std::unique_ptr<OverlayContainer::Content> content);
    /** showOverlay from the message loop. */
    void postOverlay (std::unique_ptr<OverlayContainer::Content> content);
    /** Gives the keyboard focus to the topmost dialog or panel (a dialog's default button);
        false when none is open. */
    bool focusOverlay();
    /** The Peer holding the component; else (null, or not inside one) the content of the first
        desktop window whose content is a Peer; null when there is none. */
    static Peer* findPeer (juce::Component* component);

    /** Whether a dialog or panel holds the window: an overlay or the preferences are open, or a
        window of its own is modal (the import's progress, a kit message, a file chooser). Then
        nothing from outside the dialog changes anything behind it: no key, no drop, no close
        of the window manager (the window then tells drag sources it takes no drops). */
    bool dialogHoldsTheWindow() const;

    //==============================================================================
    // Drops: while no dialog holds the window every file drag is accepted, and the dropped
    // items go to importFiles; while one does, none is.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    /** Starts an import task of these file paths and returns at once: the jobs appear as the
        task adds them; the files that could not be imported are listed in one dialog. */
    void importFiles (const juce::StringArray& paths);

    //==============================================================================
    // Commands
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    //==============================================================================
    /** Type 2 (processing started or stopped): the commands' states are read again. */
    void coreChanged (int changeType) override;

    void restoreState (const juce::XmlElement&) override {}
    void saveState (juce::XmlElement&) override {}

    /** While a dialog or panel is open, the focus that comes to the Peer goes on into it. */
    void focusGained (FocusChangeType) override;

    /** Fills the header strip; the rest shows the window's background. */
    void paint (juce::Graphics&) override;
    /** Header of the logo's height + 8 (or of the menu bar's rows + 8, when the window is too
        narrow for one row): the menu bar left, the logo right, 20 px in from each side; the tool frame below with 20 px free above and below; the overlay over all; the
        preferences panel 600 x 450 in the middle. */
    void resized() override;

    // Component and module both have a name and children: unqualified, the component's.
    // The module's: static_cast<InternalStateModul&> (peer).getChildren().
    using juce::Component::getChildren;
    using juce::Component::getName;

    //==============================================================================
    // Members, in the order of construction. The table model comes before every component
    // that listens to it, so it is destroyed after them.
    /** Set when destruction begins: a child that gives the focus back while members go must
        not reach the overlay, which may already be gone. Declared first, so it lives longest. */
    bool closing = false;
    /** Hands the X events that wait unread in Xlib's queue to the windows (a key press, the
        pointer leaving the window) and paints what the windows were asked to repaint, at the
        end of each pass of the message loop. */
    XEventQueueWatch xEventQueueWatch;
    CoreView* const core;
    juce::ApplicationCommandManager commandManager;
    /** Answers the command manager for the Peer; goes only after everything that may ask it. */
    PeerCommands commands { *this };
    TableModel tableModel;
    juce::TooltipWindow tooltipWindow;
    /** Lets the tooltip window look at the pointer only while it is over this component. */
    TooltipTimerSwitch tooltipTimerSwitch { tooltipWindow, *this };
    MenuBar menuBar;
    TitleLogo titleLogo;
    TableToolFrame tableToolFrame;
    ComponentSwitcher componentSwitcher;
    /** The job table's filter field; bound to the model but never shown. */
    TableFilterComponent tableFilter;
    OverlayHost overlay;
    std::unique_ptr<juce::Component> preferencesPanel;

private:
    juce::Component::SafePointer<juce::Component> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Peer)
};
