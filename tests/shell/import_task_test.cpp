// The import loop and its error list, without a window: when the table is told about new
// jobs, how a cancel ends the loop, which refusals are kept, and how the list of refused files
// is grouped and sized.
#include "style/KelvaneLookAndFeel.h"
#include "shell/ImportFilesTask.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace kelvane::test;

namespace
{
struct LoopRecord
{
    std::vector<int> notifiedAfter; // paths imported when the table was told
    std::vector<double> progress;
    int imported = 0;
};

juce::Array<ImportError> runLoop (int n, LoopRecord& r, int stopAfter = -1, std::function<ImportError (const juce::File&)> import = {})
{
    juce::StringArray paths;
    for (int i = 0; i < n; ++i)
        paths.add ("/in/" + juce::String (i) + ".wav");

    ImportFilesTask::Steps steps;
    steps.importFile = [&] (const juce::File& f) {
        ++r.imported;
        return import ? import (f) : ImportError();
    };
    steps.notifyJobsAdded = [&] { r.notifiedAfter.push_back (r.imported); };
    steps.shouldStop = [&] { return stopAfter >= 0 && r.imported >= stopAfter; };
    steps.setProgress = [&] (double v) { r.progress.push_back (v); };
    return ImportFilesTask::importPaths (paths, steps);
}
} // namespace

TEST (ImportLoop, TellsTheTableAtMostTwicePerImport)
{
    const struct
    {
        int paths;
        std::vector<int> notifiedAfter;
    } cases[] = {
        { 0, {} },
        { 1, { 1 } },
        { 3, { 3 } },
        { 500, { 500 } },
        { 501, { 250, 501 } },
        { 1000, { 500, 1000 } },
        { 1001, { 500, 1001 } },
    };

    for (auto& c : cases)
    {
        LoopRecord r;
        runLoop (c.paths, r);
        EXPECT_EQ (r.notifiedAfter, c.notifiedAfter) << c.paths << " paths";
        EXPECT_EQ (r.imported, c.paths);
    }

    LoopRecord three;
    runLoop (3, three);
    EXPECT_EQ (three.progress, (std::vector<double> { 0.0, 1.0 / 3.0, 2.0 / 3.0 }));
}

TEST (ImportLoop, ACancelEndsAfterThePathAndStillShowsItsJobs)
{
    // Stopped after path 4 of 10: nothing more is imported, the table hears of the four jobs,
    // the refusals met so far are kept.
    LoopRecord r;
    const auto errors = runLoop (10, r, 4, [] (const juce::File& f) { return ImportError (f.getFileName() == "1.wav" ? 7 : 0, f); });
    EXPECT_EQ (r.imported, 4);
    EXPECT_EQ (r.notifiedAfter, (std::vector<int> { 4 }));
    ASSERT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0].file.getFileName(), "1.wav");

    // A cancel seen exactly halfway tells the table once, not twice in a row.
    LoopRecord big;
    runLoop (1000, big, 500);
    EXPECT_EQ (big.notifiedAfter, (std::vector<int> { 500 }));
}

TEST (ImportLoop, KeepsEachRefusedFileOncePerReason)
{
    juce::StringArray paths { "/in/A.txt", "/in/a.TXT", "/in/a.txt", "/in/gone.wav", "/in/ok.wav" };
    int call = 0;
    const int codes[] = { 2, 2, 2, 7, 0 };
    ImportFilesTask::Steps steps;
    steps.importFile = [&] (const juce::File& f) { return ImportError (codes[call++], f); };
    steps.notifyJobsAdded = [] {};
    const auto errors = ImportFilesTask::importPaths (paths, steps);

    // The three text paths name one file when case is ignored: the first is kept.
    ASSERT_EQ (errors.size(), 2);
    EXPECT_EQ (errors[0].file.getFullPathName(), "/in/A.txt");
    EXPECT_EQ (errors[1].getErrorCode(), 7);
    EXPECT_EQ (errors[1].file.getFullPathName(), "/in/gone.wav");
}

struct ImportLoopCore : coretest::CoreFixture
{
};

TEST_F (ImportLoopCore, RefusalsOfTheRealCore)
{
    const auto wav = coretest::writeWav (dir.getChildFile ("ok.wav"), 0.05);
    const auto txt = dir.getChildFile ("notes.txt");
    txt.replaceWithText ("not audio");

    juce::StringArray paths { wav.getFullPathName(), txt.getFullPathName(), dir.getChildFile ("missing.wav").getFullPathName(), wav.getFullPathName() };
    int notified = 0;
    ImportFilesTask::Steps steps;
    steps.importFile = [&] (const juce::File& file) { return core->importFiles (file, false, false); };
    steps.notifyJobsAdded = [&] { ++notified; };
    const auto errors = ImportFilesTask::importPaths (paths, steps);

    ASSERT_EQ (errors.size(), 3);
    EXPECT_EQ (errors[0].getErrorCode(), 2);
    EXPECT_EQ (errors[0].file, txt);
    EXPECT_EQ (errors[1].getErrorCode(), 7);
    EXPECT_EQ (errors[2].getErrorCode(), 9); // the same file again
    EXPECT_EQ (core->getJobViews().size(), 1u);
    EXPECT_EQ (notified, 1);
}

//==============================================================================
namespace
{
struct ErrorDialogTest : ::testing::Test
{
    kelvane::KelvaneLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scoped { lookAndFeel };

    static juce::ListBox& listOf (kelvane::Dialog& d)
    {
        auto* list = dynamic_cast<juce::ListBox*> (d.getContentComponent());
        EXPECT_NE (list, nullptr);
        return *list;
    }

    static ErrorListBoxModel& modelOf (kelvane::Dialog& d)
    {
        auto* model = dynamic_cast<ErrorListBoxModel*> (listOf (d).getModel());
        EXPECT_NE (model, nullptr);
        return *model;
    }
};
} // namespace

TEST_F (ErrorDialogTest, GroupsTheRefusedFilesUnderTheirReasonsByCode)
{
    EXPECT_EQ (ImportFilesTask::createErrorDialog ({}, { 0, 0, 1440, 900 }), nullptr);

    juce::Array<ImportError> errors { ImportError (7, juce::File ("/in/gone.wav")), ImportError (2, juce::File ("/in/a.txt")),
                                      ImportError (2, juce::File ("/in/b.pdf")) };
    auto dialog = ImportFilesTask::createErrorDialog (errors, { 0, 0, 1440, 900 });
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getKind(), 2);
    EXPECT_EQ (dialog->getTitle().getText(), "Import Error");
    ASSERT_EQ (dialog->getButtons().size(), 1);
    EXPECT_EQ (dialog->getButtons()[0]->getButtonText(), "OK");

    auto& entries = modelOf (*dialog).entries;
    ASSERT_EQ (entries.size(), 5);
    const std::pair<const char*, bool> expected[] = {
        { "unsupported file type", true },
        { "/in/a.txt", false },
        { "/in/b.pdf", false },
        { "file does not exist", true },
        { "/in/gone.wav", false },
    };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (entries[i].text, expected[i].first) << i;
        EXPECT_EQ (entries[i].isHeader, expected[i].second) << i;
    }

    // 22 px per entry; as wide as the longest entry in the list's font plus the scroll bar.
    auto& list = listOf (*dialog);
    EXPECT_EQ (list.getRowHeight(), 22);
    const int text = (int) std::ceil (ErrorListBoxModel::getListFont().getStringWidthFloat ("unsupported file type"));
    const int bar = list.getViewport()->getScrollBarThickness();
    EXPECT_EQ (ImportFilesTask::getListBounds (entries, 22, bar, { 0, 0, 1440, 900 }), juce::Rectangle<int> (0, 0, text + bar, 5 * 22));
    EXPECT_EQ (list.getWidth(), text + bar);
    EXPECT_GE (list.getHeight(), 5 * 22); // the dialog gives it the room above the buttons
    EXPECT_GE (dialog->getContentBounds().getHeight(), list.getBottom());
}

TEST_F (ErrorDialogTest, ALongListOnASmallDisplayScrollsAndEndsLongRowsWithAnEllipsis)
{
    juce::Array<ImportError> errors;
    for (int i = 0; i < 200; ++i)
        errors.add (ImportError (2, juce::File ("/a/very/long/folder/name/that/goes/on/and/on/and/on/and/on/to/the/file" + juce::String (i) + ".txt")));
    auto dialog = ImportFilesTask::createErrorDialog (errors, { 0, 0, 800, 600 });
    auto& list = listOf (*dialog);
    EXPECT_EQ (ImportFilesTask::getListBounds (modelOf (*dialog).entries, 22, 8, { 0, 0, 800, 600 }), juce::Rectangle<int> (0, 0, 320, 300));
    EXPECT_EQ (list.getWidth(), 320);
    EXPECT_EQ (modelOf (*dialog).entries.size(), 201);

    // A header is drawn upper-case and centred: its pixels sit in the middle of the row.
    juce::Image row (juce::Image::ARGB, 320, 22, true);
    {
        juce::Graphics g (row);
        modelOf (*dialog).paintListBoxItem (0, g, 320, 22, false);
    }
    const auto painted = paintedBounds (row);
    EXPECT_NEAR (painted.getCentreX(), 160, 3);

    // Rows past the end stay blank.
    juce::Image blank (juce::Image::ARGB, 320, 22, true);
    {
        juce::Graphics g (blank);
        modelOf (*dialog).paintListBoxItem (500, g, 320, 22, false);
    }
    EXPECT_TRUE (isClear (blank, blank.getBounds()));
}
