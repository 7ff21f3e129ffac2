// The menu-bar sections over a real core and table model: what each control shows, what a
// click writes, and how they follow the core and the model (keyboard commands and restored
// settings show in the bar as well).
#include "style/StyleConstants.h"
#include "shell/ProcessingSections.h"
#include "shell/SortListSection.h"
#include "shell/ViewSections.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
struct Sections : ShellFixture
{
    template <typename SectionType>
    SectionType& section()
    {
        auto* s = dynamic_cast<SectionType*> (peer->menuBar.findSection (SectionType::name));
        if (s == nullptr)
            throw std::runtime_error ("section missing");
        return *s;
    }

    TableModel& model() { return peer->tableModel; }
};
} // namespace

TEST_F (Sections, AddFilesButtonIsBoundToTheOpenFilesCommand)
{
    auto& add = section<AddFileSection>().getAddButton();
    EXPECT_EQ (add.getName(), "Add");
    EXPECT_EQ (add.getCommandID(), 1);
    EXPECT_EQ (add.getBounds().getWidth(), 32);
    EXPECT_TRUE (add.isEnabled());
    EXPECT_EQ (add.getTooltip(), "click here to add files and folders");
    EXPECT_EQ (add.getBounds(), juce::Rectangle<int> (0, 0, 32, 32));
}

TEST_F (Sections, StartStopFollowsTheJobListAndTheRun)
{
    auto& processing = section<ProcessingSection>();
    auto& start = processing.getStartStopButton();
    auto& mode = processing.getProcessingOptionButton();

    EXPECT_FALSE (start.isEnabled()); // an empty list
    EXPECT_FALSE (start.isAnimatingNow());
    EXPECT_EQ (start.getTooltip(), "click here to start scan");
    EXPECT_EQ (processing.getPreferredWidth(), 32.0f + 6.0f + (float) mode.getWidth());

    addJobs (2);
    EXPECT_TRUE (start.isEnabled());

    // A click starts a user run; once the core says so, the button animates its 50 frames,
    // 40 ms each, and the mode cannot be switched.
    click (start);
    pump();
    ASSERT_TRUE (coretest::pumpUntil ([&] { return start.isAnimatingNow(); }, 5000));
    EXPECT_TRUE (runIsActive());
    EXPECT_TRUE (start.getToggleState());
    EXPECT_EQ (start.getFramePeriodMs(), 40);
    EXPECT_FALSE (mode.isEnabled());
    EXPECT_EQ (start.getTooltip(), "click here to stop processing");

    // A stop click: off at once; the animation stops at the core's next report.
    click (start);
    EXPECT_FALSE (start.getToggleState());
    EXPECT_FALSE (runIsActive());
    release = true;
    core->triggerChange (4); // what the ending workers' reports cause
    ASSERT_TRUE (coretest::pumpUntil ([&] { return ! start.isAnimatingNow(); }, 5000));
    EXPECT_TRUE (mode.isEnabled());
}

TEST_F (Sections, TheModeSwitchSetsTheCoreAndTheTooltipFollows)
{
    auto& processing = section<ProcessingSection>();
    auto& mode = processing.getProcessingOptionButton();
    ASSERT_FALSE (core->isProcessingWithNormalizing());
    EXPECT_EQ (mode.getTooltip(), "click to enable scan & normalize");

    click (mode);
    EXPECT_TRUE (core->isProcessingWithNormalizing());
    pump();
    EXPECT_TRUE (mode.getToggleState());
    EXPECT_EQ (mode.getTooltip(), "click to enable scan only");
    EXPECT_EQ (processing.getStartStopButton().tooltipWhenOff, "click here to start scan & normalize");

    // Whoever changes the mode, the switch shows it.
    core->setProcessingWithNormalizing (false);
    pump();
    EXPECT_FALSE (mode.getToggleState());
}

TEST_F (Sections, ColumnButtonsMirrorTheColumnMask)
{
    auto& columns = section<MeasurandSection>();
    ASSERT_EQ (model().getIntProperty (TableModel::columnMask) & 0xf8, 0xf8);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (columns.getColumnButton (i).getToggleState()) << i;

    auto& m = columns.getColumnButton (1);
    EXPECT_EQ (m.text, "M");
    EXPECT_EQ (m.getTooltip(), "hide Max. Momentary Loudness column");
    click (m);
    EXPECT_EQ (model().getIntProperty (TableModel::columnMask) & 16, 0);
    pump();
    EXPECT_FALSE (m.getToggleState());
    EXPECT_EQ (m.getTooltip(), "show Max. Momentary Loudness  column");

    // A button out of step with the mask does nothing.
    auto& tp = columns.getColumnButton (4);
    tp.setToggleState (false, juce::dontSendNotification);
    const int before = model().getIntProperty (TableModel::columnMask);
    click (tp);
    EXPECT_EQ (model().getIntProperty (TableModel::columnMask), before);

    // The mask written elsewhere (a keyboard command, a restore) shows here.
    model().setColumnsVisibility (8);
    pump();
    EXPECT_TRUE (columns.getColumnButton (0).getToggleState());
    EXPECT_FALSE (columns.getColumnButton (3).getToggleState());

    // Layout: 26 wide buttons 6 apart.
    EXPECT_EQ (columns.getColumnButton (0).getBounds(), juce::Rectangle<int> (0, 0, 26, 21));
    EXPECT_EQ (columns.getColumnButton (4).getBounds(), juce::Rectangle<int> (128, 0, 26, 21));
}

TEST_F (Sections, UnitSwitchShowsTheModelsUnitsAndTheReference)
{
    // Before any message of the model: the constructor's texts.
    {
        juce::Component w2;
        Peer other (w2, &engine->getCoreView());
        UnitSection fresh (&other);
        EXPECT_EQ (fresh.getUnitButton().upperText, "LU");
        EXPECT_EQ (fresh.getUnitButton().lowerText, "LUFS");
        EXPECT_EQ (fresh.getUnitButton().tooltipWhenOn, "switch to LU");
        EXPECT_EQ (fresh.getUnitButton().tooltipWhenOff, "switch to LUFS");
    }

    auto& unit = section<UnitSection>().getUnitButton();
    core->triggerChange (2); // the model learns the units of the current profile
    pump();
    ASSERT_EQ (core->getDSPSettings().getCurrentProfileName().startsWith ("EBU"), true);
    EXPECT_EQ (unit.upperText, "LU");
    EXPECT_EQ (unit.lowerText, "LUFS");
    EXPECT_TRUE (unit.getToggleState()); // absolute values shown
    EXPECT_EQ (unit.tooltipWhenOn, "switch to LU\nReference: -23LUFS");

    click (unit);
    EXPECT_FALSE (model().getBoolProperty (TableModel::showFullScaleValues));
    pump();
    EXPECT_FALSE (unit.getToggleState());
    EXPECT_EQ (unit.getTooltip(), "switch to LUFS");
}

TEST_F (Sections, InputOutputFollowTheModeAndTheModel)
{
    auto& inOut = section<InOutSection>();
    auto& in = inOut.getInputButton();
    auto& out = inOut.getOutputButton();

    // Scan-only mode: input shown, both disabled.
    core->triggerChange (2);
    pump();
    EXPECT_TRUE (in.getToggleState());
    EXPECT_FALSE (out.getToggleState());
    EXPECT_FALSE (in.isEnabled());
    EXPECT_FALSE (out.isEnabled());
    EXPECT_NE (model().getIntProperty (TableModel::showInputValues), 0);

    // "showInputValues" false from elsewhere: "In" goes off, the disabled "Out" is left alone.
    model().setBoolProperty (TableModel::showInputValues, false, true);
    pump();
    EXPECT_FALSE (in.getToggleState());
    EXPECT_FALSE (out.getToggleState());
    model().setBoolProperty (TableModel::showInputValues, true, true);
    pump();

    // "Scan & Normalize": the buttons are enabled, input still shown; the next type-2 change
    // switches to output.
    core->setProcessingWithNormalizing (true);
    pump();
    EXPECT_TRUE (in.isEnabled());
    EXPECT_TRUE (out.isEnabled());
    EXPECT_TRUE (in.getToggleState());
    core->triggerChange (2);
    pump();
    EXPECT_FALSE (in.getToggleState());
    EXPECT_TRUE (out.getToggleState());
    EXPECT_EQ (model().getIntProperty (TableModel::showInputValues), 0);

    // Clicking the button that is on switches to the other side.
    click (out);
    EXPECT_TRUE (in.getToggleState());
    EXPECT_FALSE (out.getToggleState());
    EXPECT_NE (model().getIntProperty (TableModel::showInputValues), 0);
    click (in);
    EXPECT_FALSE (in.getToggleState());
    EXPECT_TRUE (out.getToggleState());
    EXPECT_EQ (model().getIntProperty (TableModel::showInputValues), 0);
    EXPECT_EQ (in.getTooltip(), "show input information");
    EXPECT_EQ (out.getTooltip(), "show input information");

    // Back to scan only: input again, disabled.
    core->setProcessingWithNormalizing (false);
    pump();
    EXPECT_TRUE (in.getToggleState());
    EXPECT_FALSE (in.isEnabled());
    EXPECT_NE (model().getIntProperty (TableModel::showInputValues), 0);
}

TEST_F (Sections, SortListShowsManualOrderAndOffersProcessingOrderWhenThereIsOne)
{
    auto& sort = section<SortListSection>();
    auto& box = sort.getSortKeyBox();
    auto& arrow = sort.getOrderButton();
    EXPECT_EQ (box.getName(), "SortStates");
    EXPECT_EQ (box.getNumItems(), 5);
    EXPECT_EQ (box.getTooltip(), "sort your list");
    EXPECT_EQ (arrow.getTooltip(), "click to change the sort order (asc/desc)");

    model().setSortState (0, true, true, true);
    model().sendChangeMessage();
    pump();
    EXPECT_EQ (box.getText(), "manual");
    EXPECT_FALSE (arrow.isVisible());

    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (model().getSortState(), 3);
    EXPECT_TRUE (model().getBoolProperty (TableModel::tableSortOrder));
    pump();
    EXPECT_TRUE (arrow.isVisible());
    EXPECT_TRUE (arrow.getToggleState());

    click (arrow);
    EXPECT_FALSE (model().getBoolProperty (TableModel::tableSortOrder));
    EXPECT_EQ (model().getSortState(), 3);

    // Nothing processed and no run: "Processing Order" is disabled at the next type-2 change;
    // a user run enables it.
    EXPECT_TRUE (box.isItemEnabled (5));
    core->triggerChange (2);
    pump();
    EXPECT_FALSE (box.isItemEnabled (5));
    addJobs (1);
    core->startProcessing (true);
    ASSERT_TRUE (coretest::pumpUntil ([&] { return box.isItemEnabled (5); }, 5000));
    release = true;
    core->stopProcessing (true);
    pump();
}

// While a run is sorted by "Processing Status" the model reports a re-sort at every change of
// a job. A key the user picks in the list (which tells of it from the message loop) while such
// a report is on its way is the key written, not the one the report shows.
TEST_F (Sections, AKeyChosenWhileTheModelReportsAnotherIsTheKeyWritten)
{
    auto& box = section<SortListSection>().getSortKeyBox();
    model().setSortState (4, true, true, true);
    pump();
    ASSERT_EQ (box.getSelectedId(), 4);

    model().setSortState (4, true, true, true);         // a job changed: re-sorted, reported
    box.setSelectedId (3, juce::sendNotificationAsync); // "Name" clicked in the open list
    pump();
    EXPECT_EQ (model().getSortState(), 3);
    EXPECT_EQ (box.getText(), "Name");

    // And the model's later reports are shown again.
    model().setSortState (2, true, true, true);
    pump();
    EXPECT_EQ (box.getText(), "Duration");
}

TEST_F (Sections, SortArrowsLightTheCurrentDirection)
{
    auto& arrow = section<SortListSection>().getOrderButton();
    EXPECT_EQ (arrow.getBounds(), juce::Rectangle<int> (0, 3, 21, 14));

    auto litRows = [&] (bool ascending) {
        arrow.setToggleState (ascending, juce::dontSendNotification);
        const auto image = paintImage (21, 14, [&] (juce::Graphics& g) { arrow.paintButton (g, false, false); });
        const juce::Colour light (kelvane::style::lightGreyColour);
        int top = 0, bottom = 0;
        top = countPixels (image, { 0, 0, 21, 7 }, [&] (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() == light.getRed(); });
        bottom = countPixels (image, { 0, 7, 21, 7 }, [&] (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() == light.getRed(); });
        return std::make_pair (top, bottom);
    };
    const auto up = litRows (true);
    EXPECT_GT (up.first, 0);
    EXPECT_EQ (up.second, 0);
    const auto down = litRows (false);
    EXPECT_EQ (down.first, 0);
    EXPECT_GT (down.second, 0);

    // The up triangle fits 21 x 6.5: about 7.2 wide, centred at 10.5.
    const auto image = paintImage (21, 14, [&] (juce::Graphics& g) { arrow.paintButton (g, false, false); });
    const auto upper = paintedBounds (image.getClippedImage ({ 0, 0, 21, 7 }), 128);
    EXPECT_NEAR (upper.getCentreX(), 10.5, 1.0);
    EXPECT_LE (upper.getWidth(), 8);
}
