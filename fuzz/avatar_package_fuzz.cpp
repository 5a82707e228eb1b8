// Fuzzes the package reader; every package it accepts must survive the trip
// through the blob unchanged.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avatar/avatar_assets.h"
#include "avatar/avatar_package.h"
#include "fuzz_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Sizes are compared first, and memcmp runs only when both blocks hold bytes, so two empty blocks
// count as equal without their data pointers being touched.
bool SameBlock(const CMemoryBlock& a, const CMemoryBlock& b) {
  return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.ConstData(), b.ConstData(), a.Size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  CMemoryBlockRef input(data, static_cast<uint32_t>(size));
  CAvatarImagePackage package(FuzzDecode);
  const PackageStatus result = package.ReadPackage(&input, "realtime");
  {
    // The assets loader reads the same input directly, whether or not the package reader accepted
    // it; the block scope destroys it before the round trip.
    CAvatarImageAssets direct(FuzzDecode);
    direct.LoadPackage(&input);
  }
  if (result != PackageStatus::Ok) return 0;

  // An accepted package must announce a non-empty blob, which is written into a buffer of exactly
  // that size.
  std::vector<uint8_t> blob(package.GetBlobSize());
  Check(!blob.empty());
  CMemoryBlockRef out(blob.data(), static_cast<uint32_t>(blob.size()));
  Check(package.WriteBlob(&out) == PackageStatus::Ok);
  CAvatarImagePackage back(FuzzDecode);
  Check(back.ReadBlob(&out) == PackageStatus::Ok);
  Check(SameBlock(package.ModelView(), back.ModelView()));
  Check(SameBlock(package.DescriptionView(), back.DescriptionView()));
  Check(SameBlock(package.CharacterView(), back.CharacterView()));
  // Every part must come back with the same name and the same image plane bytes.
  for (uint32_t i = 0; i < kAvatarPartCount; ++i) {
    Check(package.Part(i).name == back.Part(i).name);
    Check(SameBlock(package.Part(i).image.Plane().view, back.Part(i).image.Plane().view));
  }
  CAvatarImageAssets assets(FuzzDecode);
  Check(assets.LoadFrom(back) == PackageStatus::Ok);
  return 0;
}
