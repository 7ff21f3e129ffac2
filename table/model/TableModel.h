#pragma once
// The job table's view model. It keeps the visible rows in display order, each holding a
// value copy of its job (a JobView taken from the core), and the table's view properties;
// it follows the core's change notifications and tells the table widgets what to do through
// its own change messages and three transient flags. Painting, tooltips and sorting read
// only the copies: nothing here locks or writes a job. Message thread only, except where
// a function says otherwise.
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/CoreView.h"
#include "core/threads/NextTurn.h"
#include "core/settings/InternalStateModul.h"
#include "table/model/ChangeAwareVar.h"
#include "table/model/RowOrderHandOver.h"
#include "table/model/TableModelTexts.h"

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class TableModel : public juce::ChangeBroadcaster,
                   public CoreView::ChangeListener,
                   public InternalStateModul
{
public:
    static constexpr const char* modulName = "TableModel";
    static constexpr const char* integratedLoudnessValueName = "Integrated Loudness";
    static constexpr int initialColumnMask = 0x7fffffff;
    static constexpr int numColumns = 10;

    /** The view properties by index; keyFor gives the stored key of each. */
    enum Property
    {
        showInputValues = 0,
        showFullScaleValues = 1,
        absoluteScaleUnit = 2,
        relativeScaleUnit = 3,
        tableSortState = 4,
        tableSortOrder = 5,
        numRowsHasChanged = 6,
        tableSortHasChanged = 7,
        tableShouldUpdateOnce = 8,
        columnMask = 9,  // stored as "numSelectedRows"
        filterText = 10, // stored as "columnsVisibility"
        numProperties = 11
    };
    static juce::Identifier keyFor (int index);

    /** Column mask bits (1 << column). */
    enum Column
    {
        fileColumn = 0,
        scanStatusColumn = 1,
        normalisationStatusColumn = 2,
        integratedColumn = 3,
        maxMomentaryColumn = 4,
        maxShortTermColumn = 5,
        loudnessRangeColumn = 6,
        maxTruePeakColumn = 7,
        detailsColumn = 8,
        truePeakPerChannelColumn = 9
    };

    /** A job as the table knows it. A removed job's identifier goes to the next new job, so a
        row stands for identifier and serial together (never the added time: two jobs may be
        added in one millisecond, or the clock step back): a new job never takes over the
        selection, details or cached widths of a removed one. */
    struct JobKey
    {
        JobIdentifier identifier;
        juce::uint64 serial = 0;

        bool operator== (const JobKey& o) const noexcept { return identifier == o.identifier && serial == o.serial; }
        bool operator!= (const JobKey& o) const noexcept { return ! operator== (o); }
    };

    /** A row's selection, read and written as a bool. A row made by the model counts itself
        in the model's number of selected rows as it is selected, deselected or dropped, so
        that the footer's count costs no walk of 100,000 rows at each paint. */
    class SelectionFlag
    {
    public:
        SelectionFlag() = default;
        /** A copy is a plain flag: it counts in no model. */
        SelectionFlag (const SelectionFlag& other) noexcept
            : selected (other.selected)
        {}
        SelectionFlag& operator= (const SelectionFlag& other) noexcept { return *this = other.selected; }
        ~SelectionFlag() { detach(); }

        SelectionFlag& operator= (bool select) noexcept
        {
            if (counter != nullptr && select != selected)
                *counter += select ? 1 : -1;
            selected = select;
            return *this;
        }
        operator bool() const noexcept { return selected; }

        /** Counts in this tally from now on (null: in none). */
        void attach (int* tally) noexcept
        {
            detach();
            counter = tally;
            if (counter != nullptr && selected)
                ++*counter;
        }
        void detach() noexcept
        {
            if (counter != nullptr && selected)
                --*counter;
            counter = nullptr;
        }

    private:
        bool selected = false;
        int* counter = nullptr;
    };

    /** One visible row. */
    struct Row
    {
        JobKey key;
        SelectionFlag isSelected;
        bool showDetails = false;
        /** The job's change stamp when the copy was taken. */
        juce::int64 changeStamp = 0;
        /** The job's change count when the copy was taken: the copy is renewed when it moves. */
        juce::uint64 changeCount = 0;
        /** Cached pixel widths of the file name and its extension; 0 until measured. */
        int nameWidth = 0;
        int extensionWidth = 0;
        /** The copy every reader uses. */
        JobView job;
        /** False once the job has left the core's list (until the next rebuild drops the row). */
        bool jobExists = true;
        /** Counts the refreshes of the copy, so that a row component can tell that it is stale. */
        juce::uint32 revision = 0;
        /** Renewed while the rows are sorted by state, and not yet moved to its place. */
        bool awaitingPlace = false;
        /** Where the model keeps it (not its place in the table). */
        size_t storeIndex = 0;

        JobIdentifier jobIdentifier() const noexcept { return key.identifier; }
        /** The job exists and no worker processes it: it may be selected and dragged. */
        bool isSelectable() const noexcept { return jobExists && ! job.inProcess; }
    };

    /** Draws one cell's content (the widgets' library supplies it: it needs the images). */
    class CellPainter
    {
    public:
        virtual ~CellPainter() = default;
        virtual void paintCell (juce::Graphics&, TableModel&, Row&, int columnId, int width, int height) = 0;
        /** Height of one frame of the channel-label image, for the detail line height. */
        virtual int getChannelLabelFrameHeight() const = 0;
    };

    /** The texts of the footer line. */
    using FooterTexts = TableModelTexts::Footer;

    /** Registers with the core and writes the initial view properties. The owner must outlive
        nothing here: the model removes itself from the core in its destructor. */
    explicit TableModel (CoreView& core);
    ~TableModel() override;

    CoreView& getCore() const noexcept { return core; }

    //==============================================================================
    // View properties (absent: false, 0, "")
    bool getBoolProperty (int index) const;
    int getIntProperty (int index) const;
    juce::String getStringProperty (int index) const;
    int getSortState() const { return getIntProperty (tableSortState); }
    bool isPropertySet (int index) const;
    const juce::NamedValueSet& getProperties() const noexcept { return properties; }

    /** Index 0 or 1 also raises tableShouldUpdateOnce (without a message). */
    void setBoolProperty (int index, bool value, bool notify);
    /** Always sends a change message. A new filter text (index 10) is applied to the rows at once. */
    void setStringProperty (int index, const juce::String& text);
    void setColumnsVisibility (int mask);
    /** Writes a property without a change message (the table clears numRowsHasChanged and
        tableSortHasChanged so). */
    void writePropertyQuietly (int index, const juce::var& value);
    /** Stores the key and direction and, for a key other than 0, sorts the rows and raises
        tableSortHasChanged (the rows moved) and tableShouldUpdateOnce. With notify a change
        message follows, for key 0 (manual order) too. The rows in order under the same key are
        only reversed for the other direction. A long list is sorted over the following turns
        of the message loop (isSorting): the key and direction are stored (and told of) at
        once, the rows keep their order until the new one is in place, and then move in one
        turn with the flags and a change message; a later choice replaces the pending one. */
    void setSortState (int sortKey, bool ascending, bool force, bool notify);
    /** A sort is left to the following turns. */
    bool isSorting() const noexcept { return pendingSort != nullptr; }

    /** How much of a long list one turn of the message loop takes on. */
    struct Slices
    {
        /** Rows sorted in the turn of the choice; a longer list is sorted over turns. */
        int sortAtOnceUpTo = 2000;
        /** Rows whose sort key is read per turn (rows read in no order: a cache miss or two each). */
        int sortKeysPerTurn = 400;
        /** Steps of the sort's merges per turn (a comparison and a move each), and at most
            about so many microseconds of them: numbers compare at some tens of nanoseconds,
            names at some hundreds. */
        int sortStepsPerTurn = 2500;
        int sortTurnMicroseconds = 150;
        /** Changed jobs whose views a refresh takes per turn (a view copies every field, about
            a microsecond). */
        int viewsPerTurn = 100;
        /** Changed jobs the change log is asked for at once (each costs some times a stamp's
            read); more, and every job is looked at instead, sweepIdsPerTurn per turn. */
        int logChangesPerTurn = 400;
        int sweepIdsPerTurn = 2000;
    };
    const Slices& getSlices() const noexcept { return slices; }
    /** Smaller slices, so that a short list in a test takes the paths of a long one. */
    void setSlicesForTesting (const Slices& s) noexcept { slices = s; }

    //==============================================================================
    // Rows
    int getNumRows() const noexcept { return (int) rows.size(); }
    /** Null for an index outside the rows. */
    Row* getRow (int index) noexcept;
    const Row* getRow (int index) const noexcept;
    /** Moves one row (a manual reorder); indices past the end mean the last place. */
    void moveRow (int from, int to);
    /** Puts the listed rows (indices into the current order) before row `before` (or at the
        end for getNumRows()), keeping their order; returns the new order's first moved index. */
    int moveRowsBefore (const juce::Array<int>& rowIndices, int before);
    /** Kept as rows are selected, deselected, made and dropped: no walk of the rows. */
    int getNumSelectedRows() const noexcept { return *numSelectedRows; }
    juce::Array<int> getSelectedRowIndices() const;
    /** The jobs of the selected rows whose job still exists, in row order. */
    std::vector<JobKey> getSelectedJobKeys() const;

    /** The type-3 rebuild: rows for the core's jobs in list order, reusing the rows of jobs
        still there, filtered, re-sorted when jobs came or went. After the first, a rebuild in
        which jobs came or went follows the change log and costs those jobs (see
        rebuildRowsFromLog); the other cases walk the list. Without a filter, at most
        newRowsPerTurn new rows come at once (none when more than rebuildMakesRowsUpTo jobs
        are listed), the next ones at the following turns of the message loop; the rows of
        departed jobs are deleted rowsFreedPerTurn per turn. */
    void rebuildRows();
    static constexpr int newRowsPerTurn = 1500;
    static constexpr int rebuildMakesRowsUpTo = 15000;
    static constexpr int rowsFreedPerTurn = 4000;
    /** The model's deletion deletes up to so many rows itself; more go to a thread of their
        own (core/threads/Disposal.h). */
    static constexpr size_t rowsDeletedInPlace = rowsFreedPerTurn;
    /** Renews the copies of rows whose job changed since the last look (its change count
        moved); marks rows whose job left. True when any row changed. Costs what changed
        since, not what is listed: the core's change log names the jobs. */
    bool refreshRowsFromCore();
    /** Work left to the following turns of the message loop: a sort, renewals, new rows to
        make, rows to free, the run's order to give. */
    bool hasTurnsLeft() const noexcept
    {
        return pendingSort != nullptr || isRenewing() || sweep.active || numWaitingTaken < waitingKeys.size() || ! rowsToFree.empty()
            || orderHandOver.isActive();
    }
    /** Renewals a refresh of many changed jobs left to the following turns. */
    bool isRenewing() const noexcept { return numRenewalsTaken < pendingRenewals.size() || sweep.active; }
    /** How many row copies the last refreshRowsFromCore() renewed. */
    int getNumRowsRenewedByLastRefresh() const noexcept { return lastRefreshRenewed; }
    /** Whether the job of this row is still the one in the core (identifier and added time). */
    bool isCurrentJob (const JobKey& key) const;
    /** Removes the listed jobs from the core, skipping those that have been replaced since. */
    void removeJobs (const std::vector<JobKey>& keys);
    /** Asks the core for the row's per-file report when the row's job is still current. */
    void requestReport (int rowIndex, bool outputSide);

    //==============================================================================
    // CoreView::ChangeListener
    void coreChanged (int changeType) override;

    // InternalStateModul
    void restoreState (const juce::XmlElement&) override;
    void saveState (juce::XmlElement&) override;

    //==============================================================================
    // Texts (made by TableModelTexts from the model's values)
    /** Title, then ";" and the unit when withUnit (columns 3 to 7). */
    juce::String getColumnHeaderText (int column, bool withUnit) const;
    juce::String getCellTooltip (int rowNumber) const;
    FooterTexts getFooterTexts();
    /** The core's estimate of the whole run, renewed once per second of processing. */
    float getRunTimeEstimate() { return runTimeEstimate.get(); }
    /** The current profile's "Integrated Loudness" target and unit; false without one. */
    bool getTargetLoudness (double& value, juce::String& unit, juce::String& toleranceUnit) const;

    //==============================================================================
    // Cells
    /** Draws the cell's content; nothing for a row outside the list, a row whose job has gone,
        a column outside 0 to 9 or without a painter. */
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height);
    void setCellPainter (std::unique_ptr<CellPainter> painter);
    CellPainter* getCellPainter() const noexcept { return cellPainter.get(); }

    //==============================================================================
    // Context menu
    /** How a folder is shown to the user (the application's opener); none: nothing happens. */
    using FolderOpener = std::function<void (const juce::File&)>;
    void setFolderOpener (FolderOpener opener) { folderOpener = std::move (opener); }

    /** The row's menu: 1 "Reveal input path", 2 "Reveal output path". */
    void rightMouseButtonUpOnRow (const juce::MouseEvent&, int rowNumber);

    /** Reveals the first folder for result 1 and the second for 2. */
    class RevealPathToUser : public juce::ModalComponentManager::Callback
    {
    public:
        RevealPathToUser (juce::File inputFolder, juce::File outputFolder, FolderOpener opener);
        void modalStateFinished (int result) override;

    private:
        juce::File inputFolder, outputFolder;
        FolderOpener opener;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RevealPathToUser)
    };
    std::unique_ptr<RevealPathToUser> createRevealCallback (int rowNumber) const;

private:
    void sortRows (int sortKey, bool ascending);
    /** The flags and message of rows that moved to a new order. */
    void rowsSorted (bool notify);

    // A sort of a long list over turns (TableModelSort.cpp): the keys of the rows as they
    // stood at the choice are read a slice per turn, then merged a slice per turn, and the
    // order put in place in one turn. Rows renewed or added meanwhile are taken out and put
    // in their places by halving; rows that left are passed over (and not freed until then).
    struct SortEntry
    {
        union
        {
            double number;
            const juce::String* name; // the row's own copy's (rows live until the end)
        };
        juce::uint64 serial;
        Row* row;
    };
    struct PendingSort
    {
        JobSortOrder order;
        /** Rows whose keys are read from `rows` until rows move; from then on the rows not
            read yet, as they stood (from keptFrom on). */
        size_t numRows = 0;
        bool frozen = false;
        std::vector<Row*> keptRows;
        size_t keptFrom = 0;
        // The keys read so far, then merged from one into the other pass by pass: the entries
        // themselves move, so every pass reads and writes memory in order.
        std::vector<SortEntry> from, to;
        size_t width = 0, lo = 0, mid = 0, hi = 0, i = 0, j = 0;
        std::vector<Row*> touched, left;
        bool handOverBegan = false;
    };
    void startSort (JobSortOrder order);
    /** Called before any row moves or leaves `rows`: the run's order being read and the keys
        of a sort being read keep the rows as they stood. */
    void rowsWillMove();
    void sortSlice();
    bool mergeSlice (PendingSort& p);
    void putSortInPlace();
    void cancelSort();
    /** The rows in the order the core keeps its jobs (the order of adding), over turns for a
        long list: what a rebuild in which no job came or went gives a sorted table. */
    void putRowsInTheCoresOrder();
    /** The row's copy changed, or it is new, while a sort is left. */
    void noteTouchedDuringSort (Row* row)
    {
        if (pendingSort != nullptr)
            pendingSort->touched.push_back (row);
    }
    /** Where new rows go while a sort is left: the order the rows are known to be in, else the
        end (the sort puts them in their places). */
    bool placeWhileSorting (std::vector<Row*>& added);
    static bool fileNameStartsWith (const juce::String& path, const juce::String& filter);
    void rebuildRowsInternal (bool forceStructural);
    void rebuildRowList (bool forceStructural);
    void rebuildRowListNow (bool forceStructural);
    /** The rebuild of a few changes: drops the rows of the jobs that left and makes rows for
        the jobs that came, as the change log names them, at a cost of those jobs and one pass
        over the row pointers, not a look at every job. False when a walk is needed instead (a
        forced rebuild, no walk yet to follow from, no complete sort order). */
    bool rebuildRowsFromLog (bool forceStructural);
    /** Reads the change log from changeLogPosition: renews the copies of rows whose job
        changed, marks the rows of departed jobs (and keeps them in goneRows) and keeps the
        jobs named without a row in unrowedKeys. True when any row changed. */
    bool followChangeLog (int& renewed);
    void noteUnrowed (const JobKey& key);
    /** Renews the copies of these jobs' rows where the job changed; true when any did. */
    bool renewRows (const std::vector<JobKey>& keys, int& renewed);
    /** The next viewsPerTurn of the renewals a refresh left for later. */
    void renewSlice();
    /** The row's job has left: marked, and kept for the next rebuild. */
    void markGone (Row& row, bool& anyChanged);
    /** Too many changes for the log to name in a turn, or departures it no longer knows: every
        job is looked at instead, sweepIdsPerTurn identifiers per turn, from a log position
        taken first (what changes meanwhile is followed from there after it). */
    struct Sweep
    {
        bool active = false;
        int next = 0;
    };
    void startSweep();
    void sweepSlice();
    /** Drops these rows (sorted by address) from `rows`, to be freed later. */
    void dropRows (const std::vector<Row*>& leaving);
    /** Makes rows for the next newRowsPerTurn of the jobs the last rebuild left for later and
        puts them in their places, at a cost of the slice and one pass over the row pointers,
        not of the whole list: the core is asked for the slice's views alone. */
    void addWaitingRows();
    /** Makes `existing` and `added` the rows, in order (TableRowOrder::placeAmongSorted). */
    void placeAmongSortedRows (std::vector<Row*> existing, std::vector<Row*> added,
                               bool existingInOrder, const JobSortOrder& order);
    /** The row of this job, or null (none, filtered out, or a row of an earlier job). */
    Row* findRow (const JobKey& key) const noexcept;
    void indexRows();
    void clearUnplacedRows();
    /** Moves the rows renewed since the last placement to their places by state; true when
        there were any. */
    bool placeUnplacedRows (bool ascending);
    void sendChangeMessageNow() { sendChangeMessage(); }

    CoreView& core;
    // The selected rows among `rows`, kept by their SelectionFlags; before every row, so that
    // it outlives them. Shared with the rows that a long table's deletion hands over.
    std::shared_ptr<int> numSelectedRows = std::make_shared<int> (0);
    /** A new row of `rows`: it counts in numSelectedRows. */
    std::unique_ptr<Row> makeRow();
    /** The model keeps the row from now on. */
    Row* adopt (std::unique_ptr<Row> row);
    /** The row leaves the model's keeping (and the table: it counts in no selection) for the
        rows freed a slice at a time. */
    void retire (Row* row);
    // Before the slices that use them, so that they are destroyed after them.
    std::vector<std::unique_ptr<Row>> rowsToFree;
    /** The rows of new jobs that a rebuild left for later, newRowsPerTurn per turn. */
    NextTurn rowCatchUp { [this] { addWaitingRows(); } };
    /** The rows of departed jobs deleted rowsFreedPerTurn per turn. */
    NextTurn rowReleaser { [this] { freeRetiredRows(); } };
    void freeRetiredRows();
    // The rows the model keeps, in no order (a row leaves in one step, the last taking its
    // place), and the table's rows in table order: plain pointers, so that closing the gap of
    // a row that left moves them in one block.
    std::vector<std::unique_ptr<Row>> rowStore;
    std::vector<Row*> rows;
    // After the rows: it reads rows it took, which are freed only once it is done.
    RowOrderHandOver<Row> orderHandOver { core, rows };
    std::vector<Row*> rowsById; // the row of each identifier (rebuilt with the list)
    std::vector<Row*> unplacedRows;
    /** The new jobs (in the core's order) whose rows the last rebuild left for later, and how
        many of them have had their turn. Each rebuild replaces them with its own. */
    std::vector<JobKey> waitingKeys;
    size_t numWaitingTaken = 0;
    /** Set by a slice that left the rows in order under this sort key and direction, cleared by
        anything that may move a row or change a copy: the next slice need not check the order. */
    struct KnownOrder
    {
        bool valid = false;
        int key = 0;
        bool ascending = true;
    } knownOrder;
    juce::uint64 changeLogPosition = 0;
    /** A walk set changeLogPosition: what the log names since is all a rebuild must do. */
    bool rowsFollowLog = false;
    /** Rows marked gone since the last rebuild, and the jobs the log named that have no row
        (new, waiting for their turn, or hidden by the filter): the next rebuild's work. */
    std::vector<Row*> goneRows;
    std::vector<JobKey> unrowedKeys;
    std::unordered_set<juce::uint64> unrowedSerials;
    int lastRefreshRenewed = 0;
    juce::NamedValueSet properties;
    std::unique_ptr<CellPainter> cellPainter;
    ChangeAwareVar<float, float> runTimeEstimate;
    FolderOpener folderOpener;
    Slices slices;
    /** Changed jobs whose rows a refresh left to the following turns, and how many have had theirs. */
    std::vector<JobKey> pendingRenewals;
    size_t numRenewalsTaken = 0;
    NextTurn renewer { [this] { renewSlice(); } };
    Sweep sweep;
    /** A rebuild came during the look: another follows it, from the log (what came or went
        meanwhile is known only then). */
    bool rebuildAfterSweep = false;
    NextTurn sweepTurn { [this] { sweepSlice(); } };
    std::unique_ptr<PendingSort> pendingSort;
    // The arrays of the last sort, kept for the next: taken from the heap in one turn, a long
    // list's cost a millisecond or more.
    std::vector<SortEntry> spareSortEntries[2];
    void keepSortEntries (PendingSort& p);
    NextTurn sortTurn { [this] { sortSlice(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TableModel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableModel)
};
