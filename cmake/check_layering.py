#!/usr/bin/env python3
"""Checks the source tree's includes against the CMake target graph.

The allowed includes are not listed here: they come from the build's own description. A
configure-only pass of the source tree (every part switched on) writes the file API's
codemodel (which target compiles which files) and the graphviz graph of the targets (which
target links which, PUBLIC, PRIVATE or INTERFACE). Then:

- Every C/C++ file of the tree belongs to a target: a file listed among a target's sources
  belongs to it; an unlisted header belongs to the targets that compile the sources of its
  folder. A source file no target compiles, or a header in a folder without a target, fails.
- Every include that resolves to a file of the tree ("core/jobs/Job.h" from the root, "../jobs/Job.h"
  or "Job.h" from the including file's folder) names a file of a target the including file
  may use, as the compiler would see it through CMake's usage requirements: a source file
  its own target and whatever that target links (PUBLIC or PRIVATE), and what those pass on
  (PUBLIC or INTERFACE); a library's header only what the library passes on to its users,
  since every user of the library compiles it. Test and benchmark programs may share their
  helper headers: nothing links a program (an edge to one only orders the build).
- An include through a macro is followed when the file itself defines the macro as a plain
  "path" or <path>; any other is reported, since the check cannot tell what it names.
- The core is built of parts, each with its own files: the job list, the importer, the
  reports of a run, the scheduler (with its queue and its job start) and Core, which composes
  them. The job list includes none of the others; the importer and the reports include the
  job list only; the scheduler the job list and the reports (never the importer); only Core
  includes them all. Any other file of the program reaches them through Core or, for the
  job records and their lock, the job list. Test and benchmark programs may include any part.
- The core and the chain are each a folder of folders, one per part, and each folder includes
  only the folders below it in the README's picture: threads <- files <- settings <- jobs <-
  import, watch; the run also the import. Devices may include the formats, never the other
  way round. A file at a layer's top (Core, CoreView; the chain's device interfaces, stream
  description, results) stands as high as the highest folder it reaches through its includes,
  followed to the end: a folder's file may include it only when it may include every folder
  the top file reaches, so no include crosses the picture by way of the top. The core's top
  may include any of its folders; the chain's top none, nor a top file that reaches one. A
  file in a folder the check does not know fails.
- Only the core and the workers take a job's or the core's lock: no other library file that
  can see the job records (the files of core/Core.h and core/jobs/Job.h) takes a `lock` member
  through a scoped lock (the framework's names or the section's own ScopedLockType) or
  enter(), directly or through a reference or pointer bound to it, or calls `getLock()`;
  a statement may run over several lines. Calls such as `mutex.lock()`, or a std::mutex
  named `lock` under a lock_guard, are not that lock.

Usage: check_layering.py --source <tree> --probe <folder for the configure-only pass>
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".cpp", ".cc", ".cxx", ".c"}
HEADER_SUFFIXES = {".h", ".hpp", ".hh", ".hxx", ".inl"}
PUBLIC, PRIVATE, INTERFACE = "PUBLIC", "PRIVATE", "INTERFACE"
EDGE_STYLES = {None: PUBLIC, "solid": PUBLIC, "dashed": INTERFACE, "dotted": PRIVATE}
# Everything is built in the description, so that every folder has its targets.
PROBE_OPTIONS = ["-DKELVANE_BUILD_UI=ON", "-DKELVANE_BUILD_APP=ON", "-DKELVANE_BUILD_TESTS=ON", "-DKELVANE_BUILD_BENCH=ON"]
# Folders that may take a job's or the core's lock, and the files that declare the records.
LOCK_OWNER_FOLDERS = ("core", "workers")
RECORD_HEADERS = ("core/Core.h", "core/jobs/Job.h", "core/jobs/JobList.h")
# The parts of the core (their files) and the parts each may include.
CORE_PARTS = {
    "JobList": ("core/jobs/JobList.h", "core/jobs/JobList.cpp"),
    "JobImporter": ("core/import/JobImporter.h", "core/import/JobImporter.cpp"),
    "RunReports": ("core/run/RunReports.h", "core/run/RunReports.cpp"),
    "Scheduler": ("core/run/Scheduler.h", "core/run/Scheduler.cpp", "core/run/RunEstimate.h", "core/run/RunEstimate.cpp",
                  "core/run/JobStart.h", "core/run/JobStart.cpp"),
    "Core": ("core/Core.h", "core/Core.cpp"),
}
PART_INCLUDES = {
    "JobList": set(),
    "JobImporter": {"JobList"},
    "RunReports": {"JobList"},
    "Scheduler": {"JobList", "RunReports"},
    "Core": {"JobList", "JobImporter", "RunReports", "Scheduler"},
}
OTHERS_MAY_INCLUDE = {"JobList", "Core"}
PART_OF_FILE = {f: part for part, files in CORE_PARTS.items() for f in files}
# The folders of the core and of the chain, and the folders of the same layer each may include
# besides its own and the files at the layer's top. TOP_INCLUDES: the folders the files at a
# layer's top may include (None: any).
LAYER_FOLDERS = {
    "core": {
        "threads": set(),
        "files": {"threads"},
        "settings": {"files", "threads"},
        "jobs": {"settings", "files", "threads"},
        "import": {"jobs", "settings", "files", "threads"},
        "watch": {"jobs", "settings", "files", "threads"},
        "run": {"import", "jobs", "settings", "files", "threads"},
    },
    "chain": {
        "formats": set(),
        "devices": {"formats"},
    },
}
TOP_INCLUDES = {"core": None, "chain": set()}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# Matched in the text without comments and strings, where a plain include has lost its name.
MACRO_INCLUDE_RE = re.compile(r"^[ \t]*#[ \t]*include[ \t]+([A-Za-z_]\w*)", re.M)
DEFINE_RE = r'^[ \t]*#[ \t]*define[ \t]+%s[ \t]+([<"])([^">\n]+)[">][ \t]*$'
# The records' locks are juce::CriticalSections: taken through a scoped lock (the framework's
# names, or the section's own ScopedLockType and its kin) or enter(). A member of another type
# that happens to be called `lock` (a std::mutex under a lock_guard) is not one of them. The
# expressions run over the whole text: a statement may be split over lines.
SCOPED_LOCK = r"\b(?:Generic)?Scoped(?:Try|Un)?Lock(?:Type)?\b"
LOCK_MEMBER = r"(?:\.|->)\s*lock\b(?!\s*\()"
LOCK_RE = re.compile(r"\bgetLock\s*\("
                     r"|(?:\.|->)\s*lock\s*(?:\.|->)\s*(?:enter|tryEnter|exit)\b"
                     r"|" + SCOPED_LOCK + r"[^;]*" + LOCK_MEMBER)
# A reference or pointer bound to a `lock` member ("auto& l = job.lock;", "auto* l = &job->lock;"):
# the name is then checked for being taken as the member itself would be.
LOCK_ALIAS_RE = re.compile(r"[&*]\s*([A-Za-z_]\w*)\s*(?:=|\(|\{)\s*&?\s*[\w.:\[\]()\s>-]*?" + LOCK_MEMBER)


def _alias_use_re(name):
    return re.compile(SCOPED_LOCK + r"[^;]*?[({]\s*\*?\s*" + re.escape(name) + r"\s*[)}]"
                      r"|\b" + re.escape(name) + r"\s*(?:\.|->)\s*(?:enter|tryEnter|exit)\b")


class Description:
    """The targets of one configured tree: type, sources (paths relative to the tree) and links."""

    def __init__(self, types, sources, links):
        self.types = types      # name -> codemodel type (STATIC_LIBRARY, EXECUTABLE, ...)
        self.sources = sources  # name -> set of relative paths
        self.links = links      # name -> list of (name, PUBLIC | PRIVATE | INTERFACE)

    def is_executable(self, target):
        return self.types.get(target) == "EXECUTABLE"


def configure_probe(source, probe, generator=None):
    """Configures the tree once into probe, asking for the codemodel and the graphviz graph."""
    probe = Path(probe)
    query = probe / ".cmake" / "api" / "v1" / "query"
    query.mkdir(parents=True, exist_ok=True)
    (query / "codemodel-v2").touch()
    # CMake looks for these options in the build folder first: one graph of the whole
    # project, none per target.
    (probe / "CMakeGraphVizOptions.cmake").write_text(
        "set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
    # Nothing of an earlier pass may stand in for this one.
    shutil.rmtree(probe / ".cmake" / "api" / "v1" / "reply", ignore_errors=True)
    (probe / "targets.dot").unlink(missing_ok=True)
    command = ["cmake", "-S", str(source), "-B", str(probe), "--graphviz=" + str(probe / "targets.dot")]
    if generator and not (probe / "CMakeCache.txt").exists():
        command += ["-G", generator]
    # This interpreter serves the tree's find_package(Python3): its search runs every python on
    # the path, through wrappers that may start a shell each, and took half of a first pass.
    command += PROBE_OPTIONS + ["-DPython3_EXECUTABLE=" + sys.executable]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise RuntimeError("configuring %s into %s failed:\n%s" % (source, probe, run.stdout))


def read_description(source, probe):
    source, probe = Path(source).resolve(), Path(probe)
    reply = probe / ".cmake" / "api" / "v1" / "reply"
    index = json.loads(sorted(reply.glob("index-*.json"))[-1].read_text())
    codemodel_file = next(o["jsonFile"] for o in index["objects"] if o["kind"] == "codemodel")
    codemodel = json.loads((reply / codemodel_file).read_text())
    types, sources = {}, {}
    for entry in codemodel["configurations"][0]["targets"]:
        target = json.loads((reply / entry["jsonFile"]).read_text())
        types[target["name"]] = target["type"]
        files = set()
        for s in target.get("sources", []):
            if s.get("isGenerated"):
                continue
            path = Path(s["path"])
            path = (path if path.is_absolute() else source / path).resolve()
            try:
                files.add(path.relative_to(source).as_posix())
            except ValueError:
                pass  # outside the tree (the framework's module sources)
        sources[target["name"]] = files

    names, links = {}, {}
    node_re = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"\\]*)')
    edge_re = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"\s*(?:\[([^\]]*)\])?')
    for line in (probe / "targets.dot").read_text().splitlines():
        if m := node_re.match(line):
            names[m.group(1)] = m.group(2)
        elif m := edge_re.match(line):
            style = re.search(r"style\s*=\s*(\w+)", m.group(3) or "")
            links.setdefault(names[m.group(1)], []).append((names[m.group(2)], EDGE_STYLES[style.group(1) if style else None]))
    # Nothing links an executable: an edge to one is a build-order dependency, not a use.
    for target, deps in links.items():
        links[target] = [(d, v) for d, v in deps if types.get(d) != "EXECUTABLE"]
    return Description(types, sources, links)


def describe(source, probe, generator=None):
    configure_probe(source, probe, generator)
    return read_description(source, probe)


def _passed_on(description, start):
    """start and everything its PUBLIC and INTERFACE links pass on, transitively."""
    seen, stack = {start}, [start]
    while stack:
        for dep, visibility in description.links.get(stack.pop(), []):
            if visibility in (PUBLIC, INTERFACE) and dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


class Checker:
    def __init__(self, source, description, skip=()):
        self.source = Path(source).resolve()
        self.description = description
        self.skip = {Path(s).resolve() for s in skip}
        self.memo = {}
        self.include_memo = {}
        self.text_memo = {}
        self.resolve_memo = {}
        self.owners = {}
        for target, files in description.sources.items():
            for f in files:
                self.owners.setdefault(f, set()).add(target)
        # The targets whose compiled sources lie in each folder (else those with any file there).
        self.folder_targets, fallback = {}, {}
        for f, targets in self.owners.items():
            folder = os.path.dirname(f)
            (self.folder_targets if Path(f).suffix in SOURCE_SUFFIXES else fallback).setdefault(folder, set()).update(targets)
        for folder, targets in fallback.items():
            self.folder_targets.setdefault(folder, targets)

    def usage(self, target):
        if target not in self.memo:
            self.memo[target] = _passed_on(self.description, target)
        return self.memo[target]

    def is_implementation(self, target, path):
        """A source file, or any file of a program: nothing else compiles it."""
        return Path(path).suffix in SOURCE_SUFFIXES or self.description.is_executable(target)

    def reachable(self, target, path):
        """What the file (of this target) may include: see the module's description."""
        if self.is_implementation(target, path):
            seen = {target}
            for dep, visibility in self.description.links.get(target, []):
                if visibility in (PUBLIC, PRIVATE):
                    seen |= self.usage(dep)
            return seen
        return self.usage(target)

    def owners_of(self, path):
        if path in self.owners:
            return self.owners[path]
        if Path(path).suffix in HEADER_SUFFIXES:
            return self.folder_targets.get(os.path.dirname(path), set())
        return set()

    def tree_files(self):
        for folder, dirs, files in os.walk(self.source):
            here = Path(folder)
            dirs[:] = sorted(d for d in dirs if not self._skipped(here / d, top=(here == self.source)))
            for name in sorted(files):
                if Path(name).suffix in SOURCE_SUFFIXES | HEADER_SUFFIXES:
                    yield (here / name).relative_to(self.source).as_posix()

    def _skipped(self, folder, top):
        return (folder.name.startswith(".") or (top and folder.name.startswith("build"))
                or (folder / "CMakeCache.txt").exists() or folder.resolve() in self.skip)

    def resolve(self, including, bracket, name):
        # The tree does not change during a check: each name is looked up once per folder.
        key = (bracket == "<" or os.path.dirname(including), name)
        if key not in self.resolve_memo:
            self.resolve_memo[key] = self._resolve(including, bracket, name)
        return self.resolve_memo[key]

    def _resolve(self, including, bracket, name):
        root = str(self.source)
        candidates = [] if bracket == "<" else [os.path.join(root, os.path.dirname(including), name)]
        candidates.append(os.path.join(root, name))
        for c in candidates:
            c = os.path.normpath(c)
            if os.path.isfile(c):
                relative = os.path.relpath(c, root)
                if relative == os.pardir or relative.startswith(os.pardir + os.sep):
                    continue  # outside the tree
                return Path(relative).as_posix()
        return None

    def text_of(self, path):
        if path not in self.text_memo:
            self.text_memo[path] = (self.source / path).read_text(errors="replace")
        return self.text_memo[path]

    def includes_of(self, path):
        """The files of the tree that the file includes by name, resolved as the compiler would."""
        if path not in self.include_memo:
            found = []
            text = self.text_of(path)
            for line in text.splitlines():
                if (m := INCLUDE_RE.match(line)) and (included := self.resolve(path, m.group(1), m.group(2))):
                    found.append(included)
            self.include_memo[path] = found
        return self.include_memo[path]

    def reached_folders(self, top):
        """{folder: the chain of includes that reaches it} for the folders of its layer that a
        file at a layer's top reaches, through top files and folders alike, to the end."""
        layer = _folder_in_layer(top)[0]
        reached, seen, stack = {}, {top}, [(top, [top])]
        while stack:
            current, chain = stack.pop()
            for included in self.includes_of(current):
                place = _folder_in_layer(included)
                if included in seen or place is None or place[0] != layer or not _may_include_folder(current, place[1]):
                    continue  # an include the picture forbids is named at its own line
                seen.add(included)
                if place[1]:
                    reached.setdefault(place[1], chain + [included])
                stack.append((included, chain + [included]))
        return reached

    def folder_problem(self, path, number, included):
        """Why the file may not include the other file of its layer, or None."""
        mine, theirs = _folder_in_layer(path), _folder_in_layer(included)
        if mine is None or theirs is None or mine[0] != theirs[0] or (mine[1] == theirs[1] != ""):
            return None
        layer, folder = mine
        if folder == "" and theirs[1] == "":
            return None  # two top files stand alike: a top file reaching too far is named at its own include
        if folder == "":
            may = TOP_INCLUDES[layer]
            who = "the top of %s/" % layer
        elif folder not in LAYER_FOLDERS[layer]:
            return None  # an unknown folder is reported once, as a file of its own
        else:
            may = LAYER_FOLDERS[layer][folder] | {folder}
            who = "%s/%s/" % (layer, folder)
        if may is None:
            return None
        if theirs[1] != "":
            if theirs[1] in may:
                return None
            return "%s:%d: includes %s (of %s/%s/), which %s may not include" % (path, number, included, layer, theirs[1], who)
        # A top file: as high as the folders it reaches.
        for reached, chain in sorted(self.reached_folders(included).items()):
            if reached not in may:
                return "%s:%d: includes %s, a file at the top of %s/ that reaches %s/%s/ (%s), which %s may not include" % (
                    path, number, included, layer, layer, reached, " -> ".join(chain), who)
        return None

    def check(self):
        problems = []
        record_owners = set().union(*(self.owners_of(h) for h in RECORD_HEADERS))
        programs_only = lambda targets: all(self.description.is_executable(t) for t in targets)
        for path in self.tree_files():
            owners = self.owners_of(path)
            if not owners:
                problems.append("%s: belongs to no target (a source no target compiles, or a folder no target owns)" % path)
                continue
            if (place := _folder_in_layer(path)) and place[1] and place[1] not in LAYER_FOLDERS[place[0]]:
                problems.append("%s: in a folder of %s/ that the layering check does not know" % (path, place[0]))
            text = self.text_of(path)
            code = _strip_comments(text)
            allowed = {t: self.reachable(t, path) for t in owners}

            def check_include(number, bracket, name):
                included = self.resolve(path, bracket, name)
                if included is None:
                    return
                theirs = self.owners_of(included)
                if not theirs:
                    return  # reported as a file of its own
                if programs_only(owners) and programs_only(theirs):
                    return  # helpers shared by test or benchmark programs: nothing links a program
                if not programs_only(owners) and (folder_problem := self.folder_problem(path, number, included)):
                    problems.append(folder_problem)
                if included in PART_OF_FILE and not programs_only(owners):
                    mine, theirs_part = PART_OF_FILE.get(path), PART_OF_FILE[included]
                    may = PART_INCLUDES[mine] if mine else OTHERS_MAY_INCLUDE
                    if theirs_part != mine and theirs_part not in may:
                        problems.append("%s:%d: includes %s (of the core's %s), which %s may not include"
                                        % (path, number, included, theirs_part,
                                           "the core's " + mine if mine else "a file outside the core's parts"))
                for target in sorted(owners):
                    if not theirs & allowed[target]:
                        why = "does not link" if self.is_implementation(target, path) else "does not pass on to its users"
                        problems.append("%s:%d: includes %s (of %s), which %s %s"
                                        % (path, number, included, ", ".join(sorted(theirs)), target, why))

            for number, line in enumerate(text.splitlines(), 1):
                if m := INCLUDE_RE.match(line):
                    check_include(number, m.group(1), m.group(2))
            for m in MACRO_INCLUDE_RE.finditer(code):
                number = _line_of(code, m.start())
                macro = m.group(1)
                if d := re.search(DEFINE_RE % re.escape(macro), text, re.M):
                    check_include(number, d.group(1), d.group(2))
                else:
                    problems.append("%s:%d: includes through the macro %s, which the check cannot follow"
                                    % (path, number, macro))

            libraries = [t for t in owners if not self.description.is_executable(t)]
            sees_records = any(record_owners & allowed[t] for t in libraries)
            if sees_records and path.split("/")[0] not in LOCK_OWNER_FOLDERS:
                for number, statement in _lock_statements(code):
                    problems.append("%s:%d: takes a job's or the core's lock outside the core and the workers: %s"
                                    % (path, number, statement))
        return problems


def _folder_in_layer(path):
    """(layer, folder) of a file of the core or the chain ("" for the layer's top), else None."""
    parts = path.split("/")
    if parts[0] not in LAYER_FOLDERS or len(parts) < 2:
        return None
    return parts[0], ("" if len(parts) == 2 else parts[1])


def _may_include_folder(path, folder):
    """Whether the file of a layer may include a file of the folder ("" for the top) by the
    folder rule alone."""
    layer, own = _folder_in_layer(path)
    if folder == "" or folder == own:
        return True
    if own == "":
        return TOP_INCLUDES[layer] is None or folder in TOP_INCLUDES[layer]
    return own in LAYER_FOLDERS[layer] and folder in LAYER_FOLDERS[layer][own]


def _line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def _lock_statements(code):
    """(line, text) of each line that takes a record's lock, directly or through an alias."""
    found = {}
    def add(m):
        first, last = _line_of(code, m.start()), _line_of(code, m.end())
        lines = code.splitlines()[first - 1:last]
        found.setdefault(first, " ".join(l.strip() for l in lines if l.strip()))
    for m in LOCK_RE.finditer(code):
        add(m)
    for name in {m.group(1) for m in LOCK_ALIAS_RE.finditer(code)}:
        for m in _alias_use_re(name).finditer(code):
            add(m)
    return sorted(found.items())


def _strip_comments(text):
    """Blanks comments and string literals, keeping the line breaks."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', re.S)
    return pattern.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--probe", required=True, help="folder for the configure-only pass")
    parser.add_argument("--generator", help="CMake generator of the probe (default: CMake's)")
    args = parser.parse_args(argv)
    try:
        description = describe(args.source, args.probe, args.generator)
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 2
    checker = Checker(args.source, description, skip=[args.probe])
    problems = checker.check()
    for p in problems:
        print(p)
    if problems:
        print("Layering broken: %d problem(s)" % len(problems), file=sys.stderr)
        return 1
    print("Layering holds: %d files of %d targets" % (sum(1 for _ in checker.tree_files()), len(description.types)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
