#pragma once
// Gives the core the rows' order at a run start: each row's job its place (the first 0), as
// the row shows it then. A long table is read a slice of rows per turn of the message loop
// (100,000 rows read in one turn held the window for milliseconds), each slice in a round of the
// loop of its own (NextTurn: input is handled between any two); the core hands out no job
// until the order is complete (CoreView::awaitProcessingOrder). Rows that move or leave
// meanwhile do not change the order given: before they do, the owner calls rowsWillMove, and
// the rows not read yet are kept as they stood, and kept alive (holdsRows) until read.
//
// Message thread only.
#include <juce_events/juce_events.h>

#include "core/CoreView.h"
#include "core/threads/NextTurn.h"

#include <vector>

template <typename Row>
class RowOrderHandOver
{
public:
    static constexpr size_t rowsPerTurn = 1000;

    RowOrderHandOver (CoreView& c, const std::vector<Row*>& tableRows)
        : core (c)
        , rows (tableRows)
    {}

    ~RowOrderHandOver() { cancel(); }

    /** Begins with the rows as they stand now: a short table is given at once, a long one
        from the next turn on. */
    void begin()
    {
        JUCE_ASSERT_MESSAGE_THREAD
        next = 0;
        std::vector<Row*>().swap (keptRows);
        frozen = false;
        ids.clearQuick();
        const bool wasActive = active;
        active = true;
        if (rows.size() <= rowsPerTurn)
        {
            giveSlice();
            return;
        }
        // Read from the next turn on: this one shows the run's state.
        if (! wasActive)
            core.awaitProcessingOrder();
        nextTurn.ask();
    }

    /** Called before any row moves or leaves the table. */
    void rowsWillMove()
    {
        if (! active || frozen)
            return;
        // The rows still to be read, as they stand: the order is the one of the run's start.
        keptRows.reserve (rows.size() - next);
        for (size_t i = next; i < rows.size(); ++i)
            keptRows.push_back (rows[i]);
        keptFrom = next;
        frozen = true;
    }

    /** Ends a hand-over not done with an empty order: the core waits no more. */
    void cancel()
    {
        nextTurn.cancel();
        if (! active)
            return;
        active = frozen = false;
        std::vector<Row*>().swap (keptRows);
        core.setProcessingOrder ({});
    }

    bool isActive() const noexcept { return active; }
    /** Rows not read yet are kept by pointer: no row may be freed. */
    bool holdsRows() const noexcept { return active && frozen; }

private:
    size_t numRows() const noexcept { return frozen ? keptFrom + keptRows.size() : rows.size(); }
    Row* rowAt (size_t i) const noexcept { return frozen ? keptRows[i - keptFrom] : rows[i]; }

    void giveSlice()
    {
        if (next == 0)
            ids.ensureStorageAllocated ((int) numRows()); // in a slice's turn, not the start's
        const auto end = std::min (numRows(), next + rowsPerTurn);
        for (; next < end; ++next)
            if (auto* r = rowAt (next); r->jobExists)
            {
                // The core takes these places without counting them as the job's change:
                // the row shows its place from here, not from a new copy of its job.
                r->job.processingOrder = ids.size();
                ids.add (r->key.identifier);
            }
        if (next < numRows())
        {
            nextTurn.ask();
            return;
        }
        active = frozen = false;
        std::vector<Row*>().swap (keptRows);
        juce::Array<JobIdentifier> given;
        given.swapWith (ids);
        core.setProcessingOrder (std::move (given));
    }

    CoreView& core;
    const std::vector<Row*>& rows;
    size_t next = 0;
    std::vector<Row*> keptRows; // from keptFrom on, once frozen
    size_t keptFrom = 0;
    bool frozen = false;
    juce::Array<JobIdentifier> ids;
    bool active = false;
    NextTurn nextTurn { [this] { giveSlice(); } };

    JUCE_DECLARE_NON_COPYABLE (RowOrderHandOver)
};
