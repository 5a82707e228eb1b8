// The image library's memory (its pixel caches, strip and row buffers)
// through AcquireLargeMemory, so that decoding a large picture does not pay
// a page fault for every 4 KB of the buffers it fills.
#pragma once

// Installs the library's memory functions, plain and aligned; call before
// the library starts. Blocks it took elsewhere (before, or through a host's
// own use of the library) are still released as the heap's.
void RouteLibraryMemory();
