// The sort of a long list over turns of the message loop: 100,000 rows sorted in one turn held
// the window for a tenth of a second. The keys of the rows as they stood at the choice are read
// a slice per turn, merged a slice per turn (a merge sort from the bottom up, whose every step
// can stop and go on), and the order is put in place in one turn, a move of pointers. Until
// then the rows keep the order the user sees.
#include "table/model/TableModel.h"
#include "table/model/TableRowOrder.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace
{
/** The order of RowsBefore (TableRowOrder), on keys read once. */
struct EntryBefore
{
    JobSortOrder order;

    template <typename Entry>
    bool operator() (const Entry& a, const Entry& b) const
    {
        int c = 0;
        if (order.key == 3)
            c = a.name->compare (*b.name);
        else
            c = a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
        if (c != 0)
            return order.ascending ? c < 0 : c > 0;
        return order.ascending ? a.serial < b.serial : b.serial < a.serial;
    }
};

template <typename Pointer>
bool containsSorted (const std::vector<Pointer>& sorted, Pointer p)
{
    return std::binary_search (sorted.begin(), sorted.end(), p);
}
} // namespace

void TableModel::startSort (JobSortOrder order)
{
    // (by value: it may be the pending sort's own) A sort begun anew (a later choice, or rows
    // that changed under it) drops the one left.
    if (pendingSort != nullptr)
        keepSortEntries (*pendingSort);
    auto next = std::make_unique<PendingSort>();
    auto& p = *next;
    p.order = order;
    p.numRows = rows.size();
    // Those of the last sort when they are large enough and not much larger; reserved, not
    // filled: new pages are touched a slice at a time.
    for (int k = 0; k < 2; ++k)
        if (spareSortEntries[k].capacity() > 4 * rows.size() + 4096)
            std::vector<SortEntry>().swap (spareSortEntries[k]);
    p.from.swap (spareSortEntries[0]);
    p.to.swap (spareSortEntries[1]);
    p.from.reserve (rows.size());
    pendingSort = std::move (next);
    clearUnplacedRows();
    sortTurn.ask();
}

void TableModel::rowsWillMove()
{
    orderHandOver.rowsWillMove();
    if (pendingSort == nullptr || pendingSort->frozen || pendingSort->width != 0)
        return;
    // The keys not read yet are those of the rows as they stood at the choice.
    auto& p = *pendingSort;
    p.keptFrom = p.from.size();
    p.keptRows.assign (rows.begin() + (std::ptrdiff_t) p.keptFrom, rows.begin() + (std::ptrdiff_t) p.numRows);
    p.frozen = true;
}

void TableModel::keepSortEntries (PendingSort& p)
{
    p.from.clear();
    p.to.clear();
    if (p.from.capacity() > spareSortEntries[0].capacity())
        spareSortEntries[0].swap (p.from);
    if (p.to.capacity() > spareSortEntries[1].capacity())
        spareSortEntries[1].swap (p.to);
}

void TableModel::cancelSort()
{
    if (pendingSort == nullptr)
        return;
    keepSortEntries (*pendingSort);
    pendingSort.reset();
    sortTurn.cancel();
    if (! rowsToFree.empty())
        rowReleaser.ask();
}

void TableModel::putRowsInTheCoresOrder()
{
    // The core keeps its list in the order of adding (the job serial; a run's first worker may
    // put it in the run's order): sorted by it, from the rows' copies, without a look at every
    // job (under a key that makes every row equal, the serial decides). A sort the user chose
    // and that is not in place yet wins.
    const JobSortOrder coresOrder { 0, true };
    if (pendingSort != nullptr || (knownOrder.valid && knownOrder.key == coresOrder.key && knownOrder.ascending))
        return;
    if ((int) rows.size() > slices.sortAtOnceUpTo)
    {
        startSort (coresOrder);
        return;
    }
    rowsWillMove();
    clearUnplacedRows();
    TableRowOrder::sort (rows, coresOrder);
    knownOrder = { true, coresOrder.key, coresOrder.ascending };
    properties.set (keyFor (tableSortHasChanged), true);
}

bool TableModel::placeWhileSorting (std::vector<Row*>& added)
{
    if (pendingSort == nullptr)
        return false;
    // In the order the rows are in (the one before the choice), when it is known: the rows
    // shown stay in order until the sort is in place; else at the end.
    if (knownOrder.valid)
        TableRowOrder::insertSorted (rows, std::move (added), { knownOrder.key, knownOrder.ascending });
    else
        rows.insert (rows.end(), added.begin(), added.end());
    return true;
}

void TableModel::sortSlice()
{
    if (pendingSort == nullptr)
        return;
    auto& p = *pendingSort;

    if (p.handOverBegan)
    {
        // Sorted by the run's order while a run start gives the rows their places: the keys
        // are read again once they all have theirs.
        if (orderHandOver.isActive())
        {
            sortTurn.ask();
            return;
        }
        startSort (p.order);
        return;
    }

    const size_t n = p.numRows;
    if (p.width == 0)
    {
        // A slice of keys. The rows are alive (none is freed while the sort is left); a row
        // that left meanwhile is read, and passed over when the order is put in place.
        const auto end = std::min (n, p.from.size() + (size_t) std::max (1, slices.sortKeysPerTurn));
        for (size_t i = p.from.size(); i < end; ++i)
        {
            auto* r = p.frozen ? p.keptRows[i - p.keptFrom] : rows[i];
            SortEntry e;
            if (p.order.key == 3)
                e.name = &r->job.jobName;
            else
                e.number = makeViewSortKey (p.order, r->job).number;
            e.serial = r->job.serial;
            e.row = r;
            p.from.push_back (e);
        }
        if (p.from.size() < n)
        {
            sortTurn.ask();
            return;
        }
        std::vector<Row*>().swap (p.keptRows);
        p.to.reserve (n);
        p.width = 1;
        p.lo = p.hi = 0;
    }

    if (n >= 2 && ! mergeSlice (p))
    {
        sortTurn.ask();
        return;
    }
    putSortInPlace();
}

bool TableModel::mergeSlice (PendingSort& p)
{
    // Bottom-up merge of runs of `width` from `from` onto the end of `to`: each step moves one
    // entry after at most one comparison; the cursors keep where a slice stopped.
    const EntryBefore before { p.order };
    const size_t n = p.from.size();
    // Names compare some ten times slower than numbers: a slice ends after a time as well.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds (slices.sortTurnMicroseconds);
    for (int budget = std::max (1, slices.sortStepsPerTurn); budget > 0; --budget)
    {
        if ((budget & 63) == 0 && Clock::now() >= end)
            return false;
        if (p.to.size() == p.hi)
        {
            // The next pair of runs, or the next pass with runs twice as long.
            p.lo = p.hi;
            if (p.lo >= n)
            {
                std::swap (p.from, p.to);
                p.to.clear();
                p.width *= 2;
                if (p.width >= n)
                    return true;
                p.lo = 0;
            }
            p.mid = std::min (n, p.lo + p.width);
            p.hi = std::min (n, p.lo + 2 * p.width);
            p.i = p.lo;
            p.j = p.mid;
        }
        const auto* const entries = p.from.data();
        if (p.i < p.mid && (p.j >= p.hi || ! before (entries[p.j], entries[p.i])))
            p.to.push_back (entries[p.i++]);
        else
            p.to.push_back (entries[p.j++]);
    }
    return false;
}

void TableModel::putSortInPlace()
{
    auto p = std::move (pendingSort);
    sortTurn.cancel();

    // Rows that left are passed over; rows renewed or added since their keys were read are
    // taken out and put in their places by halving. A pass over pointers, not over the rows.
    auto& left = p->left;
    auto& touched = p->touched;
    std::sort (left.begin(), left.end());
    left.erase (std::unique (left.begin(), left.end()), left.end());
    std::sort (touched.begin(), touched.end());
    touched.erase (std::unique (touched.begin(), touched.end()), touched.end());

    const bool anyLeft = ! left.empty(), anyTouched = ! touched.empty();
    auto passedOver = [&] (Row* r) {
        return (anyLeft && containsSorted (left, r)) || (anyTouched && containsSorted (touched, r));
    };
    std::vector<Row*> placed;
    for (auto* r : touched)
        if (! containsSorted (left, r))
            placed.push_back (r);
    size_t kept = 0;
    for (auto& e : p->from)
        kept += passedOver (e.row) ? 0 : 1;
    if (kept + placed.size() != rows.size())
    {
        // Not the rows the table has (a path that moved rows without telling): sorted again.
        jassertfalse;
        startSort (p->order);
        return;
    }

    // Written over the rows' own pointers (no fresh memory to touch in this turn).
    rowsWillMove();
    clearUnplacedRows();
    rows.clear();
    for (auto& e : p->from)
        if (! passedOver (e.row))
            rows.push_back (e.row);
    TableRowOrder::insertSorted (rows, std::move (placed), p->order);
    knownOrder = { true, p->order.key, p->order.ascending };
    keepSortEntries (*p);
    if (! rowsToFree.empty())
        rowReleaser.ask();
    rowsSorted (true);
}
