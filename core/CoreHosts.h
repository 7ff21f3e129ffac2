#pragma once
// What the parts the core hosts reach of it: the watch folder's host and the input-file
// integrity watch's job source, each through the interface its part declares, so that the
// parts themselves never include the core.
#include "core/watch/IntegrityCheck.h"
#include "core/watch/WatchFolder.h"

#include <memory>

class Core;

/** Imports through Core::importFiles (both flags true), runs through Core::startProcessing
    (false), the output folders from the folder settings. */
std::unique_ptr<WatchFolder::Host> makeWatchFolderHost (Core& core);

/** The core's run flags, job list, holds and type-4 notifier. */
std::unique_ptr<IntegrityCheck::JobSource> makeIntegrityJobSource (Core& core);
