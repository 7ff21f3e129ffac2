#pragma once
// The order of the job table's rows: which of two rows comes first under a sort key, and the
// moves that put a list of rows in order (a sort, new rows merged in, renewed rows put back in
// their places, rows moved by hand). Functions over a list the caller owns; message thread.
#include "table/model/TableModel.h"

#include <memory>
#include <vector>

namespace TableRowOrder
{
// The rows in table order, as plain pointers (the model owns the rows): moving a few of them in a
// long list moves pointers in blocks.
using RowList = std::vector<TableModel::Row*>;

/** Rows in table order: a strict order of every row under every key. Rows equal under the key
    (the rows of one import share their added time in milliseconds; many share a duration or a
    state) are in the order of adding, the job serial, reversed with the key: a full sort, an
    insertion and a merge then give equal rows the same places, and the descending order is the
    ascending one reversed. */
struct RowsBefore
{
    JobSortOrder order;
    bool operator() (const TableModel::Row* a, const TableModel::Row* b) const;
};

bool isInOrder (const RowList& rows, const JobSortOrder& order);
void sort (RowList& rows, const JobSortOrder& order);

/** `existing` and `added` as one list in order: the new ones sorted on their own and appended
    or merged in when the existing ones are in order, else the whole list sorted. */
RowList placeAmongSorted (RowList existing, RowList added, bool existingInOrder, const JobSortOrder& order);

/** Puts `added` into `rows`, which are in order: each new row's place found by a binary search,
    then one pass that moves pointers; no comparison reads the other rows. */
void insertSorted (RowList& rows, RowList added, const JobSortOrder& order);

/** Puts the rows marked awaitingPlace in their places (the marks stay): merged back when the
    other rows are in order, else the whole list sorted. */
void placeMarkedRows (RowList& rows, const JobSortOrder& order);

/** Moves one row; `to` outside the list means the last place. */
void moveRow (RowList& rows, int from, int to);
/** Puts the listed rows (indices into the list) before row `before` (or at the end for the
    list's size), keeping their order; returns the first moved row's new index. */
int moveRowsBefore (RowList& rows, const juce::Array<int>& rowIndices, int before);
} // namespace TableRowOrder
