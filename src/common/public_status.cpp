/*
 * Maps renderer and package-reader results to the exported interface's status codes. A renderer
 * BadPackage answer defers to the package reader's own number.
 */
#include "common/public_status.h"

#include "voxavatar.h"

int32_t PublicStatus(RendererStatus status) {
  switch (status) {
    case RendererStatus::Ok: return KO_OK;
    case RendererStatus::BadArgument: return KO_ERR_MISSING;
    case RendererStatus::NotReady: return KO_ERR_NOT_READY;
    case RendererStatus::BadValue: return KO_ERR_INVALID_VALUE;
    case RendererStatus::OutOfMemory: return KO_ERR_OUT_OF_MEMORY;
    case RendererStatus::NoFormat: return KO_ERR_NOT_SUPPORTED;
    // Failed, BadPackage and any value outside the listed cases fall through to the internal-error
    // code.
    case RendererStatus::Failed:
    case RendererStatus::BadPackage: break;
  }
  return KO_ERR_INTERNAL;
}

int32_t PublicStatus(PackageStatus status) { return static_cast<int32_t>(status); }

int32_t PublicStatus(RendererStatus status, PackageStatus package) {
  return status == RendererStatus::BadPackage ? PublicStatus(package) : PublicStatus(status);
}
