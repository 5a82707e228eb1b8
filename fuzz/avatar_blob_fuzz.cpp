// Fuzzes the blob reader; every blob it accepts must write back to a blob of
// the announced size that reads again.
#include <cstdlib>
#include <vector>

#include "avatar/avatar_assets.h"
#include "avatar/avatar_package.h"
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  CMemoryBlockRef input(data, static_cast<uint32_t>(size));
  CAvatarImagePackage package(FuzzDecode);
  if (package.ReadBlob(&input) != PackageStatus::Ok) return 0;
  CAvatarImageAssets assets(FuzzDecode);
  assets.LoadFrom(package);

  std::vector<uint8_t> blob(package.GetBlobSize());
  CMemoryBlockRef out(blob.data(), static_cast<uint32_t>(blob.size()));
  if (package.WriteBlob(&out) != PackageStatus::Ok) std::abort();
  CAvatarImagePackage back(FuzzDecode);
  if (back.ReadBlob(&out) != PackageStatus::Ok) std::abort();
  std::vector<uint8_t> again(back.GetBlobSize());
  if (again.size() != blob.size()) std::abort();
  return 0;
}
