#include "table/model/TableModel.h"

#include "core/settings/DSPSettings.h"
#include "core/settings/ProcessingProfile.h"
#include "core/threads/Disposal.h"
#include "table/model/TableRowOrder.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace
{
const char* const propertyKeys[TableModel::numProperties] = {
    "showInputValues",
    "showFullScaleValues",
    "absoluteScaleUnit",
    "relativeScaleUnit",
    "tableSortState",
    "tableSortOrder",
    "numRowsHasChanged",
    "tableSortHasChanged",
    "tableShouldUpdateOnce",
    "numSelectedRows",
    "columnsVisibility",
};
} // namespace

juce::Identifier TableModel::keyFor (int index)
{
    jassert (index >= 0 && index < numProperties);
    return juce::Identifier (propertyKeys[juce::jlimit (0, numProperties - 1, index)]);
}

//==============================================================================
TableModel::TableModel (CoreView& c)
    : InternalStateModul (modulName)
    , core (c)
    , runTimeEstimate ([&c] { return c.getRunTimeEstimate(); },
                       [&c] { return (float) c.getElapsedProcessingTime(); }, 1.0f, 1.0f)
{
    JUCE_ASSERT_MESSAGE_THREAD

    core.addChangeListener (this);

    // The initial view state.
    properties.set (keyFor (tableSortState), 1);
    sendChangeMessage();
    setBoolProperty (tableSortOrder, true, true);
    setBoolProperty (numRowsHasChanged, false, true);
    setBoolProperty (tableSortHasChanged, false, true);
    setBoolProperty (tableShouldUpdateOnce, true, true);
    setColumnsVisibility (initialColumnMask);
    setBoolProperty (showFullScaleValues, true, true);
    properties.set (keyFor (filterText), juce::String());
    sendChangeMessage();
}

TableModel::~TableModel()
{
    JUCE_ASSERT_MESSAGE_THREAD

    cancelSort();
    orderHandOver.cancel();
    core.removeChangeListener (this);
    rowCatchUp.cancel();
    rowReleaser.cancel();
    masterReference.clear();

    // A long table's rows are deleted on a thread of their own (the window's deletion at the
    // quit: 100,000 copies held the turn for tens of milliseconds). They take the tally they
    // count in along.
    if (rowStore.size() + rowsToFree.size() > rowsDeletedInPlace)
    {
        struct Rows
        {
            std::shared_ptr<int> tally;
            std::vector<std::unique_ptr<Row>> kept, retired;
            std::vector<Row*> inOrder, byId;
        };
        auto handed = std::make_shared<Rows>();
        handed->tally = numSelectedRows;
        handed->kept.swap (rowStore);
        handed->retired.swap (rowsToFree);
        handed->inOrder.swap (rows);
        handed->byId.swap (rowsById);
        Disposal::hand ([held = std::move (handed)] {
            held->kept.clear();
            held->retired.clear();
        });
    }
}

void TableModel::freeRetiredRows()
{
    // The rows of jobs that have gone, a slice per turn of the message loop; none while the
    // run's order is being read from rows that may be among them, or a sort may still name them.
    if (orderHandOver.holdsRows() || pendingSort != nullptr)
    {
        rowReleaser.ask();
        return;
    }
    const auto n = std::min (rowsToFree.size(), (size_t) rowsFreedPerTurn);
    rowsToFree.erase (rowsToFree.end() - (std::ptrdiff_t) n, rowsToFree.end());
    if (! rowsToFree.empty())
        rowReleaser.ask();
}

//==============================================================================
bool TableModel::getBoolProperty (int index) const
{
    if (auto* v = properties.getVarPointer (keyFor (index)))
        return (bool) *v;
    return false;
}

int TableModel::getIntProperty (int index) const
{
    if (auto* v = properties.getVarPointer (keyFor (index)))
        return (int) *v;
    return 0;
}

juce::String TableModel::getStringProperty (int index) const
{
    if (auto* v = properties.getVarPointer (keyFor (index)))
        return v->toString();
    return {};
}

bool TableModel::isPropertySet (int index) const
{
    return properties.contains (keyFor (index));
}

void TableModel::setBoolProperty (int index, bool value, bool notify)
{
    JUCE_ASSERT_MESSAGE_THREAD

    properties.set (keyFor (index), value);
    if (index == showInputValues || index == showFullScaleValues)
        properties.set (keyFor (tableShouldUpdateOnce), true);
    if (notify)
        sendChangeMessage();
}

void TableModel::setStringProperty (int index, const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const bool filterChanged = index == filterText && getStringProperty (filterText) != text;
    properties.set (keyFor (index), text);
    // A new filter shows on the listed rows at once, not only at the next rebuild.
    if (filterChanged)
        rebuildRowsInternal (true);
    sendChangeMessage();
}

void TableModel::setColumnsVisibility (int mask)
{
    JUCE_ASSERT_MESSAGE_THREAD

    properties.set (keyFor (columnMask), mask);
    sendChangeMessage();
}

void TableModel::writePropertyQuietly (int index, const juce::var& value)
{
    JUCE_ASSERT_MESSAGE_THREAD

    properties.set (keyFor (index), value);
}

void TableModel::setSortState (int sortKey, bool ascending, bool force, bool notify)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! force && isPropertySet (tableSortState) && getIntProperty (tableSortState) == sortKey
        && isPropertySet (tableSortOrder) && getBoolProperty (tableSortOrder) == ascending)
        return;

    properties.set (keyFor (tableSortState), sortKey);
    properties.set (keyFor (tableSortOrder), ascending);
    if (sortKey == 0)
    {
        // The rows keep their (manual) order; whoever shows the sort key must hear of it now.
        cancelSort();
        if (notify)
            sendChangeMessage();
        return;
    }

    if (knownOrder.valid && knownOrder.key == sortKey && unplacedRows.empty())
    {
        // In order under this key already (a sort left for another is dropped): the other
        // direction is the same order reversed (equal rows are in the order of adding,
        // reversed with the key), a move of pointers.
        cancelSort();
        if (knownOrder.ascending != ascending)
        {
            rowsWillMove();
            std::reverse (rows.begin(), rows.end());
            knownOrder.ascending = ascending;
        }
        rowsSorted (notify);
        return;
    }
    if ((int) rows.size() <= slices.sortAtOnceUpTo)
    {
        cancelSort();
        sortRows (sortKey, ascending);
        rowsSorted (notify);
        return;
    }
    // A long list: sorted over the following turns; the choice shows at once.
    startSort ({ sortKey, ascending });
    if (notify)
        sendChangeMessage();
}

void TableModel::rowsSorted (bool notify)
{
    // The rows changed places: the table lays them out again, not only repaints them.
    properties.set (keyFor (tableSortHasChanged), true);
    setBoolProperty (tableShouldUpdateOnce, true, notify);
}

void TableModel::sortRows (int sortKey, bool ascending)
{
    rowsWillMove();
    clearUnplacedRows();
    if (rows.size() >= 2)
        TableRowOrder::sort (rows, { sortKey, ascending });
    // In order now: a few new rows are put in their places without a look at the others.
    knownOrder = { true, sortKey, ascending };
}

//==============================================================================
TableModel::Row* TableModel::getRow (int index) noexcept
{
    return juce::isPositiveAndBelow (index, (int) rows.size()) ? rows[(size_t) index] : nullptr;
}

const TableModel::Row* TableModel::getRow (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) rows.size()) ? rows[(size_t) index] : nullptr;
}

void TableModel::moveRow (int from, int to)
{
    JUCE_ASSERT_MESSAGE_THREAD

    rowsWillMove();
    cancelSort(); // the order by hand wins
    knownOrder.valid = false;
    TableRowOrder::moveRow (rows, from, to);
}

int TableModel::moveRowsBefore (const juce::Array<int>& rowIndices, int before)
{
    JUCE_ASSERT_MESSAGE_THREAD

    rowsWillMove();
    cancelSort(); // the order by hand wins
    knownOrder.valid = false;
    return TableRowOrder::moveRowsBefore (rows, rowIndices, before);
}

std::unique_ptr<TableModel::Row> TableModel::makeRow()
{
    auto row = std::make_unique<Row>();
    row->isSelected.attach (numSelectedRows.get());
    return row;
}

TableModel::Row* TableModel::adopt (std::unique_ptr<Row> row)
{
    row->storeIndex = rowStore.size();
    rowStore.push_back (std::move (row));
    return rowStore.back().get();
}

void TableModel::retire (Row* row)
{
    jassert (row->storeIndex < rowStore.size() && rowStore[row->storeIndex].get() == row);
    const auto index = row->storeIndex;
    auto owned = std::move (rowStore[index]);
    if (index + 1 < rowStore.size())
    {
        rowStore[index] = std::move (rowStore.back());
        rowStore[index]->storeIndex = index;
    }
    rowStore.pop_back();
    owned->isSelected.detach(); // no longer a row of the table
    if (pendingSort != nullptr)
        pendingSort->left.push_back (owned.get());
    rowsToFree.push_back (std::move (owned));
    rowReleaser.ask();
}

juce::Array<int> TableModel::getSelectedRowIndices() const
{
    juce::Array<int> result;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->isSelected)
            result.add ((int) i);
    return result;
}

std::vector<TableModel::JobKey> TableModel::getSelectedJobKeys() const
{
    std::vector<JobKey> keys;
    for (auto& r : rows)
        if (r->isSelected && r->jobExists)
            keys.push_back (r->key);
    return keys;
}

bool TableModel::fileNameStartsWith (const juce::String& path, const juce::String& filter)
{
    if (filter.isEmpty())
        return true;
    // Compared in place: no copy of the name for each row of a large list.
    auto name = path.getCharPointer();
    if (const int slash = path.lastIndexOfChar ('/'); slash >= 0)
        name += slash + 1;
    return name.compareUpTo (filter.getCharPointer(), filter.length()) == 0;
}

void TableModel::rebuildRows()
{
    JUCE_ASSERT_MESSAGE_THREAD

    rebuildRowsInternal (false);
}

void TableModel::rebuildRowsInternal (bool forceStructural)
{
    // A few jobs came, went or changed: their rows alone, from the change log.
    if (rebuildRowsFromLog (forceStructural))
        return;
    rebuildRowList (forceStructural);
    indexRows();
}

void TableModel::rebuildRowList (bool forceStructural)
{
    const bool wasSorting = pendingSort != nullptr;
    cancelSort();
    rebuildRowListNow (forceStructural);
    // The rows were put in the core's order, or sorted under the chosen key: a sort that was
    // left begins again from what they are now, unless they are in its order.
    const int sortKey = getIntProperty (tableSortState);
    const bool ascending = getBoolProperty (tableSortOrder);
    if (wasSorting && sortKey != 0 && ! (knownOrder.valid && knownOrder.key == sortKey && knownOrder.ascending == ascending))
        startSort ({ sortKey, ascending });
}

void TableModel::rebuildRowListNow (bool forceStructural)
{
    rowsWillMove();
    // Whether the rows were left in order under the current sort (checked again otherwise).
    const bool rowsWereInOrder = knownOrder.valid && knownOrder.key == getIntProperty (tableSortState)
                              && knownOrder.ascending == getBoolProperty (tableSortOrder);
    knownOrder.valid = false;
    const int sortKey = getIntProperty (tableSortState);
    const bool ascending = getBoolProperty (tableSortOrder);
    const auto filter = getStringProperty (filterText);

    // The change log's position before the stamps: what changes after them is caught by the
    // next refresh.
    const auto logPosition = core.getJobChangeSequence();
    const auto stamps = core.getJobStamps();
    const size_t numOldRows = rows.size();
    changeLogPosition = logPosition;
    // The walk covers what the log named since: the rebuilds that follow read the log from here.
    rowsFollowLog = true;
    sweep.active = false;
    rebuildAfterSweep = false;
    sweepTurn.cancel();
    goneRows.clear();
    unrowedKeys.clear();
    unrowedSerials.clear();
    clearUnplacedRows();
    waitingKeys.clear();
    numWaitingTaken = 0;

    // Identifiers are small (lowest free first): the old rows are found by identifier through
    // a table indexed by it, not a map with a node per row.
    int maxId = -1;
    for (auto& r : rows)
        maxId = std::max (maxId, (int) r->key.identifier.value);
    for (auto& s : stamps)
        maxId = std::max (maxId, (int) s.identifier.value);
    std::vector<int> oldIndexById ((size_t) (maxId + 1), -1);
    for (size_t i = 0; i < numOldRows; ++i)
        if (const int id = rows[i]->key.identifier.value; id >= 0)
            oldIndexById[(size_t) id] = (int) i;

    // Each stamp's old row, looked up once: each look reads a row.
    std::vector<int> oldIndexOfStamp (stamps.size(), -1);
    for (size_t i = 0; i < stamps.size(); ++i)
        if (const int id = stamps[i].identifier.value; id >= 0 && id <= maxId)
            if (const int o = oldIndexById[(size_t) id]; o >= 0 && rows[(size_t) o]->key.serial == stamps[i].serial)
                oldIndexOfStamp[i] = o;
    auto oldIndexOf = [&] (const JobStamp& s) { return oldIndexOfStamp[(size_t) (&s - stamps.data())]; };

    bool countChanged = forceStructural || stamps.size() != numOldRows;
    bool contentChanged = false;

    // Fresh copies only for new jobs and for jobs whose change count moved. Many at once (a
    // first import, a filter change) are taken in one pass over the list instead of one
    // look-up each.
    std::vector<size_t> needed;
    for (size_t i = 0; i < stamps.size(); ++i)
    {
        const int o = oldIndexOf (stamps[i]);
        if (o < 0 || rows[(size_t) o]->changeCount != stamps[i].changeCount)
            needed.push_back (i);
    }

    std::vector<JobView> fresh;
    std::vector<int> freshIndexById;
    bool moreToAdd = false;
    if (! needed.empty())
    {
        freshIndexById.assign ((size_t) (maxId + 1), -1);
        std::vector<JobIdentifier> ids, newIds;
        for (auto i : needed)
            (oldIndexOf (stamps[i]) >= 0 ? ids : newIds).push_back (stamps[i].identifier);
        fresh = core.getJobViews (ids);
        // The rows of new jobs come newRowsPerTurn at a time, in list order, the rest at the
        // next turn of the message loop: copying 100,000 jobs at the end of an import would
        // freeze the window. Over a long list, the walk above is this turn's share and every
        // new row waits. With a filter they come at once, as the jobs it hides would
        // otherwise be looked at again at every turn.
        if (filter.isEmpty() && newIds.size() > (size_t) newRowsPerTurn)
        {
            const size_t madeNow = stamps.size() > (size_t) rebuildMakesRowsUpTo ? 0 : (size_t) newRowsPerTurn;
            // Their keys in one block: grown a push at a time, the list would be copied over
            // and over into fresh memory.
            waitingKeys.reserve (newIds.size() - madeNow);
            newIds.resize (madeNow);
            moreToAdd = true;
        }
        auto added = core.getJobViews (newIds);
        fresh.reserve (fresh.size() + added.size());
        std::move (added.begin(), added.end(), std::back_inserter (fresh));
        for (size_t i = 0; i < fresh.size(); ++i)
            if (const int id = fresh[i].identifier.value; id >= 0 && id <= maxId)
                freshIndexById[(size_t) id] = (int) i;
    }
    auto freshFor = [&] (const JobStamp& s) -> JobView* {
        const int id = s.identifier.value;
        if (freshIndexById.empty() || id < 0 || id > maxId || freshIndexById[(size_t) id] < 0)
            return nullptr;
        auto& v = fresh[(size_t) freshIndexById[(size_t) id]];
        return v.serial == s.serial ? &v : nullptr;
    };

    // The kept rows in the core's order, each with its place in the old order (-1: new).
    std::vector<Row*> inCoreOrder;
    std::vector<int> oldPlace;
    inCoreOrder.reserve (stamps.size());
    oldPlace.reserve (stamps.size());
    for (auto& stamp : stamps)
    {
        const int o = oldIndexOf (stamp);
        Row* row = nullptr;
        if (o >= 0)
        {
            row = rows[(size_t) o];
            rows[(size_t) o] = nullptr; // taken: what stays in the old list has gone
            if (row->changeCount != stamp.changeCount)
            {
                auto* f = freshFor (stamp);
                if (f == nullptr)
                {
                    retire (row); // the job left between the two looks: the row goes
                    continue;
                }
                contentChanged = true;
                row->job = std::move (*f);
                row->changeStamp = row->job.lastUpdateTime;
                row->changeCount = row->job.changeCount;
                row->jobExists = true;
                ++row->revision;
            }
        }
        else
        {
            auto* f = freshFor (stamp);
            if (f == nullptr)
            {
                // A new job left for a later turn (or one that left between the two looks,
                // which the later turn finds gone).
                if (moreToAdd)
                    waitingKeys.push_back ({ stamp.identifier, stamp.serial });
                continue;
            }
            if (! fileNameStartsWith (f->inputFile, filter))
                continue;
            row = adopt (makeRow());
            row->key = { stamp.identifier, stamp.serial };
            row->job = std::move (*f);
            row->changeStamp = row->job.lastUpdateTime;
            row->changeCount = row->job.changeCount;
            countChanged = true;
        }

        if (fileNameStartsWith (row->job.inputFile, filter))
        {
            inCoreOrder.push_back (row);
            oldPlace.push_back (o);
        }
        else
            retire (row);
    }
    if (! waitingKeys.empty())
        rowCatchUp.ask();
    else
        rowCatchUp.cancel();
    // What is left in the old list (the rows of jobs that are gone) goes to the rows deleted
    // a slice at a time: 100,000 removed at once must not freeze the window.
    for (auto* r : rows)
        if (r != nullptr)
            retire (r);

    // The kept rows in their old order, then the new ones in the core's order.
    auto keptInOldOrder = [&] (std::vector<Row*>& added) {
        std::vector<Row*> bySlot (numOldRows, nullptr);
        for (size_t i = 0; i < inCoreOrder.size(); ++i)
        {
            if (oldPlace[i] >= 0)
                bySlot[(size_t) oldPlace[i]] = std::move (inCoreOrder[i]);
            else
                added.push_back (std::move (inCoreOrder[i]));
        }
        std::vector<Row*> kept;
        kept.reserve (inCoreOrder.size());
        for (auto* r : bySlot)
            if (r != nullptr)
                kept.push_back (r);
        return kept;
    };

    if (sortKey == 0)
    {
        // Manual order: the rows stay as the user arranged them; new jobs go to the end.
        std::vector<Row*> added;
        auto kept = keptInOldOrder (added);
        for (auto& r : added)
            kept.push_back (std::move (r));
        rows = std::move (kept);
    }
    else if (countChanged && isPropertySet (tableSortState) && isPropertySet (tableSortOrder))
    {
        // Jobs came or went: the list is sorted again. When the kept rows are still in order
        // (the usual case), the new ones are sorted on their own and merged in.
        const JobSortOrder order { sortKey, ascending };

        std::vector<Row*> added;
        auto kept = keptInOldOrder (added);
        // Rows left in order whose copies were not renewed are still in order.
        const bool inOrder = (rowsWereInOrder && ! contentChanged) || TableRowOrder::isInOrder (kept, order);
        placeAmongSortedRows (std::move (kept), std::move (added), inOrder, order);
        return;
    }
    else
    {
        rows = std::move (inCoreOrder);
    }

    if (! countChanged && ! contentChanged)
    {
        setBoolProperty (tableShouldUpdateOnce, true, true);
        return;
    }

    setSortState (sortKey, ascending, countChanged, false);
    setBoolProperty (numRowsHasChanged, true, true);
}

void TableModel::addWaitingRows()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (numWaitingTaken >= waitingKeys.size())
    {
        std::vector<JobKey>().swap (waitingKeys);
        numWaitingTaken = 0;
        return;
    }

    const int sortKey = getIntProperty (tableSortState);
    const bool sorted = sortKey != 0;
    if (sorted && ! (isPropertySet (tableSortState) && isPropertySet (tableSortOrder)))
    {
        // No complete sort order to place them by: the whole list is built anew.
        rebuildRowsInternal (false);
        return;
    }

    const auto end = std::min (waitingKeys.size(), numWaitingTaken + (size_t) newRowsPerTurn);
    // The slice's serials by identifier: a job that left meanwhile (its identifier perhaps
    // taken by a newer job, which its own rebuild brings) gets no row. A key may be waiting
    // twice (a rebuild from the log adds the jobs that changed again) or have its row already.
    std::vector<JobIdentifier> ids;
    ids.reserve (end - numWaitingTaken);
    std::unordered_map<juce::int32, juce::uint64> serialOf;
    serialOf.reserve (end - numWaitingTaken);
    for (auto i = numWaitingTaken; i < end; ++i)
    {
        const auto& k = waitingKeys[i];
        if (auto [it, isNew] = serialOf.try_emplace (k.identifier.value, k.serial); isNew)
            ids.push_back (k.identifier);
        else
            it->second = k.serial;
    }
    numWaitingTaken = end;

    std::vector<Row*> added;
    added.reserve (ids.size());
    for (auto& v : core.getJobViews (ids))
    {
        const auto s = serialOf.find (v.identifier.value);
        if (s == serialOf.end() || s->second != v.serial || findRow ({ v.identifier, v.serial }) != nullptr)
            continue;
        serialOf.erase (s);
        auto* row = adopt (makeRow());
        row->key = { v.identifier, v.serial };
        row->job = std::move (v);
        row->changeStamp = row->job.lastUpdateTime;
        row->changeCount = row->job.changeCount;
        added.push_back (row);
    }

    if (numWaitingTaken < waitingKeys.size())
        rowCatchUp.ask();
    else
    {
        std::vector<JobKey>().swap (waitingKeys); // its memory too
        numWaitingTaken = 0;
    }

    if (added.empty())
        return;
    rowsWillMove();

    for (auto* r : added)
        noteTouchedDuringSort (r);
    for (auto* r : added)
        if (const auto id = (size_t) r->key.identifier.value; r->key.identifier.isValid())
        {
            if (rowsById.size() <= id)
                rowsById.resize (id + 1, nullptr);
            rowsById[id] = r;
        }

    if (! sorted)
    {
        // Manual order: the new ones at the end, in the core's order.
        rows.insert (rows.end(), added.begin(), added.end());
        setSortState (sortKey, getBoolProperty (tableSortOrder), true, false);
        setBoolProperty (numRowsHasChanged, true, true);
        return;
    }

    if (placeWhileSorting (added))
    {
        setBoolProperty (numRowsHasChanged, true, true);
        return;
    }
    // As a rebuild places new rows: sorted on their own and merged in while the rows there are
    // still in order, else the whole list sorted again. Added after the last row (the usual
    // case: sorted by the time added), they are appended without a pass over the list.
    const bool ascending = getBoolProperty (tableSortOrder);
    const JobSortOrder order { sortKey, ascending };
    const bool knownInOrder = knownOrder.valid && knownOrder.key == sortKey && knownOrder.ascending == ascending;
    if (! knownInOrder && (int) rows.size() > slices.sortAtOnceUpTo)
    {
        // A check of the order would look at every row: last, then sorted over turns.
        rows.insert (rows.end(), added.begin(), added.end());
        startSort (order);
        setBoolProperty (numRowsHasChanged, true, true);
        return;
    }
    const bool inOrder = knownInOrder || TableRowOrder::isInOrder (rows, order);
    placeAmongSortedRows (std::move (rows), std::move (added), inOrder, order);
}

void TableModel::placeAmongSortedRows (std::vector<Row*> existing, std::vector<Row*> added,
                                       bool existingInOrder, const JobSortOrder& order)
{
    rows = TableRowOrder::placeAmongSorted (std::move (existing), std::move (added), existingInOrder, order);
    knownOrder = { true, order.key, order.ascending };
    setBoolProperty (tableShouldUpdateOnce, true, false);
    setBoolProperty (numRowsHasChanged, true, true);
}

TableModel::Row* TableModel::findRow (const JobKey& key) const noexcept
{
    const auto id = (size_t) key.identifier.value;
    if (! key.identifier.isValid() || id >= rowsById.size())
        return nullptr;
    auto* r = rowsById[id];
    return r != nullptr && r->key.serial == key.serial ? r : nullptr;
}

void TableModel::indexRows()
{
    rowsById.clear();
    for (auto* r : rows)
        if (const auto id = (size_t) r->key.identifier.value; r->key.identifier.isValid())
        {
            if (rowsById.size() <= id)
                rowsById.resize (id + 1, nullptr);
            rowsById[id] = r;
        }
}

void TableModel::clearUnplacedRows()
{
    for (auto* r : unplacedRows)
        r->awaitingPlace = false;
    unplacedRows.clear();
}

bool TableModel::placeUnplacedRows (bool ascending)
{
    knownOrder.valid = false;
    if (unplacedRows.empty())
        return false;
    rowsWillMove();
    TableRowOrder::placeMarkedRows (rows, { 4, ascending });
    clearUnplacedRows();
    return true;
}

bool TableModel::isCurrentJob (const JobKey& key) const
{
    // Asked once per row when a summary covers the whole table: one look-up, not a walk.
    return core.isJobListed (key.identifier, key.serial);
}

void TableModel::removeJobs (const std::vector<JobKey>& keys)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Each key is looked up on its own (one look, without the core's lock, on this thread):
    // the click costs the rows removed, not a copy of every job's stamp.
    juce::Array<JobIdentifier> ids;
    ids.ensureStorageAllocated ((int) keys.size());
    for (auto& k : keys)
        if (k.identifier.isValid() && isCurrentJob (k))
            ids.add (k.identifier);
    if (! ids.isEmpty())
        core.removeJobs (ids);
}

void TableModel::requestReport (int rowIndex, bool outputSide)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* r = getRow (rowIndex); r != nullptr && r->jobExists && isCurrentJob (r->key))
        core.generateReport (r->key.identifier, outputSide);
}

//==============================================================================
void TableModel::coreChanged (int changeType)
{
    JUCE_ASSERT_MESSAGE_THREAD

    switch (changeType)
    {
        case 0:
        {
            knownOrder.valid = false; // the copies take their places in the run
            if (pendingSort != nullptr && pendingSort->order.key == 5)
                pendingSort->handOverBegan = true; // the keys it read change: read again after
            orderHandOver.begin();
            break;
        }
        case 2:
        {
            double target = 0.0;
            juce::String unit, toleranceUnit;
            if (getTargetLoudness (target, unit, toleranceUnit))
            {
                setStringProperty (absoluteScaleUnit, unit);
                setStringProperty (relativeScaleUnit, toleranceUnit);
            }
            setBoolProperty (tableShouldUpdateOnce, true, true);

            const int mask = getIntProperty (columnMask);
            const int bit = 1 << normalisationStatusColumn;
            if (core.isProcessingWithNormalizing() && (mask & bit) == 0)
                setColumnsVisibility (mask | bit);
            else if (! core.isProcessingWithNormalizing() && (mask & bit) != 0)
                setColumnsVisibility (mask & ~bit);
            sendChangeMessage();
            break;
        }
        case 3:
            rebuildRows();
            break;
        case 4:
        {
            // The copies first: sorting by state and painting read them. Sorted by state, only
            // the renewed rows move.
            refreshRowsFromCore();
            if (pendingSort != nullptr)
                clearUnplacedRows(); // the sort puts the renewed rows in their places
            else if (getIntProperty (tableSortState) == 4 && isPropertySet (tableSortOrder))
            {
                // Rows that moved take their heights (an opened row its detail band) along.
                if (placeUnplacedRows (getBoolProperty (tableSortOrder)))
                    properties.set (keyFor (tableSortHasChanged), true);
                setBoolProperty (tableShouldUpdateOnce, true, true);
            }
            else
                clearUnplacedRows();
            if ((core.getRunFlags() & (CoreView::userRunActive | CoreView::watchfolderRunActive)) == 0)
                setBoolProperty (tableShouldUpdateOnce, true, true);
            break;
        }
        default:
            break;
    }
}

//==============================================================================
void TableModel::restoreState (const juce::XmlElement& xml)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto filterBefore = getStringProperty (filterText);
    properties.setFromXmlAttributes (xml);
    if (getStringProperty (filterText) != filterBefore && ! rows.empty())
        rebuildRowsInternal (true);
    sendChangeMessage();
}

void TableModel::saveState (juce::XmlElement& xml)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto copy = properties;
    copy.remove (keyFor (numRowsHasChanged));
    copy.remove (keyFor (tableSortHasChanged));
    copy.remove (keyFor (tableShouldUpdateOnce));
    copy.copyToXmlAttributes (xml);
}

//==============================================================================
juce::String TableModel::getColumnHeaderText (int column, bool withUnit) const
{
    const auto levelUnit = getStringProperty (getBoolProperty (showFullScaleValues) ? absoluteScaleUnit : relativeScaleUnit);
    return TableModelTexts::columnHeader (column, withUnit, levelUnit, getStringProperty (relativeScaleUnit));
}

juce::String TableModel::getCellTooltip (int rowNumber) const
{
    auto* row = getRow (rowNumber);
    return row != nullptr && row->jobExists ? TableModelTexts::cellTooltip (row->job) : juce::String();
}

TableModel::FooterTexts TableModel::getFooterTexts()
{
    TableModelTexts::FooterFacts facts;
    auto* profile = core.getDSPSettings().getCurrentProfile();
    facts.profileName = profile != nullptr ? profile->name : juce::String();
    juce::String toleranceUnit;
    facts.hasTarget = getTargetLoudness (facts.target, facts.targetUnit, toleranceUnit);
    facts.statistics = core.getJobStatistics();
    facts.numSelectedRows = getNumSelectedRows();
    facts.elapsedSeconds = core.getElapsedProcessingTime();
    facts.filter = getStringProperty (filterText);
    facts.runTimeEstimate = getRunTimeEstimate();
    facts.userRunActive = (core.getRunFlags() & CoreView::userRunActive) != 0;
    return TableModelTexts::footer (facts);
}

bool TableModel::getTargetLoudness (double& value, juce::String& unit, juce::String& toleranceUnit) const
{
    auto* profile = core.getDSPSettings().getCurrentProfile();
    if (profile == nullptr)
        return false;
    auto* v = profile->findValue (integratedLoudnessValueName);
    if (v == nullptr)
        return false;
    const auto& target = static_cast<const ProcessingValue&> (*v).getValue();
    value = (double) target.value;
    unit = target.unit;
    toleranceUnit = static_cast<const ProcessingValue&> (*v).getTolerance().unit;
    return true;
}

void TableModel::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height)
{
    auto* row = getRow (rowNumber);
    if (row == nullptr || ! row->jobExists || columnId < 0 || columnId >= numColumns || cellPainter == nullptr)
        return;
    cellPainter->paintCell (g, *this, *row, columnId, width, height);
}

void TableModel::setCellPainter (std::unique_ptr<CellPainter> painter)
{
    JUCE_ASSERT_MESSAGE_THREAD

    cellPainter = std::move (painter);
}

//==============================================================================
TableModel::RevealPathToUser::RevealPathToUser (juce::File in, juce::File out, FolderOpener o)
    : inputFolder (std::move (in))
    , outputFolder (std::move (out))
    , opener (std::move (o))
{
}

void TableModel::RevealPathToUser::modalStateFinished (int result)
{
    if (! opener)
        return;
    if (result == 1)
        opener (inputFolder);
    else if (result == 2)
        opener (outputFolder);
}

std::unique_ptr<TableModel::RevealPathToUser> TableModel::createRevealCallback (int rowNumber) const
{
    auto* row = getRow (rowNumber);
    if (row == nullptr || ! row->jobExists)
        return {};
    auto folderOf = [] (const juce::String& path) {
        return juce::File::isAbsolutePath (path) ? juce::File (path).getParentDirectory() : juce::File();
    };
    return std::make_unique<RevealPathToUser> (folderOf (row->job.inputFile), folderOf (row->job.outputFile), folderOpener);
}

void TableModel::rightMouseButtonUpOnRow (const juce::MouseEvent& e, int rowNumber)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto callback = createRevealCallback (rowNumber);
    // A menu needs a display (the framework fails without one).
    if (callback == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addItem (1, "Reveal input path", true);
    menu.addItem (2, "Reveal output path", true);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (e.eventComponent), callback.release());
}
