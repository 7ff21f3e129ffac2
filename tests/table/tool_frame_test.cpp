// The tool frame (buttons that follow the selection, the badge, the removal question), the
// filter field and the fade effect.
#include "table/AlphaTransitionEffect.h"
#include "table/TableFilterComponent.h"
#include "table/TableToolFrame.h"
#include "tests/table/TableFixture.h"

using namespace tabletest;

namespace
{
// Fixture that puts a Table with the standard columns into a TableToolFrame, fills the core with
// 40 jobs and records every question the frame asks instead of showing a dialog.
struct ToolFrameTest : TableWidgetFixture
{
    void SetUp() override
    {
        TableWidgetFixture::SetUp();
        frame = std::make_unique<TableToolFrame>();
        // The frame takes ownership of the table through setTable, so the fixture keeps only a raw
        // pointer, valid until the frame is reset or given another table.
        auto t = std::make_unique<Table>();
        table = t.get();
        table->setModel (model.get());
        table->addStandardColumns();
        frame->setTable (std::move (t));
        frame->setSize (1700, 600);
        // Names are zero-padded to three digits, job000 to job039, so a filter such as "job01"
        // matches exactly ten of them, job010 to job019.
        for (int i = 0; i < 40; ++i)
            addJob ("job" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        // The model is told the core changed and its pending messages are delivered at once, so
        // the 40 rows exist before any test selects them.
        model->coreChanged (3);
        model->dispatchPendingMessages();
        // Questions are only recorded, so a test can read their kind, title and message and answer
        // by calling onConfirm itself.
        frame->setAskFunction ([this] (TableToolFrame::Question q) { questions.push_back (q); });
    }

    void TearDown() override
    {
        // The frame, and with it the table it owns, is destroyed before the base fixture's
        // teardown runs.
        frame.reset();
        TableWidgetFixture::TearDown();
    }

    void select (int first, int last)
    {
        // The frame learns of a new selection only through the table's change message; dispatching
        // it synchronously makes the buttons and badge follow before the next check.
        table->getBody().setRowRangeSelected (first, last, true);
        table->sendChangeMessage();
        table->dispatchPendingMessages();
    }

    std::unique_ptr<TableToolFrame> frame;
    Table* table = nullptr;
    std::vector<TableToolFrame::Question> questions;
};
} // namespace

TEST_F (ToolFrameTest, ButtonsFollowTheSelectionWithABadge)
{
    EXPECT_EQ (frame->getName(), "TableToolFrame");
    EXPECT_FALSE (frame->getRemoveButton().isVisible());
    EXPECT_EQ (frame->getRemoveButton().getTooltip(), "Remove selected files from list");
    EXPECT_EQ (frame->getReportButton().getTooltip(), "create summary report for selected files");
    const auto image = frame->getRemoveButton().getImageBounds();
    EXPECT_EQ (image, juce::Rectangle<int> (0, 0, 28, 32));
    // The table is inset 28 px on each side, the width of the button column: 1700 - 56 = 1644.
    EXPECT_EQ (table->getBounds(), juce::Rectangle<int> (28, 0, 1700 - 56, 600));

    // One row near the middle of the viewport: the buttons' top at its y.
    const int viewportMiddle = table->getViewport().getHeight() / 2;
    // Index of the row lying near the viewport's middle, from its offset divided by the 32 px row
    // height.
    const int row = (viewportMiddle - table->getViewport().getY()) / 32;
    select (row, row);
    EXPECT_TRUE (frame->getRemoveButton().isVisible());
    // The buttons' top follows the selected row's y, but is clamped to at least 36, below the
    // header.
    EXPECT_EQ (frame->getButtonTop(), juce::jmax (36, table->getViewport().getY() + row * 32));
    EXPECT_EQ (frame->getRemoveButton().getBounds(), juce::Rectangle<int> (1700 - 28, frame->getButtonTop(), 28, 32));
    EXPECT_EQ (frame->getReportButton().getY(), frame->getButtonTop() + 32);
    const auto square = frame->getBadgeBounds();
    EXPECT_EQ (square.getWidth(), square.getHeight());

    // The first row: at least 36 down.
    table->getBody().setRowRangeSelected (0, 39, false);
    // Row 0 would put the buttons at the viewport's top; the clamp keeps them at 36.
    select (0, 0);
    EXPECT_EQ (frame->getButtonTop(), 36);

    select (0, 9);
    EXPECT_EQ (frame->getSelectedCount(), 10);
    const auto ten = frame->getBadgeBounds();
    // Two digits make the badge wider than tall, while the single digit above kept it square; it
    // is pinned 1 px inside the remove button's right edge and 3 px below its bottom.
    EXPECT_GT (ten.getWidth(), ten.getHeight());
    EXPECT_EQ (ten.getRight(), frame->getRemoveButton().getRight() - 1);
    EXPECT_EQ (ten.getBottom(), frame->getRemoveButton().getBottom() + 3);

    table->getBody().setRowRangeSelected (0, 39, false);
    table->sendChangeMessage();
    table->dispatchPendingMessages();
    // An empty selection hides the buttons and leaves no badge to draw.
    EXPECT_FALSE (frame->getRemoveButton().isVisible());
    EXPECT_TRUE (frame->getBadgeBounds().isEmpty());
}

TEST_F (ToolFrameTest, RemoveIsRefusedDuringAUserRun)
{
    select (2, 3);
    // startProcessing (true) starts a user run, unlike the watch-folder runs of the table tests;
    // the change message delivered next disables the remove button.
    core->startProcessing (true);
    table->sendChangeMessage();
    table->dispatchPendingMessages();
    EXPECT_FALSE (frame->getRemoveButton().isEnabled());

    // Called directly, past the disabled button, removal gives a refusal: kind 2, not a question,
    // so there is nothing to confirm.
    frame->removeSelectRows();
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_FALSE (questions[0].isQuestion);
    EXPECT_EQ (questions[0].kind, 2);
    EXPECT_EQ (questions[0].title, "Remove entries");
    EXPECT_EQ (questions[0].message, "Cannot remove entries while processing.");

    core->stopProcessing (true);
    table->sendChangeMessage();
    table->dispatchPendingMessages();
    EXPECT_TRUE (frame->getRemoveButton().isEnabled());
}

TEST_F (ToolFrameTest, RemovalActsOnTheJobsOfTheQuestion)
{
    select (0, 2);
    juce::StringArray asked;
    for (int i = 0; i < 3; ++i)
        asked.add (model->getRow (i)->job.jobName);
    frame->removeSelectRows();
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_TRUE (questions[0].isQuestion);
    EXPECT_EQ (questions[0].kind, 1);
    EXPECT_EQ (questions[0].title, "Remove entries");
    EXPECT_EQ (questions[0].message, "Are you sure you want to remove 3 entries from the table?");

    // Before the answer: the list is re-sorted and the selection changes.
    model->setSortState (3, false, true, true);
    model->dispatchPendingMessages();
    table->getBody().setRowRangeSelected (0, 39, false);
    table->getBody().setRowRangeSelected (10, 12, true);

    questions[0].onConfirm();
    juce::StringArray left;
    for (auto& v : core->getJobViews())
        left.add (v.jobName);
    // 40 jobs less the 3 removed.
    EXPECT_EQ (left.size(), 37);
    for (auto& gone : asked)
        EXPECT_FALSE (left.contains (gone)) << gone;

    // As a dialog: "Cancel" then "OK"; the refusal has "OK" alone.
    auto dialog = TableToolFrame::createDialog (questions[0]);
    ASSERT_EQ (dialog->getButtons().size(), 2);
    EXPECT_EQ (dialog->getButtons()[0]->getButtonText(), "Cancel");
    EXPECT_EQ (dialog->getButtons()[1]->getButtonText(), "OK");
    EXPECT_EQ (dialog->getKind(), 1);
    EXPECT_EQ (TableToolFrame::createDialog ({ 2, "Remove entry", "Cannot remove entry while processing.", false, {} })
                   ->getButtons()
                   .size(),
               1);

    // One row: the singular word.
    table->getBody().setRowRangeSelected (0, 39, false);
    // The rows are refreshed from the core after the removal, so row 5 is a current job when it is
    // selected.
    model->coreChanged (3);
    model->dispatchPendingMessages();
    select (5, 5);
    frame->removeSelectRows();
    EXPECT_EQ (questions.back().title, "Remove entry");
    EXPECT_EQ (questions.back().message, "Are you sure you want to remove 1 entry from the table?");
}

TEST_F (ToolFrameTest, ReplacingTheTableDeletesTheOldOne)
{
    // The SafePointer turns null once the old Table is deleted, which shows setTable freed it.
    juce::Component::SafePointer<Table> old (table);
    frame->setTable (std::make_unique<Table>());
    EXPECT_EQ (old.getComponent(), nullptr);
    EXPECT_EQ (frame->getTable()->getParentComponent(), frame.get());
}

TEST_F (ToolFrameTest, FilterFieldFiltersAtOnceAndEscapeHidesAndClears)
{
    // The editor tells its listeners of a new text through a message.
    auto setText = [] (juce::TextEditor& editor, const juce::String& text) {
        // With notification on, the editor posts a message; running the loop for 20 ms delivers it
        // to the filter before the model is checked.
        editor.setText (text, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    };
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); };
    auto filter = std::make_unique<TableFilterComponent> (model.get());
    EXPECT_EQ (filter->getName(), "TableFilterComponent");
    filter->setSize (300, 30);
    // The editor is 1.3 times its font's height, inset 20 px on each side (300 - 40 = 260) and
    // centred vertically; the cancel button is e - 4 square, 2 px lower and e + 18 px from the
    // right edge.
    const int e = (int) (filter->getEditor().getFont().getHeight() * 1.3f);
    EXPECT_EQ (filter->getEditor().getBounds(), juce::Rectangle<int> (20, (30 - e) / 2, 260, e));
    EXPECT_EQ (filter->getCancelButton().getBounds(), juce::Rectangle<int> (300 - e - 18, (30 - e) / 2 + 2, e - 4, e - 4));

    setText (filter->getEditor(), "job01");
    EXPECT_EQ (model->getStringProperty (TableModel::filterText), "job01");
    // "job01" leaves job010 to job019: 10 of 40 rows.
    EXPECT_EQ (model->getNumRows(), 10);

    // Escape hides the field and clears the model's filter, so all 40 rows return and the editor
    // is empty once shown again.
    filter->textEditorEscapeKeyPressed (filter->getEditor());
    settle();
    EXPECT_FALSE (filter->isVisible());
    EXPECT_EQ (model->getStringProperty (TableModel::filterText), "");
    EXPECT_EQ (model->getNumRows(), 40);
    filter->setVisible (true);
    settle();
    EXPECT_EQ (filter->getEditor().getText(), "");

    // The cancel button does the same; the field's destructor clears the filter.
    setText (filter->getEditor(), "job00");
    EXPECT_EQ (model->getNumRows(), 10);
    // A press on the cancel button clears the filter just as Escape does.
    filter->mouseDown (mouseEvent (filter->getCancelButton(), { 3, 3 }));
    settle();
    EXPECT_EQ (model->getNumRows(), 40);
    setText (filter->getEditor(), "job02");
    EXPECT_EQ (model->getNumRows(), 10);
    // Destroying the field clears the filter text it left in the model.
    filter.reset();
    EXPECT_EQ (model->getStringProperty (TableModel::filterText), "");

    // A field whose model has gone writes nothing and shows an empty text.
    auto orphan = std::make_unique<TableModel> (engine->getCoreView());
    // The model is destroyed before the field; showing the field again and typing must not reach
    // it, while the editor keeps what was typed.
    TableFilterComponent field (orphan.get());
    orphan.reset();
    field.setVisible (false);
    field.setVisible (true);
    setText (field.getEditor(), "x");
    EXPECT_EQ (field.getEditor().getText(), "x");
}

TEST (AlphaTransition, FadesInOnceAndEndsWithItsTarget)
{
    juce::Component watched, logo;
    // Never deleted by the test: the effect deletes itself when it ends. The logo starts
    // transparent and fades in once the watched component is shown.
    auto* effect = new AlphaTransitionEffect (&logo, &watched);
    juce::WeakReference<juce::Component> logoRef (&logo);
    watched.setVisible (true);
    EXPECT_TRUE (effect->isFading());
    EXPECT_EQ (logo.getAlpha(), 0.0f);
    effect->tick();
    effect->tick();
    const float partway = logo.getAlpha();
    EXPECT_GT (partway, 0.0f);

    // Hiding and showing the watched component does not restart the fade.
    watched.setVisible (false);
    // A second show of the watched component leaves the alpha where the fade had it.
    watched.setVisible (true);
    EXPECT_EQ (logo.getAlpha(), partway);

    // The count starts at 2 for the two ticks above; at about 10/255 a tick, 255 / 10 = 25.5
    // rounds up to 26 ticks until opaque.
    int ticks = 2;
    juce::Component* liveTarget = &logo;
    // Each tick adds about 10/255; the effect deletes itself when the target is opaque.
    while (liveTarget->getAlpha() < 1.0f && ticks < 40)
    {
        effect->tick();
        ++ticks;
    }
    EXPECT_EQ (logo.getAlpha(), 1.0f);
    EXPECT_EQ (ticks, 26);

    // A target deleted during the fade ends the effect at once (ASan would tell a later touch).
    auto target = std::make_unique<juce::Component>();
    // With no watched component the fade starts at construction: alpha 0, and one tick later it is
    // still running.
    auto* second = new AlphaTransitionEffect (target.get(), nullptr);
    EXPECT_EQ (target->getAlpha(), 0.0f);
    second->tick();
    EXPECT_TRUE (second->isFading());
    // Deleting the target mid-fade must end the effect without touching the deleted component.
    target.reset();

    // A watched component deleted before it was ever shown ends it too (the leak check would
    // tell an effect left behind), as does one deleted while the fade runs.
    for (bool shown : { false, true })
    {
        juce::Component fadedLogo;
        auto window = std::make_unique<juce::Component>();
        // Ownerless: the effect must end itself whether the window is deleted before it was ever
        // shown or during the fade.
        new AlphaTransitionEffect (&fadedLogo, window.get());
        if (shown)
            window->setVisible (true);
        window.reset();
        // Showing the logo after the window is gone must reach no effect.
        fadedLogo.setVisible (true); // no effect is listening any more
    }
}
