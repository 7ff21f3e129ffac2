#pragma once
// A table assembled as the main window assembles it, over a headless core, and synthesised
// mouse events for its rows.
#include "table/Table.h"
#include "tests/table/TableWidgetFixture.h"

namespace tabletest
{
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<int> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    juce::Point<int> downPosition = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                             downPosition.toFloat(), now, 1, dragged);
}

struct TableFixture : TableWidgetFixture
{
    void SetUp() override
    {
        TableWidgetFixture::SetUp();
        table = std::make_unique<Table>();
        table->setModel (model.get());
        table->addStandardColumns();
        table->setSize (1600, 600);
        table->updateRows();
    }

    void TearDown() override
    {
        table.reset();
        TableWidgetFixture::TearDown();
    }

    /** Adds jobs and lets the model and the table follow as the notifications would. */
    void addJobsAndRebuild (int count, const juce::String& prefix = "job")
    {
        for (int i = 0; i < count; ++i)
            addJob (prefix + juce::String (i).paddedLeft ('0', 3) + ".wav");
        rebuild();
    }

    void rebuild()
    {
        model->coreChanged (3);
        deliver();
    }

    /** Delivers the model's pending change message to the table. */
    void deliver()
    {
        model->dispatchPendingMessages();
    }

    TableRow& rowComponent (int index)
    {
        auto* r = table->getBody().getRowComponent (index);
        EXPECT_NE (r, nullptr) << "row " << index << " is not shown";
        return *r;
    }

    juce::Array<int> selected() { return table->getBody().getSelectedRows(); }

    void click (int index, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        auto& r = rowComponent (index);
        table->getBody().mouseDown (mouseEvent (r, { 200, 10 }, mods, { 200, 10 }));
        table->getBody().mouseUp (mouseEvent (r, { 200, 10 }, mods, { 200, 10 }));
    }

    std::unique_ptr<Table> table;
};
} // namespace tabletest
