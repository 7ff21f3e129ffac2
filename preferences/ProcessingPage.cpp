/*
 * Shows and edits the processing profiles of the DSP settings. A combo box picks the pending
 * current profile (profileName, saved with the panel), and rows built for that profile edit its
 * parameters; the rows are editable only for non-standard profiles. Switching profiles with
 * unsaved row edits asks first, and the binder leaves the choice alone until that question is
 * answered. New, remove, import and export work through dialogs shown by the host, while the
 * chooser's start folder, the export target check, the export write and the import read each run
 * through DiskCall and come back through callbacks that first check the page still exists.
 * Follow-up dialogs and actions are queued with post and run together in handleAsyncUpdate.
 */
#include "preferences/ProcessingPage.h"

#include "widgets/ApplicationDialogs.h"
#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "core/settings/ProfileExchangeFile.h"
#include "uikit/DiskCall.h"

namespace
{
namespace style = kelvane::style;

/** The message of the profile name prompts. */
juce::AttributedString promptText (const juce::String& text)
{
    // Centred, word-wrapped text in the light grey style, used by the new-profile and rename
    // prompts.
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setLineSpacing (5.0f);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, style::fontForTextStyle (style::textLight15Grey), style::textLight15Grey.colour);
    return s;
}
} // namespace

//==============================================================================
juce::File ProcessingPage::findChooserStartFolder()
{
    // A start that is no folder would be taken as a file name and offered as one (an export
    // then writes "Documents.kelvaneProfile"): without a documents folder, the home folder.
    auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (! start.isDirectory())
        start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return start;
}

// The default value of fileChooser; an empty file means no choice, which chooseFile ignores.
juce::File ProcessingPage::runFileChooser (const juce::String& title, int flags, const juce::File& start)
{
    // The framework's own browser, drawn by the look-and-feel; returns when the user is done.
    juce::FileChooser chooser (title, start, ProfileExchangeFile::filePattern, false);
    // A cancelled dialog gives an empty file.
    if (! chooser.showDialog (flags, nullptr))
        return {};
    return chooser.getResult();
}

// profileName reads and writes the DSP settings' current profile name; fileChooser starts as
// runFileChooser and chooseFile treats a null one as no choice.
ProcessingPage::ProcessingPage (CoreView& c, PreferencesHost& h)
    : profileName ("Profiles", new quorix::RemoteValue<juce::String, DSPSettings> (&c.getDSPSettings(), &DSPSettings::getCurrentProfileName, &DSPSettings::setCurrentProfileName))
    , core (c)
    , host (h)
    , fileChooser (&ProcessingPage::runFileChooser)
{
    // Run-state changes arrive in coreChanged; the destructor removes the listener again.
    core.addChangeListener (this);
    // The same rule as refreshRunLock, applied before the first change arrives.
    setEnabled (! isUserRunActive());

    // While the page asks whether to keep unsaved row edits, the choice stays as it was.
    new quorix::ComboboxValueSyncronizer<juce::String> (profilesComboBox, profileName, [this] { return ! askingToSwitch; });

    profilesLabel.setFont (style::fontForTextStyle (style::textLight14LightGrey));
    addAndMakeVisible (profilesLabel);
    addAndMakeVisible (profilesComboBox);
    // So comboBoxChanged still sees profileName naming the old profile, and the askingToSwitch it
    // sets there already stops the binder from taking the new text.
    profilesComboBox.addListener (this); // after the binder: called before it

    for (auto* b : { &newProfileButton, &removeProfileButton, &importButton, &exportButton })
    {
        addAndMakeVisible (b);
        b->addListener (this);
    }

    // The rows and the combo list are built for the pending choice.
    rebuildRows();
}

ProcessingPage::~ProcessingPage()
{
    // Actions already posted capture this, so they must not run once the page is gone.
    cancelPendingUpdate();
    core.removeChangeListener (this);
    profilesComboBox.removeListener (this);
    clearRows();
}

//==============================================================================
bool ProcessingPage::hasRowChanges() const
{
    // Only the entries of the base class count here; the profile choice is compared separately in
    // hasChanged.
    return SaveAndCancelableComponent::hasChanged();
}

void ProcessingPage::save()
{
    // Read before saving, because afterwards no entry reports a change; the settings are told only
    // when row values really went in.
    const bool rowsChanged = hasRowChanges();
    SaveAndCancelableComponent::save();
    // Saved after the rows, so the rows write into the profile they were built for before the
    // choice becomes the current profile.
    profileName.save();
    if (rowsChanged)
        settings().sendChangeMessage();
}

void ProcessingPage::discard()
{
    SaveAndCancelableComponent::discard();
}

void ProcessingPage::undoLastSave()
{
    SaveAndCancelableComponent::undoLastSave();
    // Takes back the rows and the choice together, as save applied both.
    profileName.undoLastSave();
}

bool ProcessingPage::hasChanged() const
{
    // A pending choice that differs from the stored current profile also counts as a change.
    return hasRowChanges() || profileName.getValue() != settings().getCurrentProfileName();
}

void ProcessingPage::coreChanged (int changeType)
{
    // Only this change type touches the run lock; other changes are ignored.
    if (changeType == 2)
        refreshRunLock();
}

void ProcessingPage::refreshRunLock()
{
    setEnabled (! isUserRunActive()); // a disabled page keeps its pending values
}

//==============================================================================
std::vector<ProfileParameterRow*> ProcessingPage::getParameterRows() const
{
    // Rows of other kinds are left out of the result.
    std::vector<ProfileParameterRow*> result;
    for (auto* r : rows)
        if (auto* p = dynamic_cast<ProfileParameterRow*> (r))
            result.push_back (p);
    return result;
}

void ProcessingPage::clearRows()
{
    // Runs from the end so that each removal leaves the lower indices valid.
    for (int i = rows.size(); --i >= 0;)
        std::unique_ptr<ProfileEditorRow> row (rows.removeAndReturn (i)); // out of the list, then deleted
}

void ProcessingPage::rebuildRows()
{
    auto& dsp = settings();
    // If the pending choice names no profile, the current profile is shown and the pending choice
    // is reset to its name.
    auto* profile = dsp.getProfile (profileName.getValue());
    if (profile == nullptr)
    {
        // The choice always names a listed profile; should it not, the current one is shown.
        profileName.setValueWithoutNotification (dsp.getCurrentProfileName());
        profile = dsp.getCurrentProfile();
    }

    // Rebuilt without notifications, so comboBoxChanged does not fire while the list is refilled.
    profilesComboBox.clear (juce::dontSendNotification);
    // Built-in means standard or not removable, and the heading goes before the first item after
    // that many entries: with 3 built-ins and 2 custom profiles it lands before index 3, and with
    // no custom profile there is no heading at all.
    int numBuiltIn = 0;
    for (auto* p : dsp.getProfiles())
        if (p->isStandardProfile || ! p->isRemovable)
            ++numBuiltIn;
    for (int i = 0; i < dsp.getNumProfiles(); ++i)
    {
        if (i == numBuiltIn)
            profilesComboBox.addSectionHeading (customProfilesHeading);
        // Item IDs are index + 1, because a combo box item ID of 0 is not allowed.
        profilesComboBox.addItem (dsp.getProfileAt (i)->name, i + 1);
    }
    profilesComboBox.setText (profile->name, juce::dontSendNotification);

    clearRows();
    // New rows for the shown profile replace the old ones, which clearRows deleted.
    ProfileEditorRows::appendRowsFor (*profile, *this, rows);

    profilesComboBox.toFront (false);

    // Standard profiles are read-only; removing also needs isRemovable, and both buttons stay off
    // during a user run.
    const bool editable = ! profile->isStandardProfile;
    for (auto* row : rows)
        row->setEditable (editable);

    const bool removable = editable && profile->isRemovable;
    newProfileButton.setEnabled (! isUserRunActive());
    removeProfileButton.setEnabled (removable && ! isUserRunActive());
    importButton.setEnabled (newProfileButton.isEnabled()); // counts the page and the panel around it
    exportButton.setEnabled (editable && newProfileButton.isEnabled());

    resized();
}

//==============================================================================
void ProcessingPage::resized()
{
    // The margins are 37 pixels left and right and 12 pixels top and bottom, hence 74 and 24.
    const int contentWidth = juce::jmax (0, getWidth() - 74);
    const int contentHeight = juce::jmax (0, getHeight() - 24);
    juce::Rectangle<int> content (37, 12, contentWidth, contentHeight);

    // The 20-pixel top line holds a 70-pixel label, a 200-pixel combo box, a 5-pixel gap and then
    // the button cells.
    auto line = content.removeFromTop (20);
    profilesLabel.setBounds (line.removeFromLeft (70));
    profilesComboBox.setBounds (line.removeFromLeft (200));
    line.removeFromLeft (5);

    auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel());
    const int buttonHeight = lf != nullptr ? lf->getDialogButtonHeight (newProfileButton) : 21;
    // Centred on the top line: with a 21-pixel button, 12 + (20 - 21) / 2 = 12 in integer
    // division.
    const int buttonY = 12 + (line.getHeight() - buttonHeight) / 2;
    // Centres each button in its cell: a 20-pixel button in a 30-pixel cell sits 5 pixels in.
    auto place = [&] (juce::TextButton& b, int cellWidth, int buttonWidth) {
        const auto cell = line.removeFromLeft (cellWidth);
        b.setBounds (cell.getX() + (cell.getWidth() - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight);
    };
    place (newProfileButton, 30, 20);
    place (removeProfileButton, 30, 20);
    place (importButton, 70, 60);
    place (exportButton, 70, 60);

    content.removeFromTop (10);
    const int n = rows.size();
    // The leftover height is spread between the rows: 300 pixels, a rowHeight of 30 and 5 rows
    // give (300 - 150) / 4 = 37; one row, or rows taller than the space, get no spacing.
    const int spacing = n > 1 ? juce::jmax (0, (content.getHeight() - rowHeight * n) / (n - 1)) : 0;
    for (auto* row : rows)
    {
        row->setRowBounds (content.removeFromTop (rowHeight));
        content.removeFromTop (spacing);
    }
}

//==============================================================================
void ProcessingPage::buttonClicked (juce::Button* b)
{
    if (b == &newProfileButton)
        addNewProfile();
    else if (b == &removeProfileButton)
        removeCurrentProfile();
    else if (b == &importButton)
        importProfile();
    else if (b == &exportButton)
        exportProfile();
}

void ProcessingPage::comboBoxChanged (juce::ComboBox* box)
{
    // While a question is open, further combo changes are not handled.
    if (box != &profilesComboBox || askingToSwitch)
        return;

    // With no row edits there is nothing to lose, so the switch happens at once.
    if (! hasRowChanges())
    {
        switchToChosenProfile();
        return;
    }

    // Until the question is answered (or its dialog goes without an answer) the binder leaves
    // the choice alone, so that "Yes" saves the rows into the profile shown so far.
    askingToSwitch = true;
    // The dialog's callback holds the only reference to this token, so askingToSwitch is cleared
    // when that callback is destroyed, even if it was never called.
    struct QuestionOpen
    {
        juce::Component::SafePointer<ProcessingPage> page;
        ~QuestionOpen()
        {
            if (auto* p = page.getComponent())
                p->askingToSwitch = false;
        }
    };
    auto token = std::make_shared<QuestionOpen>();
    token->page = this;

    juce::Component::SafePointer<ProcessingPage> safe (this);
    auto dialog = std::make_unique<kelvane::Dialog> (kelvane::Dialog::Config { 1, "Change preset", "Save changes to current preset?" },
                                                     [safe, token] (int result, kelvane::Dialog&) {
                                                         if (auto* p = safe.getComponent())
                                                             p->answerSwitchQuestion (result);
                                                     });
    // The result values 0, 2 and 1 are the ones answerSwitchQuestion tells apart.
    dialog->addButton ("Cancel", 0);
    dialog->addButton ("No", 2);
    dialog->addButton ("Yes", 1);
    host.showOverlay (std::move (dialog));
}

void ProcessingPage::answerSwitchQuestion (int result)
{
    // Cleared first, so the combo box and its binder work normally again for whatever comes next.
    askingToSwitch = false;

    if (result == 1)
    {
        // Saves the rows and the still-old choice together, and then takes the new choice.
        save(); // the row edits go into the profile shown so far
        switchToChosenProfile();
    }
    else if (result == 2)
    {
        switchToChosenProfile(); // the row edits go with the old rows
    }
    else
    {
        // Cancel or any other result puts the combo text back to the pending choice; the rows and
        // their edits stay.
        profilesComboBox.setText (profileName.getValue(), juce::dontSendNotification);
    }
}

void ProcessingPage::switchToChosenProfile()
{
    const auto text = profilesComboBox.getText();
    // The rows are rebuilt even when the choice did not change.
    if (text.isNotEmpty() && text != profileName.getValue())
        profileName.setValue (text);
    rebuildRows();
}

//==============================================================================
void ProcessingPage::addNewProfile()
{
    juce::Component::SafePointer<ProcessingPage> safe (this);
    host.showOverlay (std::make_unique<kelvane::TextInputDialog> (promptText (newProfilePrompt),
                                                                  [safe] (juce::String text, int result) {
                                                                      // Only result 1 creates the profile; any other
                                                                      // result drops the name.
                                                                      if (result != 1)
                                                                          return;
                                                                      if (auto* p = safe.getComponent())
                                                                          p->createProfileNamed (text);
                                                                  }));
}

void ProcessingPage::createProfileNamed (const juce::String& name)
{
    auto& dsp = settings();
    // Names must be unique among the profiles.
    if (dsp.getProfile (name) != nullptr)
    {
        postMessage (2, "Copy profile", "Profile with the same name already exists. Choose a different name.");
        return;
    }

    // The rule an imported profile's name follows too.
    if (! ProfileExchangeFile::isAcceptableProfileName (name))
    {
        postMessage (2, "Error", "Error creating Profile.");
        return;
    }

    // The stored values of the shown profile: pending row edits are not copied.
    std::unique_ptr<ProcessingProfile> copy;
    // If the pending choice names no profile, copy stays null and the error below is shown.
    if (auto* shown = dsp.getProfile (profileName.getValue()))
        copy = ProcessingProfile::createCopy (*shown, name);

    if (copy == nullptr || ! dsp.addProfile (copy, false, false))
    {
        postMessage (2, "Error", "Error creating Profile.");
        return;
    }

    // The new profile becomes the pending choice; it becomes the current profile only when the
    // panel saves.
    if (profileName.getValue() != name)
        profileName.setValue (name);
    rebuildRows();
}

void ProcessingPage::removeCurrentProfile()
{
    juce::Component::SafePointer<ProcessingPage> safe (this);
    const kelvane::Dialog::Config config { 1, "Removing profile",
                                           "Are you sure you want to remove preset " + profilesComboBox.getText() + "?" };
    host.showOverlay (kelvane::Dialog::createYesNoDialog (
        config,
        [safe] {
            if (auto* p = safe.getComponent())
                p->removeProfileNamed (p->profilesComboBox.getText());
        },
        {}, "Yes", "Cancel"));
}

void ProcessingPage::removeProfileNamed (const juce::String& name)
{
    auto& dsp = settings();
    // Removes the first profile with that name; standard or non-removable profiles are left in
    // place.
    for (int i = 0; i < dsp.getNumProfiles(); ++i)
    {
        auto* profile = dsp.getProfileAt (i);
        if (profile->name != name)
            continue;

        if (! profile->isStandardProfile && profile->isRemovable)
        {
            clearRows(); // they may show the profile about to go
            // Only a removed current profile hands over to the one before it; removing
            // another leaves the current profile (and the jobs measured with it) alone.
            dsp.removeProfile (i);
        }
        break;
    }

    profileName.revert(); // the current profile again, with no way back to the removed name
    rebuildRows();
}

//==============================================================================
void ProcessingPage::chooseFile (const juce::String& chooserTitle, int chooserFlags, std::function<void (ProcessingPage&, const juce::File&)> then)
{
    // The flag is cleared when the callback runs, or at once when no thread could be started.
    if (choosing)
        return; // the chooser asked for before is on its way
    choosing = true;

    // The start folder is looked for on a thread (the documents folder may be on a share that
    // stopped answering); the chooser opens by message.
    juce::Component::SafePointer<ProcessingPage> safe (this);
    const bool started = quorix::DiskCall::run ([] (const quorix::DiskCall::Stop&) { return findChooserStartFolder(); },
                                                [safe, chooserTitle, chooserFlags, then] (juce::File start) {
                                                    auto* p = safe.getComponent();
                                                    if (p == nullptr)
                                                        return;
                                                    // A null fileChooser counts as no choice.
                                                    const auto chosen = p->fileChooser != nullptr ? p->fileChooser (chooserTitle, chooserFlags, start) : juce::File();
                                                    // The chooser returns only when the user is done,
                                                    // and the page may have been deleted by then, so it
                                                    // is checked again.
                                                    if (auto* q = safe.getComponent())
                                                    {
                                                        q->choosing = false;
                                                        // An empty file means the user chose none.
                                                        if (chosen != juce::File())
                                                            then (*q, chosen);
                                                    }
                                                });
    if (! started)
        choosing = false;
}

void ProcessingPage::exportProfile()
{
    // Files only, in save mode, with the chooser's own warning about overwriting the name as
    // typed.
    chooseFile (exportChooserTitle, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                [] (ProcessingPage& p, const juce::File& chosen) { p.checkExportTarget (chosen); });
}

void ProcessingPage::checkExportTarget (const juce::File& chosen)
{
    // The chooser asked about the name as typed; a different file reached by replacing the
    // extension is asked about here. The target is looked at on a thread.
    juce::Component::SafePointer<ProcessingPage> safe (this);
    const bool started = quorix::DiskCall::run ([chosen] (const quorix::DiskCall::Stop&) { return ProfileExchangeFile::targetNeedsConfirmation (chosen); },
                                                [safe, chosen] (bool needsConfirmation) {
                                                    if (auto* p = safe.getComponent())
                                                    {
                                                        if (needsConfirmation)
                                                            p->askBeforeReplacing (chosen);
                                                        else
                                                            p->writeExport (chosen);
                                                    }
                                                });
    // If no thread starts, the export fails with a message instead of writing nothing silently.
    if (! started)
        postMessage (2, exportFailedTitle, exportFailedMessage);
}

void ProcessingPage::askBeforeReplacing (const juce::File& chosen)
{
    // The file the export would really write, which may differ from the name the user typed.
    const auto target = ProfileExchangeFile::getTargetFile (chosen);
    juce::Component::SafePointer<ProcessingPage> safe (this);
    const kelvane::Dialog::Config config { 1, exportFailedTitle,
                                           "\"" + target.getFileName() + "\" already exists.\nDo you want to replace it?" };
    host.showOverlay (kelvane::Dialog::createYesNoDialog (
        config,
        [safe, chosen] {
            // The write is posted, so it starts from handleAsyncUpdate once the dialog's callback
            // has returned.
            if (auto* p = safe.getComponent())
                p->post ([p, chosen] { p->writeExport (chosen); });
        },
        {}, "Replace", "Cancel"));
}

void ProcessingPage::writeExport (const juce::File& chosen)
{
    // The file gets the chosen profile with its pending values, which are applied for the
    // moment of making its content; afterwards exactly what was applied here is taken back.
    // The content is written on a thread.
    juce::Array<quorix::SaveAndCancelable*> appliedEntries;
    // Which entries to undo is read before save, because save clears every entry's change.
    for (auto* e : entries)
        if (e->hasChanged())
            appliedEntries.add (e);
    const bool choiceApplied = profileName.hasChanged();

    save();
    // Read after save, so the current profile is the pending choice with its pending values.
    const auto data = ProfileExchangeFile::createFileData (*settings().getCurrentProfile());

    // Undone in the reverse order of applying, and only the entries applied here.
    for (int i = appliedEntries.size(); --i >= 0;)
        appliedEntries.getUnchecked (i)->undoLastSave();
    if (choiceApplied)
        profileName.undoLastSave();

    juce::Component::SafePointer<ProcessingPage> safe (this);
    // The data and the target are copied into the thread's call, so the page can go while it
    // writes.
    const bool started = quorix::DiskCall::run ([data, chosen] (const quorix::DiskCall::Stop&) { return writeProfileData (data, chosen); },
                                                [safe] (bool written) {
                                                    // Only a failure is reported; a successful export
                                                    // shows nothing.
                                                    if (auto* p = safe.getComponent(); p != nullptr && ! written)
                                                        p->postMessage (2, exportFailedTitle, exportFailedMessage);
                                                });
    if (! started)
        postMessage (2, exportFailedTitle, exportFailedMessage);
}

void ProcessingPage::importProfile()
{
    chooseFile (importChooserTitle, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                [] (ProcessingPage& p, const juce::File& file) { p.continueImport (file, file.getFileNameWithoutExtension()); });
}

void ProcessingPage::continueImport (const juce::File& file, juce::String candidate)
{
    // A name already in use opens a rename prompt filled with that name. Each answer is posted and
    // checked again here, so the prompt comes back until the user gives a free name or cancels.
    if (settings().getProfile (candidate) != nullptr)
    {
        juce::Component::SafePointer<ProcessingPage> safe (this);
        auto prompt = std::make_unique<kelvane::TextInputDialog> (promptText (renamePrompt),
                                                                  [safe, file] (juce::String text, int result) {
                                                                      if (result != 1)
                                                                          return; // "Cancel" ends the import
                                                                      if (auto* p = safe.getComponent())
                                                                          p->post ([p, file, text] { p->continueImport (file, text); });
                                                                  });
        prompt->getTextEditor().setText (candidate, true);
        host.showOverlay (std::move (prompt));
        return;
    }

    // A blank answer falls back to the file's name.
    if (candidate.trim().isEmpty())
        candidate = file.getFileNameWithoutExtension();
    finishImport (file, candidate);
}

void ProcessingPage::finishImport (const juce::File& file, const juce::String& candidate)
{
    // The reader refuses anything but a sound profile that a run can use, and names it as
    // chosen here; it always comes in as a custom, removable profile. It reads on a thread.
    struct Read
    {
        std::unique_ptr<ProcessingProfile> profile;
        juce::String whyNot; // what a refused profile lacks, for the user
    };
    juce::Component::SafePointer<ProcessingPage> safe (this);
    const bool started = quorix::DiskCall::run (
        [file, candidate] (const quorix::DiskCall::Stop&) {
            Read read;
            read.profile = readProfileFile (file, candidate, nullptr, &read.whyNot);
            return read;
        },
        [safe] (Read read) {
            if (auto* p = safe.getComponent())
                p->addImportedProfile (std::move (read.profile), read.whyNot);
        });
    if (! started)
        addImportedProfile (nullptr, {});
}

void ProcessingPage::addImportedProfile (std::unique_ptr<ProcessingProfile> profile, const juce::String& whyNot)
{
    // The name is read before the profile is handed to addProfile.
    const auto name = profile != nullptr ? profile->name : juce::String();

    if (profile == nullptr || ! settings().addProfile (profile, false, false))
    {
        postMessage (2, importFailedTitle, importFailedMessageFor (whyNot));
        return;
    }

    // The settings switch to the imported profile at once, and the pending choice follows, so it
    // leaves no pending change.
    settings().setCurrentProfileName (name);
    profileName.setValue (settings().getCurrentProfileName());
    rebuildRows();
}

juce::String ProcessingPage::importFailedMessageFor (const juce::String& whyNot)
{
    // With a reason "X", the message is importFailedMessage, then "\nThe profile X.".
    if (whyNot.isEmpty())
        return importFailedMessage;
    return juce::String (importFailedMessage) + "\nThe profile " + whyNot + ".";
}

//==============================================================================
void ProcessingPage::post (std::function<void()> action)
{
    // Several posts before the update runs are run together, in the order they were posted.
    postedActions.push_back (std::move (action));
    triggerAsyncUpdate();
}

void ProcessingPage::postMessage (int kind, const juce::String& title, const juce::String& message)
{
    // Captures this; the destructor's cancelPendingUpdate keeps a queued dialog from running after
    // the page is gone.
    post ([this, kind, title, message] { host.showOverlay (kelvane::Dialog::createOkDialog ({ kind, title, message })); });
}

void ProcessingPage::handleAsyncUpdate()
{
    // Moved out first so that an action that posts again appends to a fresh queue and triggers
    // another update; clear leaves the moved-from vector empty.
    auto actions = std::move (postedActions);
    postedActions.clear();
    for (auto& action : actions)
        action();
}
