#pragma once
// The frame around the job table: the table in the middle, and in the right margin two
// buttons that follow the selection (remove the selected files, summary report of them) with
// a red badge counting the selected rows.
#include "table/Table.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/ImageButtons.h"

#include <functional>

class TableToolFrame : public juce::Component,
                       public juce::ChangeListener
{
public:
    static constexpr int removeSelectedCommand = 4;
    static constexpr int summaryReportCommand = 20;

    /** What the frame asks the user: a refusal (one "OK" button) or a question whose "OK"
        runs onConfirm ("Cancel" does nothing). The main window shows it as its dialog. */
    struct Question
    {
        int kind = 0;
        juce::String title, message;
        bool isQuestion = false;
        std::function<void()> onConfirm;
    };
    using AskFunction = std::function<void (Question)>;

    /** The buttons trigger the command manager's commands 4 and 20 (none: they do nothing). */
    explicit TableToolFrame (juce::ApplicationCommandManager* commandManager = nullptr);
    ~TableToolFrame() override;

    /** Takes the table (deleting one held before), makes it a child and follows it. */
    void setTable (std::unique_ptr<Table> table);
    Table* getTable() const noexcept { return table.get(); }
    /** The application dialog for a question: "OK" alone for a refusal; "Cancel" and "OK"
        (which runs onConfirm) for a question. The main window shows it as an overlay. */
    static std::unique_ptr<kelvane::Dialog> createDialog (Question question);
    /** How questions reach the user; without one nothing is asked and nothing removed. */
    void setAskFunction (AskFunction f) { ask = std::move (f); }

    /** The remove command: refused during a run started by the user; otherwise asks whether
        to remove the selected rows' jobs. The jobs are taken when the question is asked, so
        "OK" removes exactly those, whatever was rebuilt or re-sorted meanwhile. */
    void removeSelectRows();

    CustomizedImageButton& getRemoveButton() noexcept { return removeButton; }
    CustomizedImageButton& getReportButton() noexcept { return reportButton; }
    int getSelectedCount() const noexcept { return selectedCount; }
    int getButtonTop() const noexcept { return buttonTop; }
    /** The badge's rectangle (empty while nothing is selected). */
    juce::Rectangle<int> getBadgeBounds() const;

    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    std::unique_ptr<Table> table;
    CustomizedImageButton removeButton { {} }, reportButton { {} };
    juce::ApplicationCommandManager* commandManager;
    int buttonTop = 0;
    int selectedCount = 0;
    AskFunction ask;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableToolFrame)
};
