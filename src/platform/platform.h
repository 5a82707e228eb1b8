// Front door of the platform layer: the OS services the engine uses, in one
// place, so no other folder includes OS headers.
#pragma once

#include "platform/affinity.h"
#include "platform/clock.h"
#include "platform/cpu_dispatch.h"
#include "platform/cpu_probe.h"
#include "platform/event.h"
#include "platform/large_memory.h"
#include "platform/lock.h"
#include "platform/logger.h"
#include "platform/thread.h"
