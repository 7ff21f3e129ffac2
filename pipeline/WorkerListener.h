#pragma once
// How a worker reports to its owner: the interface lives with the core's view of its workers.
#include "core/WorkerPool.h"
