// Where the answers of the layers below become the status codes of the
// exported interface. The engine speaks those codes itself: it writes them
// into the host's parameter entries.
#pragma once

#include <cstdint>

#include "avatar/avatar.h"

int32_t PublicStatus(RendererStatus status);
// The package reader's numbers are results the interface passes on as they
// are (for avatar handles and key 2).
int32_t PublicStatus(PackageStatus status);
// A renderer answer that may carry the package reader's.
int32_t PublicStatus(RendererStatus status, PackageStatus package);
