#include "shell/Peer.h"

#include "widgets/AccessManager.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/MainWindowOverlay.h"
#include "style/StyleConstants.h"
#include "widgets/SystemOpener.h"
#include "shell/ImportFilesTask.h"
#include "shell/ProcessingSections.h"
#include "shell/SortListSection.h"
#include "shell/ToolsSection.h"
#include "shell/ViewSections.h"
#include "table/AlphaTransitionEffect.h"

namespace
{
constexpr int tooltipDelayMs = 2000;
} // namespace

//==============================================================================
Peer::Peer (juce::Component& window, CoreView* c)
    : InternalStateModul (modulName)
    , core (c)
    , tableModel (*c)
    , tooltipWindow (this, tooltipDelayMs)
    , titleLogo (*this)
    , tableToolFrame (&commandManager)
    , tableFilter (&tableModel)
    , overlay (*this, commandManager.getKeyMappings(), [this] { return preferencesPanel.get(); })
    , mainWindow (&window)
{
    jassert (core != nullptr);
    setName ("Peer");
    tableModel.addChangeListener (&tableToolFrame);
    core->addChangeListener (this);
    setWantsKeyboardFocus (true);
    setOpaque (false);
    // The command keys reach the window through the overlay host: nothing of them while a
    // dialog or the preferences are open.
    window.addKeyListener (&overlay);

    // The administrator lock and the About panel's dialogs show over this component.
    kelvane::setMainWindowOverlayFunction ([safe = juce::Component::SafePointer<Peer> (this)] (std::unique_ptr<OverlayContainer::Content> content) {
        if (auto* p = safe.getComponent() != nullptr ? safe.getComponent() : Peer::findPeer (nullptr))
            p->showOverlay (std::move (content));
    });
}

Peer::~Peer()
{
    closing = true;
    core->removeChangeListener (this);
    tableModel.removeChangeListener (&tableToolFrame);
    if (auto* w = mainWindow.getComponent())
        w->removeKeyListener (&overlay);

    // Whatever is open goes first, without its callbacks; an import still running stops
    // before the core it imports into can go.
    preferencesPanel.reset();
    ImportFilesTask::stopAll();

    // The lock goes before the rest (it leaves this module's children itself); its
    // registrations stay for the next main component.
    AccessManager::deleteInstance();
}

//==============================================================================
void Peer::createTable()
{
    // The Peer answers first, whatever has the keyboard focus (or nothing has it): buttons bound
    // to commands stay enabled, and what the Peer does not list goes on to the application
    // (its quit command).
    commandManager.setFirstCommandTarget (this);
    if (auto* app = juce::JUCEApplication::getInstance())
        commandManager.registerAllCommandsForTarget (app);
    commandManager.registerAllCommandsForTarget (this);

    addAndMakeVisible (menuBar);
    menuBar.addSection (new AddFileSection (this));
    menuBar.addSection (new ProcessingSection (this));
    menuBar.addSection (new ToolsSection (this));
    menuBar.addSection (new SortListSection (this));
    menuBar.addSection (new MeasurandSection (this));
    menuBar.addSection (new UnitSection (this));
    menuBar.addSection (new InOutSection (this));

    componentSwitcher.addChildComponent (titleLogo);
    componentSwitcher.switchTo (0);
    addAndMakeVisible (componentSwitcher);
    // Owns itself: gone once the logo is opaque, or with the logo or the Peer.
    new AlphaTransitionEffect (&titleLogo, this, 0.0f, 1.0f, 0.04f);

    auto table = std::make_unique<Table>();
    auto& t = *table;
    tableToolFrame.setTable (std::move (table));
    t.setVisible (true);
    t.setModel (&tableModel);
    t.addStandardColumns();
    t.updateRows();
    tableToolFrame.setAskFunction ([this] (TableToolFrame::Question q) { showOverlay (TableToolFrame::createDialog (std::move (q))); });
    addAndMakeVisible (tableToolFrame);

    addChildModul (&tableModel);
    tableModel.setFolderOpener ([] (const juce::File& folder) { kelvane::SystemOpener::openFileInBackground (folder); });
    if (auto* access = AccessManager::getInstance())
        addChildModul (access);
    resized();
}

//==============================================================================
void Peer::showOverlay (std::unique_ptr<OverlayContainer::Content> content)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (content == nullptr)
        return;
    overlay.show (std::move (content));
    resized();
}

bool Peer::focusOverlay()
{
    return ! closing && overlay.focusContent();
}

void Peer::focusGained (FocusChangeType)
{
    focusOverlay();
}

void Peer::postOverlay (std::unique_ptr<OverlayContainer::Content> content)
{
    JUCE_ASSERT_MESSAGE_THREAD

    overlay.post (std::move (content));
}

Peer* Peer::findPeer (juce::Component* c)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (c != nullptr)
        if (auto* p = c->findParentComponentOfClass<Peer>())
            return p;

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (desktop.getComponent (i)))
            if (auto* p = dynamic_cast<Peer*> (window->getContentComponent()))
                return p;
    return nullptr;
}

//==============================================================================
bool Peer::dialogHoldsTheWindow() const
{
    return overlay.getTopmost() != nullptr || isCurrentlyBlockedByAnotherModalComponent();
}

bool Peer::isInterestedInFileDrag (const juce::StringArray&)
{
    return ! dialogHoldsTheWindow();
}

void Peer::filesDropped (const juce::StringArray& files, int, int)
{
    // (the framework hands the drop on from the message loop: a dialog may have opened since)
    if (dialogHoldsTheWindow())
        return;
    // The folders are searched on the import thread: a large folder never holds up the window.
    (new ImportFilesTask (core, files, true))->launchThread();
}

void Peer::importFiles (const juce::StringArray& paths)
{
    (new ImportFilesTask (core, paths, false))->launchThread();
}

//==============================================================================
juce::ApplicationCommandTarget* Peer::getNextCommandTarget()
{
    return nullptr;
}

void Peer::getAllCommands (juce::Array<juce::CommandID>& ids)
{
    commands.getAllCommands (ids);
}

void Peer::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    commands.getCommandInfo (id, result);
}

bool Peer::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    return commands.perform (info);
}

//==============================================================================
void Peer::coreChanged (int changeType)
{
    if (changeType == 2)
        commandManager.commandStatusChanged();
}

void Peer::paint (juce::Graphics& g)
{
    const int strip = juce::jmin (juce::jmax (menuBar.getHeight(), titleLogo.getHeight()) + 8, getHeight());
    g.setColour (kelvane::style::headerStripColour);
    g.fillRect (0, 0, getWidth(), strip);
}

void Peer::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto logo = titleLogo.getLogoSize();
    const int innerWidth = w > 40 ? w - 40 : 0;
    const int switcherWidth = juce::jmin (innerWidth, logo.getWidth());
    // A window too narrow for the menu bar in one row makes the header high enough for its rows.
    const int headerHeight = juce::jmin (juce::jmax (logo.getHeight(), menuBar.getHeightNeeded (innerWidth - switcherWidth)) + 8, h);

    if (auto* current = overlay.getCurrent(); current != nullptr && current->getParentComponent() == this)
        current->setBounds (0, 0, w, h);

    if (preferencesPanel != nullptr)
        preferencesPanel->setBounds (w / 2 - 300, h / 2 - 225, 600, 450);

    const int innerHeight = headerHeight > 8 ? headerHeight - 8 : 0;
    componentSwitcher.setBounds (20 + innerWidth - switcherWidth, 4, switcherWidth, juce::jmin (innerHeight, logo.getHeight()));
    menuBar.setBounds (20, 4, innerWidth - switcherWidth, innerHeight);
    tableToolFrame.setBounds (0, headerHeight + 20, juce::jmax (w, 0), juce::jmax (h - headerHeight - 40, 0));
}
