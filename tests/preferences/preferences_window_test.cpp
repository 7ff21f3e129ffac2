// The preferences panel in a real window (label "window": run under Xvfb): it shows the values of
// a prepared settings file, mouse clicks edit them, OK writes exactly the changed settings (the
// settings file decoded before and after), Escape cancels unless a text field keeps it, and
// the complaint dialog appears in front of the panel.
#include "core/KelvaneStateRoot.h"
#include "preferences/FileReportPage.h"
#include "preferences/GeneralPage.h"
#include "reports/ReportManager.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <zlib.h>

#include <map>
#include <optional>

using namespace prefstest;
using namespace kelvane::test;

namespace
{
/** The settings file's key/value pairs: "CPRP", then a zlib stream of a little-endian 32-bit
    count and that many NUL-terminated UTF-8 key/value pairs. */
std::optional<std::map<std::string, std::string>> decodeSettingsFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 4 || std::memcmp (bytes.getData(), "CPRP", 4) != 0)
        return std::nullopt;

    std::vector<unsigned char> out;
    z_stream z {};
    if (inflateInit (&z) != Z_OK)
        return std::nullopt;
    z.next_in = static_cast<Bytef*> (bytes.getData()) + 4;
    z.avail_in = (uInt) (bytes.getSize() - 4);
    int rc = Z_OK;
    unsigned char chunk[4096];
    while (rc == Z_OK)
    {
        z.next_out = chunk;
        z.avail_out = sizeof (chunk);
        rc = inflate (&z, Z_NO_FLUSH);
        out.insert (out.end(), chunk, chunk + (sizeof (chunk) - z.avail_out));
    }
    inflateEnd (&z);
    if (rc != Z_STREAM_END || out.size() < 4)
        return std::nullopt;

    const uint32_t count = (uint32_t) out[0] | ((uint32_t) out[1] << 8) | ((uint32_t) out[2] << 16) | ((uint32_t) out[3] << 24);
    size_t pos = 4;
    auto next = [&] () -> std::optional<std::string>
    {
        auto end = std::find (out.begin() + (long) pos, out.end(), 0);
        if (end == out.end())
            return std::nullopt;
        std::string s (out.begin() + (long) pos, end);
        pos = (size_t) (end - out.begin()) + 1;
        return s;
    };

    std::map<std::string, std::string> pairs;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto k = next(), v = next();
        if (! k || ! v)
            return std::nullopt;
        pairs[*k] = *v;
    }
    return pairs;
}

/** Every attribute of the stored state tree as "Module/Child.attribute" = value. */
std::map<std::string, std::string> storedSettings (const juce::File& settingsFile)
{
    std::map<std::string, std::string> flat;
    const auto pairs = decodeSettingsFile (settingsFile);
    EXPECT_TRUE (pairs.has_value());
    if (! pairs || pairs->count (KelvaneStateRoot::rootName) == 0)
        return flat;

    const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
    EXPECT_NE (tree, nullptr);
    std::function<void (const juce::XmlElement&, const juce::String&)> walk = [&] (const juce::XmlElement& e, const juce::String& path)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            flat[(path + "." + e.getAttributeName (i)).toStdString()] = e.getAttributeValue (i).toStdString();
        for (auto* child : e.getChildIterator())
            walk (*child, path + "/" + child->getTagName());
    };
    if (tree != nullptr)
        walk (*tree, tree->getTagName());
    return flat;
}

/** What changed between two decoded settings: key = "before -> after". */
std::map<std::string, std::string> changes (const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after)
{
    std::map<std::string, std::string> diff;
    for (auto& [k, v] : after)
        if (before.count (k) == 0 || before.at (k) != v)
            diff[k] = (before.count (k) != 0 ? before.at (k) : "(none)") + " -> " + v;
    for (auto& [k, v] : before)
        if (after.count (k) == 0)
            diff[k] = v + " -> (none)";
    return diff;
}

/** The window's side: dialogs in its overlay, the panel as its child, centred. */
struct Window : TestWindow, PreferencesHost
{
    Window() : TestWindow ({ 100, 80, 800, 600 }, "Preferences test") {}

    void open (Core& core)
    {
        panel = std::make_unique<CustomPreferencesPanel> (core, *this);
        addAndMakeVisible (*panel);
        panel->setBounds (getWidth() / 2 - 300, getHeight() / 2 - 225, 600, 450);
    }

    void showOverlay (std::unique_ptr<OverlayContainer::Content> c) override { overlays.show (std::move (c)); }
    void closePreferencesPanel() override { panel.reset(); }

    OverlayHost overlays { *this };
    std::unique_ptr<CustomPreferencesPanel> panel;
};

struct PreferencesWindow : PreferencesFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        PreferencesFixture::SetUp();

        // A first start writes the prepared settings, as a user's earlier session would.
        out = folder ("Out");
        perFile = folder ("Reports/PerFile");
        summary = folder ("Reports/Summary");
        watchIn = folder ("Watch/In");
        watchOut = folder ("Watch/Out");
        core().setNumParallelWorkers (2);
        core().setNumOfWorkersRestricted (true);
        core().setDetectMultiMonoFiles (false);
        core().setDisableSavingCompliantsOnScan (true);
        core().setOpenSummaryWhenProcessingHasFinished (false);
        io().setOutputDir (out);
        io().setCustomFolderWithModifiedFileName (true);
        io().setWatchfolderInputDir (watchIn);
        io().setWatchfolderOutputDir (watchOut);
        reports().setCreateReportPerFile (true);
        reports().setUseReportPerFileCollectionPath (true);
        reports().setReportPerFileCollectionPath (perFile);
        reports().setCreateSummaryReport (false);
        reports().setSummaryReportPath (summary);
        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();

        startEngine(); // reads them back
        settingsFile = engine->getSettings().getSettingsFile();
        window = std::make_unique<Window>();
        window->open (core());
        runMessages (50);
    }

    void TearDown() override
    {
        window.reset();
        PreferencesFixture::TearDown();
    }

    /** Clicks the middle of a control of the panel through the window. */
    void clickOn (juce::Component& c)
    {
        clickAt (*window, window->getLocalPoint (&c, c.getLocalBounds().getCentre()));
        runMessages (30);
    }

    CustomPreferencesPanel& panel() { return *window->panel; }
    GeneralPage& general() { return *dynamic_cast<GeneralPage*> (panel().getTabbedComponent().getPage (0)); }
    FileReportPage& files() { return *dynamic_cast<FileReportPage*> (panel().getTabbedComponent().getPage (2)); }

    juce::File out, perFile, summary, watchIn, watchOut, settingsFile;
    std::unique_ptr<Window> window;
};
} // namespace

TEST_F (PreferencesWindow, ShowsThePreparedSettingsAndOkWritesExactlyTheChangedOnes)
{
    auto& p = panel();
    ASSERT_TRUE (p.isShowing());
    EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (100, 75, 600, 450));
    auto& tabs = p.getTabbedComponent();
    ASSERT_EQ (tabs.getNumPages(), 3);
    EXPECT_EQ (tabs.getTabButton (0)->getButtonText(), "General");
    EXPECT_EQ (tabs.getTabButton (1)->getButtonText(), "Scan & Normalize");
    EXPECT_EQ (tabs.getTabButton (2)->getButtonText(), "Files & Reports");

    // General: what the file holds.
    auto& g = general();
    EXPECT_TRUE (g.isShowing());
    EXPECT_EQ (g.numCpuCoresComboBox.getText(), "2");
    EXPECT_TRUE (g.cpuLimitCheckBox.getToggleState());
    EXPECT_FALSE (g.adminModeCheckBox.getToggleState());

    // Files & Reports, after clicking its tab.
    clickOn (*tabs.getTabButton (2));
    auto& f = files();
    ASSERT_TRUE (f.isShowing());
    struct Box { LabeledImageCheckBoxButton& box; bool on; };
    for (auto b : { Box { f.detectMultiMonoCheckBox, false }, Box { f.saveCompliantFilesCheckBox, true },
                    Box { f.disableForScanModeCheckBox, true }, Box { f.createReportPerFileCheckBox, true },
                    Box { f.saveReportFilesCheckBox, true }, Box { f.createSummaryReportCheckBox, false },
                    Box { f.openReportCheckBox, false }, Box { f.enableWatchFolderCheckBox, false } })
        EXPECT_EQ (b.box.getToggleState(), b.on) << b.box.getPreferredWidth().x;
    EXPECT_EQ (f.audioOutputPathEditor.getText(), out.getFullPathName());
    EXPECT_EQ (f.reportPerFilePathEditor.getText(), perFile.getFullPathName());
    EXPECT_EQ (f.summaryReportPathEditor.getText(), summary.getFullPathName());
    EXPECT_EQ (f.watchfolderInputEditor.getText(), watchIn.getFullPathName());
    EXPECT_EQ (f.watchfolderOutputEditor.getText(), watchOut.getFullPathName());

    // Three edits by mouse, then OK.
    engine->store();
    const auto before = storedSettings (settingsFile);
    ASSERT_FALSE (before.empty());
    clickOn (f.detectMultiMonoCheckBox);
    clickOn (f.createSummaryReportCheckBox);
    clickOn (*tabs.getTabButton (0));
    clickOn (general().cpuLimitCheckBox);
    ASSERT_TRUE (runUntil ([&] { return p.getApplyButton().isEnabled(); }, 1000));
    clickOn (p.getOkButton());
    EXPECT_EQ (window->panel, nullptr);

    engine->store(); // as the 10 s autosave does: the core's and the reports' setters only store their values
    const std::map<std::string, std::string> expected {
        { "kelvane/Core.detectMultiMonoFiles", "0 -> 1" },
        { "kelvane/Core.numOfWorkersAreRestricted", "1 -> 0" },
        { "kelvane/Core/ReportManager.createSummaryReport", "0 -> 1" },
    };
    EXPECT_EQ (changes (before, storedSettings (settingsFile)), expected);
}

TEST_F (PreferencesWindow, EscapeCancelsUnlessATextFieldKeepsIt)
{
    auto& p = panel();
    clickOn (*p.getTabbedComponent().getTabButton (2));
    auto& f = files();
    clickOn (f.detectMultiMonoCheckBox);
    EXPECT_TRUE (f.detectMultiMonoFiles.getValue());

    // In a folder field Escape puts the pending folder back and the panel stays.
    clickOn (f.reportPerFilePathEditor);
    ASSERT_TRUE (f.reportPerFilePathEditor.hasKeyboardFocus (false));
    f.reportPerFilePathEditor.setText ("/typed/but/not/confirmed", true);
    pressKey (f.reportPerFilePathEditor, juce::KeyPress (juce::KeyPress::escapeKey));
    runMessages (50);
    ASSERT_NE (window->panel, nullptr);
    EXPECT_EQ (f.reportPerFilePathEditor.getText(), perFile.getFullPathName());

    // Elsewhere in the panel Escape is Cancel: nothing is saved.
    f.detectMultiMonoCheckBox.grabKeyboardFocus();
    pressKey (f.detectMultiMonoCheckBox, juce::KeyPress (juce::KeyPress::escapeKey));
    runMessages (30);
    EXPECT_EQ (window->panel, nullptr);
    EXPECT_FALSE (core().getDetectMultiMonoFiles());
}

TEST_F (PreferencesWindow, TheComplaintAppearsInFrontOfThePanelWhichStaysOpen)
{
    auto& p = panel();
    clickOn (*p.getTabbedComponent().getTabButton (2));
    auto& f = files();
    clickOn (f.enableWatchFolderCheckBox);
    ASSERT_TRUE (f.watchfolderInputEditor.isEnabled());
    f.watchfolderOutput.setValue ({});

    clickOn (p.getOkButton());
    auto* current = window->overlays.getCurrent();
    ASSERT_NE (current, nullptr);
    ASSERT_TRUE (window->overlays.isShowingOverlay());
    EXPECT_EQ (window->getIndexOfChildComponent (current), window->getNumChildComponents() - 1); // in front
    auto* dialog = dynamic_cast<kelvane::Dialog*> (current->getContent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (titleOf (*dialog), "Edit setting");
    EXPECT_EQ (messageOf (*dialog), FileReportPage::watchFolderIncompleteMessage);

    clickOn (*dialog->getButtons()[0]); // its "OK"
    runMessages (30);
    EXPECT_FALSE (window->overlays.isShowingOverlay());
    ASSERT_NE (window->panel, nullptr);
    EXPECT_FALSE (core().isWatchfolderEnabled());
}
