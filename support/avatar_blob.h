// The in-memory avatar blob the engine loads, made from a package the way
// the library's avatar handles are made.
#pragma once

#include <cstdint>
#include <vector>

#include "avatar/avatar_package.h"
#include "imaging/memory_block.h"

inline PackageStatus MakeAvatarBlob(const std::vector<uint8_t>& package, std::vector<uint8_t>* blob) {
  CAvatarImagePackage reader;
  CMemoryBlockRef bytes(package.data(), static_cast<uint32_t>(package.size()));
  PackageStatus result = reader.ReadPackage(&bytes, "realtime");
  if (result != PackageStatus::Ok) return result;
  blob->assign(reader.GetBlobSize(), 0);
  if (blob->empty()) return PackageStatus::NoMemory;
  CMemoryBlockRef destination(blob->data(), static_cast<uint32_t>(blob->size()));
  return reader.WriteBlob(&destination);
}
