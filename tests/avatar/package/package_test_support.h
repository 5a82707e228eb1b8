// Helpers of the package, blob and assets tests: the generated test
// avatars, a stand-in texture decoder and a package editor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "avatar/avatar_package.h"

namespace {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadTestAvatar(const std::string& name) {
  std::ifstream in(std::string(VOX_BINARY_DIR) + "/test-avatars/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing generated test avatar " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Stands in for the picture codecs: accepts PNG bytes and yields a picture of
// the PNG's size whose pixels follow from the bytes; refuses anything else.
inline int32_t FakeDecode(CPlanarImage& image, const CMemoryBlock& encoded) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const uint8_t* p = encoded.ConstData();
  if (p == nullptr || encoded.Size() < 24 || std::memcmp(p, kSignature, 8) != 0) return -2301;
  uint32_t width = BigEndian32(p + 16);
  uint32_t height = BigEndian32(p + 20);
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return -2301;
  int32_t result = image.Create(width, height);
  if (result != 0) return result;
  uint8_t* pixels = image.MutablePixels();
  for (uint32_t i = 0; i < image.PlaneSize(); ++i) pixels[i] = static_cast<uint8_t>(p[i % encoded.Size()] + i);
  return 0;
}

inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A package as a list of named entries, rebuilt back to back.
struct PackageEntries {
  std::vector<std::pair<std::string, Bytes>> list;

  static PackageEntries Parse(const Bytes& package) {
    PackageEntries out;
    uint32_t count = LoadLe32(package.data());
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* e = package.data() + 4 + k * kPackageEntrySize;
      uint32_t offset = LoadLe32(e + 128);
      uint32_t size = LoadLe32(e + 132);
      out.list.emplace_back(reinterpret_cast<const char*>(e), Bytes(package.begin() + offset, package.begin() + offset + size));
    }
    return out;
  }

  Bytes* Find(const std::string& name) {
    for (auto& [n, b] : list)
      if (n == name) return &b;
    return nullptr;
  }
  void Remove(const std::string& name) {
    std::erase_if(list, [&](const auto& e) { return e.first == name; });
  }
  void Add(const std::string& name, Bytes bytes) { list.emplace_back(name, std::move(bytes)); }
  void Add(const std::string& name, const std::string& text) { Add(name, Bytes(text.begin(), text.end())); }

  Bytes Build() const {
    Bytes out(4 + list.size() * kPackageEntrySize, 0);
    PutLe32(out, 0, static_cast<uint32_t>(list.size()));
    for (size_t k = 0; k < list.size(); ++k) {
      size_t at = 4 + k * kPackageEntrySize;
      std::memcpy(out.data() + at, list[k].first.c_str(), std::min<size_t>(list[k].first.size(), 127));
      PutLe32(out, at + 128, static_cast<uint32_t>(out.size()));
      PutLe32(out, at + 132, static_cast<uint32_t>(list[k].second.size()));
      out.insert(out.end(), list[k].second.begin(), list[k].second.end());
    }
    return out;
  }
};

// Offset of the first entry of that exact name.
inline uint32_t EntryOffset(const Bytes& package, const std::string& name) {
  uint32_t count = LoadLe32(package.data());
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* e = package.data() + 4 + k * kPackageEntrySize;
    if (name == reinterpret_cast<const char*>(e)) return LoadLe32(e + 128);
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

inline PackageStatus ReadWithFake(const Bytes& package, const char* mode, CAvatarImagePackage* into = nullptr) {
  CAvatarImagePackage local(FakeDecode);
  CAvatarImagePackage& target = into != nullptr ? *into : local;
  CMemoryBlockRef block(package.data(), static_cast<uint32_t>(package.size()));
  return target.ReadPackage(&block, mode);
}

inline std::string ViewText(const CMemoryBlock& view) {
  return std::string(reinterpret_cast<const char*>(view.ConstData()), view.Size());
}

}  // namespace
