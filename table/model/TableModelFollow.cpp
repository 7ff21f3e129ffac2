// The table model following the core's change log: the rows' refresh, and the rebuild after a
// few jobs came, went or changed, each at a cost of what the log names rather than of the list.
#include "table/model/TableModel.h"
#include "table/model/TableRowOrder.h"

#include <algorithm>
#include <unordered_map>

bool TableModel::refreshRowsFromCore()
{
    JUCE_ASSERT_MESSAGE_THREAD

    lastRefreshRenewed = 0;
    if (rows.empty())
        return false;
    return followChangeLog (lastRefreshRenewed);
}

void TableModel::noteUnrowed (const JobKey& key)
{
    // Once each: a job the filter hides is named again at each of its changes.
    if (unrowedSerials.insert (key.serial).second)
        unrowedKeys.push_back (key);
}

void TableModel::markGone (Row& r, bool& anyChanged)
{
    if (r.jobExists)
    {
        r.jobExists = false;
        ++r.revision;
        anyChanged = true;
        goneRows.push_back (&r);
    }
}

bool TableModel::followChangeLog (int& renewed)
{
    // A look at every job is under way: the log is followed again from its position after it.
    if (sweep.active)
        return false;
    const auto changes = core.getJobsChangedSince (changeLogPosition, (size_t) std::max (1, slices.logChangesPerTurn));
    if (changes.tooMany || changes.departuresLost)
    {
        // Too many for one turn (an import, a reset, a window held up), or too long since the
        // last look to know who left.
        startSweep();
        return false;
    }

    bool anyChanged = false;
    for (auto& d : changes.departed)
        if (auto* r = findRow ({ d.identifier, d.serial }))
            markGone (*r, anyChanged);

    std::vector<JobKey> keys;
    for (auto& st : changes.changed)
    {
        auto* r = findRow ({ st.identifier, st.serial });
        if (r == nullptr)
            noteUnrowed ({ st.identifier, st.serial });
        else if (r->jobExists && r->changeCount != st.changeCount)
            keys.push_back ({ st.identifier, st.serial });
    }
    // The views are copies of every field, strings too: many changed jobs (a reset, a profile
    // change, a window held up) are renewed viewsPerTurn per turn, and their rows keep their
    // last copy until then.
    const auto now = std::min (keys.size(), (size_t) std::max (1, slices.viewsPerTurn));
    if (now < keys.size())
    {
        pendingRenewals.insert (pendingRenewals.end(), keys.begin() + (std::ptrdiff_t) now, keys.end());
        keys.resize (now);
        renewer.ask();
    }
    return renewRows (keys, renewed) || anyChanged;
}

bool TableModel::renewRows (const std::vector<JobKey>& keys, int& renewed)
{
    if (keys.empty())
        return false;
    std::vector<JobIdentifier> ids;
    ids.reserve (keys.size());
    for (auto& k : keys)
        ids.push_back (k.identifier);

    // The views are read after the log: each holds its job's count read before its fields.
    // Renewed copies may sort elsewhere, unless the order is by the time added, which a
    // change never moves.
    bool anyChanged = false;
    const bool placeByState = getIntProperty (tableSortState) == 4;
    for (auto& v : core.getJobViews (ids))
    {
        auto* r = findRow ({ v.identifier, v.serial });
        if (r == nullptr || ! r->jobExists || r->changeCount == v.changeCount)
            continue;
        if (knownOrder.key != 1)
            knownOrder.valid = false;
        r->job = std::move (v);
        r->changeStamp = r->job.lastUpdateTime;
        r->changeCount = r->job.changeCount;
        ++r->revision;
        ++renewed;
        anyChanged = true;
        noteTouchedDuringSort (r);
        if (placeByState && ! r->awaitingPlace)
        {
            r->awaitingPlace = true;
            unplacedRows.push_back (r);
        }
    }
    return anyChanged;
}

void TableModel::renewSlice()
{
    // The next changed jobs left by a refresh, then the rows are told of as after a refresh.
    const auto end = std::min (pendingRenewals.size(), numRenewalsTaken + (size_t) std::max (1, slices.viewsPerTurn));
    const std::vector<JobKey> keys (pendingRenewals.begin() + (std::ptrdiff_t) numRenewalsTaken,
                                    pendingRenewals.begin() + (std::ptrdiff_t) end);
    numRenewalsTaken = end;
    if (numRenewalsTaken < pendingRenewals.size())
        renewer.ask();
    else
    {
        std::vector<JobKey>().swap (pendingRenewals);
        numRenewalsTaken = 0;
    }
    int renewed = 0;
    if (! renewRows (keys, renewed))
        return;
    lastRefreshRenewed = renewed;
    if (pendingSort == nullptr && getIntProperty (tableSortState) == 4 && isPropertySet (tableSortOrder))
    {
        if (placeUnplacedRows (getBoolProperty (tableSortOrder)))
            properties.set (keyFor (tableSortHasChanged), true);
    }
    else
        clearUnplacedRows();
    setBoolProperty (tableShouldUpdateOnce, true, true);
}

void TableModel::startSweep()
{
    changeLogPosition = core.getJobChangeSequence();
    sweep = { true, 0 };
    sweepTurn.ask();
}

void TableModel::sweepSlice()
{
    if (! sweep.active)
        return;
    int identifierEnd = 0;
    const int first = sweep.next;
    const int end = first + std::max (1, slices.sweepIdsPerTurn);
    const auto stamps = core.getJobStamps (first, end, identifierEnd);
    const int last = std::min (end, std::max (identifierEnd, (int) rowsById.size()));

    bool anyChanged = false;
    std::vector<JobKey> renew;
    size_t s = 0;
    for (int id = first; id < last; ++id)
    {
        const JobStamp* st = s < stamps.size() && stamps[s].identifier.value == id ? &stamps[s++] : nullptr;
        Row* r = (size_t) id < rowsById.size() ? rowsById[(size_t) id] : nullptr;
        if (r != nullptr && (st == nullptr || st->serial != r->key.serial))
        {
            markGone (*r, anyChanged);
            r = nullptr;
        }
        if (st == nullptr)
            continue;
        if (r == nullptr)
            noteUnrowed ({ st->identifier, st->serial });
        else if (r->jobExists && r->changeCount != st->changeCount)
            renew.push_back (r->key);
    }
    // The copies a viewsPerTurn at a time, as a refresh's.
    if (! renew.empty())
    {
        pendingRenewals.insert (pendingRenewals.end(), renew.begin(), renew.end());
        renewer.ask();
    }

    sweep.next = end;
    if (end < std::max (identifierEnd, (int) rowsById.size()))
    {
        sweepTurn.ask();
        if (anyChanged)
            setBoolProperty (tableShouldUpdateOnce, true, true);
        return;
    }
    sweep.active = false;
    // A rebuild asked for meanwhile is made now (the rows of jobs that left go, jobs without a
    // row get theirs); else they wait for the next, as after a refresh.
    if (rebuildAfterSweep)
    {
        rebuildAfterSweep = false;
        rebuildRowsInternal (false);
    }
    else if (anyChanged)
        setBoolProperty (tableShouldUpdateOnce, true, true);
}

void TableModel::dropRows (const std::vector<Row*>& leaving)
{
    rowsWillMove();
    // Where the leaving rows stand: one pass over the pointers, each looked up among the
    // leaving ones by halving (the rows themselves are not read).
    std::vector<size_t> places;
    places.reserve (leaving.size());
    if (leaving.size() <= 4)
    {
        // A few (a watch-folder job done, a removal of one): each found by a plain search,
        // some times cheaper per pointer than a halving.
        for (auto* r : leaving)
            if (auto it = std::find (rows.begin(), rows.end(), r); it != rows.end())
                places.push_back ((size_t) (it - rows.begin()));
        std::sort (places.begin(), places.end());
    }
    else
    {
        Row* const* const list = rows.data();
        Row* const* const sought = leaving.data();
        const size_t numRows = rows.size(), numSought = leaving.size();
        for (size_t i = 0; i < numRows; ++i)
        {
            size_t low = 0, high = numSought;
            while (low < high)
            {
                const size_t mid = (low + high) / 2;
                if (sought[mid] < list[i])
                    low = mid + 1;
                else
                    high = mid;
            }
            if (low < numSought && sought[low] == list[i])
                places.push_back (i);
        }
    }
    // The gaps closed block by block: the pointers between two leaving rows move at once.
    if (! places.empty())
    {
        auto to = rows.begin() + (std::ptrdiff_t) places.front();
        for (size_t k = 0; k < places.size(); ++k)
        {
            const auto from = rows.begin() + (std::ptrdiff_t) places[k] + 1;
            const auto end = k + 1 < places.size() ? rows.begin() + (std::ptrdiff_t) places[k + 1] : rows.end();
            to = std::copy (from, end, to);
        }
        rows.erase (to, rows.end());
    }
    for (auto* r : leaving)
    {
        if (const auto id = (size_t) r->key.identifier.value; r->key.identifier.isValid() && id < rowsById.size() && rowsById[id] == r)
            rowsById[id] = nullptr;
        if (r->awaitingPlace)
            unplacedRows.erase (std::remove (unplacedRows.begin(), unplacedRows.end(), r), unplacedRows.end());
        retire (r);
    }
}

bool TableModel::rebuildRowsFromLog (bool forceStructural)
{
    const int sortKey = getIntProperty (tableSortState);
    const bool sorted = sortKey != 0;
    if (forceStructural || ! rowsFollowLog || (sorted && ! (isPropertySet (tableSortState) && isPropertySet (tableSortOrder))))
        return false;
    const bool ascending = getBoolProperty (tableSortOrder);
    const auto filter = getStringProperty (filterText);

    int renewed = 0;
    const bool contentChanged = followChangeLog (renewed);
    if (sweep.active)
        rebuildAfterSweep = true;

    // The rows of jobs that left.
    std::vector<Row*> leaving;
    leaving.swap (goneRows);
    std::sort (leaving.begin(), leaving.end());
    leaving.erase (std::unique (leaving.begin(), leaving.end()), leaving.end());
    bool countChanged = ! leaving.empty();
    if (countChanged)
        dropRows (leaving);

    // The jobs named without a row: new ones in the order they were added, less those whose
    // row a catch-up made meanwhile.
    std::vector<JobKey> incoming;
    incoming.swap (unrowedKeys);
    unrowedSerials.clear();
    incoming.erase (std::remove_if (incoming.begin(), incoming.end(), [this] (const JobKey& k) { return findRow (k) != nullptr; }),
                    incoming.end());
    std::sort (incoming.begin(), incoming.end(), [] (const JobKey& a, const JobKey& b) { return a.serial < b.serial; });

    if (filter.isEmpty())
    {
        // As the walk does: at most newRowsPerTurn now (none over a long list), the rest at
        // the following turns, after those still waiting.
        const bool othersWaiting = numWaitingTaken < waitingKeys.size();
        const bool longList = rows.size() + incoming.size() > (size_t) rebuildMakesRowsUpTo;
        const size_t madeNow = othersWaiting || (longList && incoming.size() > (size_t) newRowsPerTurn)
                                 ? 0
                                 : std::min (incoming.size(), (size_t) newRowsPerTurn);
        if (madeNow < incoming.size())
        {
            if (! othersWaiting)
            {
                waitingKeys.clear();
                numWaitingTaken = 0;
            }
            waitingKeys.insert (waitingKeys.end(), incoming.begin() + (std::ptrdiff_t) madeNow, incoming.end());
            incoming.resize (madeNow);
            rowCatchUp.ask();
        }
    }

    if (! incoming.empty())
    {
        std::vector<JobIdentifier> ids;
        std::unordered_map<juce::int32, juce::uint64> serialOf;
        for (auto& k : incoming)
            if (auto [it, isNew] = serialOf.try_emplace (k.identifier.value, k.serial); isNew)
                ids.push_back (k.identifier);
            else
                it->second = k.serial;

        std::vector<Row*> added;
        for (auto& v : core.getJobViews (ids))
        {
            const auto s = serialOf.find (v.identifier.value);
            if (s == serialOf.end() || s->second != v.serial)
                continue;
            serialOf.erase (s);
            if (! fileNameStartsWith (v.inputFile, filter))
                continue;
            auto* row = adopt (makeRow());
            row->key = { v.identifier, v.serial };
            row->job = std::move (v);
            row->changeStamp = row->job.lastUpdateTime;
            row->changeCount = row->job.changeCount;
            if (const auto id = (size_t) row->key.identifier.value; row->key.identifier.isValid())
            {
                if (rowsById.size() <= id)
                    rowsById.resize (id + 1, nullptr);
                rowsById[id] = row;
            }
            added.push_back (row);
        }

        for (auto* r : added)
            noteTouchedDuringSort (r);
        if (! added.empty())
        {
            rowsWillMove();
            countChanged = true;
            const JobSortOrder order { sortKey, ascending };
            if (! sorted)
            {
                // Manual order: new jobs go to the end.
                rows.insert (rows.end(), added.begin(), added.end());
            }
            else if (placeWhileSorting (added))
            {
            }
            else if (knownOrder.valid && knownOrder.key == sortKey && knownOrder.ascending == ascending)
                TableRowOrder::insertSorted (rows, std::move (added), order);
            else if ((int) rows.size() > slices.sortAtOnceUpTo)
            {
                // Not known to be in this order (copies renewed under a key they sort by, or
                // the rows given the core's order): a check would look at every row. The new
                // rows go last and the list is sorted over turns, as after a choice of key.
                rows.insert (rows.end(), added.begin(), added.end());
                startSort (order);
            }
            else
            {
                // Copies renewed under a key they sort by: the list is checked, and sorted
                // again when they moved.
                const bool inOrder = TableRowOrder::isInOrder (rows, order);
                rows = TableRowOrder::placeAmongSorted (std::move (rows), std::move (added), inOrder, order);
                clearUnplacedRows();
            }
            if (sorted && pendingSort == nullptr)
                knownOrder = { true, sortKey, ascending };
        }
    }

    if (sorted && ! countChanged && ! sweep.active)
    {
        // No job came or went: the rows of a sorted table are given the core's order again,
        // as they always were by a rebuild (the copies are current already). (During a look at
        // every job, what came and went is known only after it.)
        putRowsInTheCoresOrder();
        setBoolProperty (tableShouldUpdateOnce, true, ! contentChanged);
        if (contentChanged)
            setBoolProperty (numRowsHasChanged, true, true);
        return true;
    }
    if (countChanged)
    {
        if (sorted)
            setBoolProperty (tableShouldUpdateOnce, true, false);
        setBoolProperty (numRowsHasChanged, true, true);
    }
    else if (contentChanged)
        setBoolProperty (numRowsHasChanged, true, true);
    else
        setBoolProperty (tableShouldUpdateOnce, true, true);
    return true;
}
