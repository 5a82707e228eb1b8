// The real-time context's front door: what the exports may use. The
// exported context functions, apart from their C linkage, over the one kind
// of context there is (CAnimatorRT with its session loop).
#pragma once

#include "rt/context_exports.h"
