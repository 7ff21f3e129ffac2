#pragma once
// The status line under the job table: the profile in use on the left; the filter, the
// selection, the counts and the times on the right, with the remaining time centred in a box
// at the end. It keeps no state: every paint reads the model's footer texts afresh.
#include "table/TableRow.h"

class TableFooter : public TableRow
{
public:
    static constexpr int footerHeight = 18;

    TableFooter();
    ~TableFooter() override;

    /** Asks for a repaint; from any thread (off the message thread it waits for the message
        manager lock, and gives up when its thread is asked to exit). */
    void update (bool force) override;
    void update() { update (false); }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    /** None: the footer stands for no row (a row's tip is its job's). */
    juce::String getTooltip() override { return {}; }

    /** Where paint puts the texts, for a footer of width w (texts measured in the footer font). */
    struct Placement
    {
        int timeX = 0;
        int statusX = 0;
        int boxLeft = 0;
        int boxWidth = 0;
    };
    static Placement placeTexts (int width, const juce::String& status, const juce::String& time);

    /** The texts as paint draws them in a footer of width w, none over another: the status
        made to fit between a third of the width (or the end of a longer profile, as long as
        the status's count of processed items and "Done in: " still fit) and the time box
        (closer separators first, then without the total audio time, the elapsed time, the
        filter and the selection, at last cut at its start), and the profile cut with "..."
        where the status begins. */
    struct Layout
    {
        juce::String profile, status, time;
        Placement placement;
        int profileRoom = 0; // from x = 4
    };
    static Layout layoutTexts (int width, const TableModel::FooterTexts&);

    /** Gap kept between the profile and the status. */
    static constexpr int textGap = 12;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableFooter)
};
