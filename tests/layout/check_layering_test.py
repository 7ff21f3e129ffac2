#!/usr/bin/env python3
"""The layering check against violations planted in a copy of the tree.

The copy is configured once (as the check does) and must pass as it is; then each case of
the table plants its change, and the check must name the planted file, or (for the cases
that must pass) find nothing. Cases that add files configure the copy again, so that a
folder's glob gets its chance to pick the file up.

Usage: check_layering_test.py --source <tree> --work <scratch folder> [--generator <name>]
"""

import argparse
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
import check_layering  # noqa: E402

ARGS = None

# (name, edits, expected): edits are (path, text, how) with how "append" (to an existing
# file) or "create"; expected is the text every problem of the case starts with (the
# planted file), or None when the check must pass.
FINDS_A_JOB = """
static bool isListed (const Core& core, JobIdentifier id)
{
    return core.getJobList().findJob (id) != nullptr;
}
"""
CORE_READS_A_JOB = """
static int jobStateOf (const Core& core, JobIdentifier id)
{
    const juce::ScopedLock sl (core.getJobList().getLock());
    auto* job = core.getJobList().findJob (id);
    return job != nullptr ? job->jobState.load() : 0;
}
"""
LOCKS_A_JOB = """
static void touchJob (Job& job)
{
    const juce::ScopedLock sl (job.lock);
}
"""
LOCKS_A_JOB_BY_THE_SECTIONS_OWN_TYPE = """
static void touchJob (Job& job)
{
    const juce::CriticalSection::ScopedLockType sl (job.lock);
}
"""
LOCKS_A_JOB_OVER_TWO_LINES = """
static void touchJob (Job& job)
{
    const juce::ScopedLock sl (
        job.lock);
}
"""
LOCKS_A_JOB_THROUGH_A_REFERENCE = """
static void touchJob (Job& job)
{
    auto& l = job.lock;
    const juce::ScopedLock sl (l);
}
"""
LOCKS_A_JOB_THROUGH_A_POINTER = """
static void touchJob (Job* job)
{
    const juce::CriticalSection* held = &job->lock;
    held->enter();
    held->exit();
}
"""
UNRELATED_MUTEX_THROUGH_A_REFERENCE = """
#include <mutex>
static struct { std::mutex lock; int value = 0; } plantedShared;
static int readPlantedShared()
{
    auto& m = plantedShared.lock;
    std::lock_guard<std::mutex> l (
        m);
    return plantedShared.value;
}
"""
UNRELATED_MUTEX = """
#include <mutex>
static std::mutex plantedMutex;
static void touchPlantedMutex()
{
    plantedMutex.lock();
    plantedMutex.unlock();
    std::unique_lock<std::mutex> held (plantedMutex);
    held.unlock();
    held.lock();
}
static struct { std::mutex lock; int value = 0; } plantedGuarded;
static int readPlantedGuarded()
{
    std::lock_guard<std::mutex> l (plantedGuarded.lock);
    return plantedGuarded.value;
}
"""
CASES = [
    ("a core file includes the palette",
     [("core/jobs/ResultFields.cpp", '#include "style/StyleConstants.h"\n', "append")], "core/jobs/ResultFields.cpp:"),
    ("a core header includes the table model",
     [("core/settings/DSPSettings.h", '#include "table/model/TableModel.h"\n', "append")], "core/settings/DSPSettings.h:"),
    ("the kit includes the core",
     [("uikit/Panel.cpp", '#include "core/Core.h"\n', "append")], "uikit/Panel.cpp:"),
    ("a chain device includes the job record through a relative path",
     [("chain/devices/AmplifierSource.cpp", '#include "../../core/jobs/Job.h"\n', "append")], "chain/devices/AmplifierSource.cpp:"),
    ("the meters include the chain through a relative path",
     [("dsp/KWeightingFilter.cpp", '#include "../chain/StreamInfo.h"\n', "append")], "dsp/KWeightingFilter.cpp:"),
    ("a chain source in a folder no target compiles",
     [("chain/dither/TpdfDither.cpp", "int tpdfDitherPlanted() { return 0; }\n", "create")], "chain/dither/TpdfDither.cpp:"),
    ("a header in a folder no target owns",
     [("core/detail/Planted.h", "#pragma once\n", "create")], "core/detail/Planted.h:"),
    ("the table looks a job up in the core",
     [("table/TableRow.cpp", '#include "core/Core.h"\n' + FINDS_A_JOB, "append")], "table/TableRow.cpp:"),
    ("the table reads a job under the core's lock",
     [("table/TableRow.cpp", '#include "core/Core.h"\n' + CORE_READS_A_JOB, "append")], "table/TableRow.cpp:"),
    ("the table model includes the job record",
     [("table/model/TableModelTexts.cpp", '#include "core/jobs/Job.h"\n', "append")], "table/model/TableModelTexts.cpp:"),
    ("the shell includes the core beside the engine",
     [("shell/PeerCommands.cpp", '#include "core/Core.h"\n', "append")], "shell/PeerCommands.cpp:"),
    ("the preferences include the job record",
     [("preferences/FileReportPage.h", '#include "core/jobs/Job.h"\n', "append")], "preferences/FileReportPage.h:"),
    ("the reports include the core",
     [("reports/ReportManager.cpp", '#include "core/Core.h"\n', "append")], "reports/ReportManager.cpp:"),
    ("a public core header passes the job record on",
     [("core/jobs/JobView.h", '#include "core/jobs/Job.h"\n', "append")], "core/jobs/JobView.h:"),
    ("the composition root takes the core's lock",
     [("engine/KelvaneEngine.cpp", CORE_READS_A_JOB, "append")], "engine/KelvaneEngine.cpp:"),
    ("the composition root locks a job",
     [("engine/KelvaneEngine.cpp", LOCKS_A_JOB, "append")], "engine/KelvaneEngine.cpp:"),
    ("the palette includes a look-and-feel of its own folder",
     [("style/StyleConstants.h", '#include "style/KelvaneLookAndFeel.h"\n', "append")], "style/StyleConstants.h:"),
    ("the artwork tool includes a look-and-feel",
     [("style/artwork/IconArtwork.cpp", '#include "../QrxLookAndFeel.h"\n', "append")],
     "style/artwork/IconArtwork.cpp:"),
    ("the kit includes the application's widgets",
     [("uikit/Dialog.h", '#include "widgets/SystemOpener.h"\n', "append")], "uikit/Dialog.h:"),
    ("a worker includes the reports",
     [("workers/Worker.cpp", '#include "reports/ReportManager.h"\n', "append")], "workers/Worker.cpp:"),
    ("the composition root locks a job through the critical section's own lock type",
     [("engine/KelvaneEngine.cpp", LOCKS_A_JOB_BY_THE_SECTIONS_OWN_TYPE, "append")], "engine/KelvaneEngine.cpp:"),
    ("the composition root locks a job in a statement over two lines",
     [("engine/KelvaneEngine.cpp", LOCKS_A_JOB_OVER_TWO_LINES, "append")], "engine/KelvaneEngine.cpp:"),
    ("the composition root locks a job through a reference to its lock",
     [("engine/KelvaneEngine.cpp", LOCKS_A_JOB_THROUGH_A_REFERENCE, "append")], "engine/KelvaneEngine.cpp:"),
    ("the composition root locks a job through a pointer to its lock",
     [("engine/KelvaneEngine.cpp", LOCKS_A_JOB_THROUGH_A_POINTER, "append")], "engine/KelvaneEngine.cpp:"),
    ("the table model includes the job record through a macro",
     [("table/model/TableModelTexts.cpp", '#define PLANTED_HEADER "core/jobs/Job.h"\n#include PLANTED_HEADER\n', "append")],
     "table/model/TableModelTexts.cpp:"),
    ("a core file includes through a macro the check cannot follow",
     [("core/jobs/ResultFields.cpp", "#include PLANTED_HEADER_FROM_ELSEWHERE\n", "append")], "core/jobs/ResultFields.cpp:"),
    ("the job list includes the scheduler",
     [("core/jobs/JobList.cpp", '#include "core/run/Scheduler.h"\n', "append")], "core/jobs/JobList.cpp:"),
    ("the job list's header includes the core",
     [("core/jobs/JobList.h", '#include "core/Core.h"\n', "append")], "core/jobs/JobList.h:"),
    ("the scheduler includes the importer",
     [("core/run/Scheduler.cpp", '#include "core/import/JobImporter.h"\n', "append")], "core/run/Scheduler.cpp:"),
    ("the scheduler's queue includes the importer through a relative path",
     [("core/run/RunEstimate.cpp", '#include "../import/JobImporter.h"\n', "append")], "core/run/RunEstimate.cpp:"),
    ("the importer includes the scheduler",
     [("core/import/JobImporter.h", '#include "core/run/Scheduler.h"\n', "append")], "core/import/JobImporter.h:"),
    ("the reports include the scheduler",
     [("core/run/RunReports.cpp", '#include "core/run/Scheduler.h"\n', "append")], "core/run/RunReports.cpp:"),
    ("another core file includes the scheduler",
     [("core/jobs/Session.cpp", '#include "core/run/Scheduler.h"\n', "append")], "core/jobs/Session.cpp:"),
    ("another core file includes the scheduler's queue",
     [("core/watch/IntegrityCheck.cpp", '#include "core/run/RunEstimate.h"\n', "append")], "core/watch/IntegrityCheck.cpp:"),
    ("the composition root includes the importer",
     [("engine/KelvaneEngine.cpp", '#include "core/import/JobImporter.h"\n', "append")], "engine/KelvaneEngine.cpp:"),
    ("the thread helpers include the file-system helpers",
     [("core/threads/TaskThread.cpp", '#include "core/files/FileNames.h"\n', "append")], "core/threads/TaskThread.cpp:"),
    ("a file-system helper includes the settings",
     [("core/files/FileModTime.cpp", '#include "core/settings/SettingsPaths.h"\n', "append")], "core/files/FileModTime.cpp:"),
    ("the settings include a job's view",
     [("core/settings/DSPSettings.cpp", '#include "core/jobs/JobView.h"\n', "append")], "core/settings/DSPSettings.cpp:"),
    ("a profile's header includes a job's result fields",
     [("core/settings/ProcessingProfile.h", '#include "core/jobs/ResultFieldSet.h"\n', "append")],
     "core/settings/ProcessingProfile.h:"),
    ("the job records include the file import",
     [("core/jobs/JobView.cpp", '#include "core/import/FileImport.h"\n', "append")], "core/jobs/JobView.cpp:"),
    ("the job records include the input watch through a relative path",
     [("core/jobs/ResultFields.cpp", '#include "../watch/InputFileWatch.h"\n', "append")], "core/jobs/ResultFields.cpp:"),
    ("the import includes the run's worker pool",
     [("core/import/FileImport.cpp", '#include "core/run/WorkerPool.h"\n', "append")], "core/import/FileImport.cpp:"),
    ("the import includes the watch folder",
     [("core/import/AudioFileCheck.cpp", '#include "core/watch/WatchFolder.h"\n', "append")], "core/import/AudioFileCheck.cpp:"),
    ("the input watch includes the run's worker pool",
     [("core/watch/InputFileWatch.cpp", '#include "core/run/WorkerPool.h"\n', "append")], "core/watch/InputFileWatch.cpp:"),
    ("the watch folder includes the file import",
     [("core/watch/WatchFolder.cpp", '#include "core/import/FileImport.h"\n', "append")], "core/watch/WatchFolder.cpp:"),
    ("a core folder the check does not know, compiled by the core",
     [("core/queue/PlantedQueue.cpp", "int plantedQueue() { return 0; }\n", "create"),
      ("core/CMakeLists.txt", "target_sources(kelvane_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/queue/PlantedQueue.cpp)\n", "append")],
     "core/queue/PlantedQueue.cpp:"),
    ("a file format includes a device",
     [("chain/formats/SamplePacking.cpp", '#include "chain/devices/Limiter.h"\n', "append")], "chain/formats/SamplePacking.cpp:"),
    ("the chain's stream description includes a file format",
     [("chain/StreamInfo.cpp", '#include "chain/formats/SamplePacking.h"\n', "append")], "chain/StreamInfo.cpp:"),
    ("the chain's device interface includes a device",
     [("chain/ChainDevice.h", '#include "chain/devices/Limiter.h"\n', "append")], "chain/ChainDevice.h:"),
    ("a file-system helper includes a file at the core's top that reaches the run",
     [("core/files/FileNames.cpp", '#include "core/Core.h"\n', "append")], "core/files/FileNames.cpp:"),
    ("the core's view comes to reach the import, so the input watch that includes it crosses the picture",
     [("core/CoreView.h", '#include "core/import/FileImport.h"\n', "append")], "core/watch/IntegrityCheck.cpp:"),
    ("the watch folder includes the scheduler directly",
     [("core/watch/WatchFolder.cpp", '#include "core/run/Scheduler.h"\n', "append")], "core/watch/WatchFolder.cpp:"),
    # What must pass.
    ("the input watch includes a file at the core's top that reaches only the folders below it",
     [("core/watch/InputFileWatch.cpp", '#include "core/CoreView.h"\n', "append")], None),
    ("the run includes the import's input check",
     [("core/run/RunEstimate.cpp", '#include "core/import/AudioFileCheck.h"\n', "append")], None),
    ("a thread helper includes what the core's parts share",
     [("core/threads/ThreadReaper.cpp", '#include "core/ExceptionText.h"\n', "append")], None),
    ("a file at the core's top includes a folder's file",
     [("core/TimeFormat.cpp", '#include "core/watch/InputFileWatch.h"\n', "append")], None),
    ("a device includes a file format",
     [("chain/devices/Limiter.cpp", '#include "chain/formats/SamplePacking.h"\n', "append")], None),
    ("a file format includes the chain's stream description",
     [("chain/formats/RiffChunks.cpp", '#include "chain/StreamInfo.h"\n', "append")], None),
    ("a new job-record source beside the others, picked up by its folder's glob",
     [("core/jobs/PlantedRecord.cpp", '#include "core/jobs/Job.h"\nint plantedRecord() { return 0; }\n', "create")], None),
    ("another core file includes the job list",
     [("core/jobs/Session.cpp", '#include "core/jobs/JobList.h"\n', "append")], None),
    ("the scheduler includes the reports of a run",
     [("core/run/Scheduler.cpp", '#include "core/run/RunReports.h"\n', "append")], None),
    ("an unrelated mutex in the interface",
     [("table/TableRow.cpp", UNRELATED_MUTEX, "append")], None),
    ("an unrelated mutex in the composition root, which could reach the core's lock",
     [("engine/KelvaneEngine.cpp", UNRELATED_MUTEX, "append")], None),
    ("an unrelated mutex taken through a reference in the composition root",
     [("engine/KelvaneEngine.cpp", UNRELATED_MUTEX_THROUGH_A_REFERENCE, "append")], None),
    ("a core file includes a header of its own library through a macro",
     [("core/jobs/ResultFields.cpp", '#define PLANTED_HEADER <core/jobs/ResultFields.h>\n#include PLANTED_HEADER\n', "append")], None),
    ("a new chain source beside the others, picked up by the folder's glob",
     [("chain/PlantedDevice.cpp", '#include "chain/ChainDevice.h"\nint plantedDevice() { return 0; }\n', "create")], None),
    ("the artwork tool includes the palette relatively",
     [("style/artwork/IconArtwork.cpp", '#include "../StyleConstants.h"\n', "append")], None),
]


def copy_tree(source, target):
    def ignore(folder, names):
        here = Path(folder)
        return [n for n in names
                if n.startswith(".") or (here == source and n.startswith("build"))
                or (here / n / "CMakeCache.txt").exists()]
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target, ignore=ignore)


class PlantedViolations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work).resolve()
        cls.tree, cls.probe = work / "tree", work / "probe"
        copy_tree(Path(ARGS.source).resolve(), cls.tree)
        cls.description = check_layering.describe(cls.tree, cls.probe, ARGS.generator)

    def problems(self, description):
        return check_layering.Checker(self.tree, description).check()

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(self.problems(self.description), [])

    def test_each_planted_violation_fails_and_each_harmless_change_passes(self):
        for name, edits, expected in CASES:
            with self.subTest(name):
                originals, created = {}, []
                try:
                    for path, text, how in edits:
                        file = self.tree / path
                        if how == "append":
                            self.assertTrue(file.is_file(), "no such file to plant into: " + path)
                            originals.setdefault(file, file.read_text())
                            file.write_text(file.read_text() + text)
                        else:
                            missing = [p for p in [file.parent] + list(file.parent.parents) if not p.exists()]
                            file.parent.mkdir(parents=True, exist_ok=True)
                            file.write_text(text)
                            created += [file] + missing
                    description = self.description
                    if created:
                        description = check_layering.describe(self.tree, self.probe, ARGS.generator)
                    problems = self.problems(description)
                    if expected is None:
                        self.assertEqual(problems, [])
                    else:
                        self.assertTrue(problems, "nothing found")
                        self.assertEqual([p for p in problems if not p.startswith(expected)], [])
                finally:
                    for file, text in originals.items():
                        file.write_text(text)
                    for p in created:
                        if p.is_file():
                            p.unlink()
                        elif p.is_dir():
                            shutil.rmtree(p)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
