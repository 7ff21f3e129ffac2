/*
 * Orders a vector of row pointers with one comparator, RowsBefore, which every function uses to
 * check, sort, merge or splice the pointers. The merging paths need the list they extend to be in
 * order under the same JobSortOrder; where a check finds it is not, they sort the whole list
 * instead. The manual moves ignore the sort key and only rearrange positions.
 */
#include "table/model/TableRowOrder.h"

#include <algorithm>
#include <iterator>

namespace TableRowOrder
{
bool RowsBefore::operator() (const TableModel::Row* a, const TableModel::Row* b) const
{
    const int c = compareJobViews (order, a->job, b->job);
    if (c != 0)
        return c < 0;
    // Rows whose keys tie fall back to the job serial, flipped for descending: with equal keys,
    // serials 4 and 7 come 4, 7 ascending and 7, 4 descending.
    return order.ascending ? a->job.serial < b->job.serial : b->job.serial < a->job.serial;
}

bool isInOrder (const RowList& rows, const JobSortOrder& order)
{
    return std::is_sorted (rows.begin(), rows.end(), RowsBefore { order });
}

void sort (RowList& rows, const JobSortOrder& order)
{
    // Rows whose job has left keep their last copy, so the comparison never reads a missing job.
    std::sort (rows.begin(), rows.end(), RowsBefore { order });
}

RowList placeAmongSorted (RowList existing, RowList added, bool existingInOrder, const JobSortOrder& order)
{
    const RowsBefore before { order };
    RowList rows;
    if (existingInOrder)
    {
        std::sort (added.begin(), added.end(), before);
        // Because added is sorted, if its first row is not before the last existing row then none
        // of its rows is, so appending keeps the order; an empty side also takes this path.
        if (existing.empty() || added.empty() || ! before (added.front(), existing.back()))
        {
            // All after the last row (sorted by the time added): no walk over the rows.
            rows = std::move (existing);
            rows.reserve (rows.size() + added.size());
            for (auto& r : added)
                rows.push_back (std::move (r));
        }
        else
        {
            rows.reserve (existing.size() + added.size());
            std::merge (std::make_move_iterator (existing.begin()), std::make_move_iterator (existing.end()),
                        std::make_move_iterator (added.begin()), std::make_move_iterator (added.end()),
                        std::back_inserter (rows), before);
        }
    }
    else
    {
        rows = std::move (existing);
        for (auto& r : added)
            rows.push_back (std::move (r));
        std::sort (rows.begin(), rows.end(), before);
    }
    return rows;
}

void insertSorted (RowList& rows, RowList added, const JobSortOrder& order)
{
    const RowsBefore before { order };
    std::stable_sort (added.begin(), added.end(), before);
    if (added.empty())
        return;
    if (rows.empty() || ! before (added.front(), rows.back()))
    {
        rows.reserve (rows.size() + added.size());
        for (auto& r : added)
            rows.push_back (std::move (r));
        return;
    }
    std::vector<size_t> places;
    places.reserve (added.size());
    for (auto* r : added)
        places.push_back ((size_t) (std::upper_bound (rows.begin(), rows.end(), r, before) - rows.begin()));
    RowList merged;
    merged.reserve (rows.size() + added.size());
    size_t from = 0;
    for (size_t i = 0; i < added.size(); ++i)
    {
        merged.insert (merged.end(), rows.begin() + (std::ptrdiff_t) from, rows.begin() + (std::ptrdiff_t) places[i]);
        merged.push_back (added[i]);
        from = places[i];
    }
    merged.insert (merged.end(), rows.begin() + (std::ptrdiff_t) from, rows.end());
    rows = std::move (merged);
}

void placeMarkedRows (RowList& rows, const JobSortOrder& order)
{
    const RowsBefore before { order };

    // The other rows are still in order: the renewed ones are taken out, sorted on their own
    // and merged back, which moves pointers rather than sorting the whole list again.
    RowList kept, moved;
    kept.reserve (rows.size());
    for (auto& r : rows)
        (r->awaitingPlace ? moved : kept).push_back (std::move (r));
    // kept is checked rather than assumed, because only an ordered kept list can be merged with
    // the sorted moved rows.
    if (! std::is_sorted (kept.begin(), kept.end(), before))
    {
        // A rebuild left the list in the core's order: sorted whole once.
        for (auto& r : moved)
            kept.push_back (std::move (r));
        rows = std::move (kept);
        std::sort (rows.begin(), rows.end(), before);
        return;
    }
    std::stable_sort (moved.begin(), moved.end(), before);
    rows.clear();
    std::merge (std::make_move_iterator (kept.begin()), std::make_move_iterator (kept.end()),
                std::make_move_iterator (moved.begin()), std::make_move_iterator (moved.end()),
                std::back_inserter (rows), before);
}

void moveRow (RowList& rows, int from, int to)
{
    const int n = (int) rows.size();
    if (! juce::isPositiveAndBelow (from, n))
        return;
    // The row is erased first and then inserted at index to in the shorter list, which leaves it
    // at final index to: in five rows, from 1 to 9 becomes to 4 and the row ends last.
    to = (to < 0 || to >= n) ? n - 1 : to;
    if (from == to)
        return;
    auto row = std::move (rows[(size_t) from]);
    rows.erase (rows.begin() + from);
    rows.insert (rows.begin() + to, std::move (row));
}

int moveRowsBefore (RowList& rows, const juce::Array<int>& rowIndices, int before)
{
    const int n = (int) rows.size();
    std::vector<bool> moving ((size_t) n, false);
    // Out-of-range indices are skipped, and duplicate indices set the same flag, so each row moves
    // at most once.
    for (auto i : rowIndices)
        if (juce::isPositiveAndBelow (i, n))
            moving[(size_t) i] = true;

    RowList moved, staying;
    int stayingBefore = 0;
    for (int i = 0; i < n; ++i)
    {
        if (moving[(size_t) i])
            moved.push_back (std::move (rows[(size_t) i]));
        else
        {
            // Only rows that stay and lie before `before` are counted, and that count is where the
            // moved block starts: five rows, indices 1 and 3, before 4 give 0, 2, 1, 3, 4 and
            // return 2.
            if (i < before)
                ++stayingBefore;
            staying.push_back (std::move (rows[(size_t) i]));
        }
    }

    rows.clear();
    rows.reserve ((size_t) n);
    for (int i = 0; i < stayingBefore; ++i)
        rows.push_back (std::move (staying[(size_t) i]));
    for (auto& r : moved)
        rows.push_back (std::move (r));
    for (size_t i = (size_t) stayingBefore; i < staying.size(); ++i)
        rows.push_back (std::move (staying[i]));
    return stayingBefore;
}
} // namespace TableRowOrder
