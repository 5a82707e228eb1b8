// The in-memory avatar blob: model, description and character bytes
// verbatim, then the decoded textures as image part records.
#include <cstring>

#include "avatar/avatar_package.h"

namespace {

constexpr char kBlobMagic[8] = {'Z', 'O', 'A', 'V', 'F', 'M', 'E', 'M'};
constexpr uint32_t kBlobVersion = 1;
constexpr uint32_t kBlobMaxVersion = 255;
constexpr uint32_t kBlobHeaderSize = 16;
// Three block lengths and four part lengths.
constexpr uint32_t kBlobFixedSize = kBlobHeaderSize + 7 * 4;
constexpr uint32_t kRecordFixedSize = 15;

uint8_t* WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  return p + 4;
}

uint8_t* WriteBlock(uint8_t* p, const CMemoryBlock& block) {
  p = WriteU32(p, block.Size());
  if (block.Size() != 0) std::memcpy(p, block.ConstData(), block.Size());
  return p + block.Size();
}

// Reads a u32 length and that many bytes at pos, within end.
bool ReadBlock(const uint8_t* data, uint64_t end, uint64_t& pos, CMemoryBlockRef& view) {
  if (pos + 4 > end) return false;
  uint32_t length = LoadLe32(data + pos);
  pos += 4;
  if (pos + length > end) return false;
  view.Set(length != 0 ? data + pos : nullptr, length);
  pos += length;
  return true;
}

}  // namespace

uint64_t CAvatarPackage::BlobSize64() const {
  uint64_t size = kBlobFixedSize;
  size += m_modelView.Size();
  size += m_descriptionView.Size();
  size += m_characterView.Size();
  for (uint32_t i = kAvatarPartCount; i-- > 0;) size += PartSize(i);
  return size;
}

uint32_t CAvatarPackage::GetBlobSize() const {
  uint64_t size = BlobSize64();
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

PackageStatus CAvatarPackage::WriteBlob(CMemoryBlock* destination) const {
  if (destination == nullptr || destination->Data() == nullptr) return PackageStatus::BadArgument;
  uint64_t size = BlobSize64();
  if (size > UINT32_MAX || destination->Size() < size) return PackageStatus::BadArgument;
  uint8_t* p = destination->Data();
  std::memcpy(p, kBlobMagic, sizeof kBlobMagic);
  p = WriteU32(p + 8, kBlobVersion);
  p = WriteU32(p, static_cast<uint32_t>(size - kBlobHeaderSize));
  p = WriteBlock(p, m_modelView);
  p = WriteBlock(p, m_descriptionView);
  p = WriteBlock(p, m_characterView);
  for (uint32_t i = 0; i < kAvatarPartCount; ++i) {
    uint32_t partSize = PartSize(i);
    p = WriteU32(p, partSize);
    if (partSize != 0) WritePart(i, p);
    p += partSize;
  }
  return PackageStatus::Ok;
}

PackageStatus CAvatarPackage::ReadBlob(const CMemoryBlock* source) {
  if (source == nullptr || source->ConstData() == nullptr) return PackageStatus::BadArgument;
  Reset();
  const uint8_t* data = source->ConstData();
  if (source->Size() < kBlobHeaderSize) return PackageStatus::BadBlob;
  if (std::memcmp(data, kBlobMagic, sizeof kBlobMagic) != 0) return PackageStatus::BadBlob;
  if (LoadLe32(data + 8) > kBlobMaxVersion) return PackageStatus::BadBlob;
  const uint64_t end = kBlobHeaderSize + static_cast<uint64_t>(LoadLe32(data + 12));
  if (end > source->Size()) return PackageStatus::BadBlob;

  uint64_t pos = kBlobHeaderSize;
  if (!ReadBlock(data, end, pos, m_modelView) || !ReadBlock(data, end, pos, m_descriptionView) ||
      !ReadBlock(data, end, pos, m_characterView)) {
    return PackageStatus::BadBlob;
  }
  for (uint32_t i = 0; i < kAvatarPartCount; ++i) {
    CMemoryBlockRef record;
    if (!ReadBlock(data, end, pos, record)) return PackageStatus::BadBlob;
    if (record.Size() != 0 && !ReadPart(i, record.ConstData(), record.Size())) return PackageStatus::BadBlob;
  }
  // The writer fills the payload exactly; anything left over is not ours.
  return pos == end ? PackageStatus::Ok : PackageStatus::BadBlob;
}

uint32_t CAvatarImagePackage::PartSize(uint32_t index) const {
  if (index >= kAvatarPartCount) return 0;
  const AvatarImagePart& part = m_parts[index];
  if (part.image.Pixels() == nullptr || part.image.PlaneSize() == 0) return 0;
  return static_cast<uint32_t>(part.name.size()) + 1 + kRecordFixedSize + part.image.PlaneSize();
}

bool CAvatarImagePackage::WritePart(uint32_t index, uint8_t* destination) const {
  if (index >= kAvatarPartCount || destination == nullptr || PartSize(index) == 0) return false;
  const AvatarImagePart& part = m_parts[index];
  const uint32_t nameBytes = static_cast<uint32_t>(part.name.size()) + 1;
  uint8_t* p = destination;
  *p++ = static_cast<uint8_t>(nameBytes);
  std::memcpy(p, part.name.c_str(), nameBytes);
  p += nameBytes;
  *p++ = 1;          // one plane
  *p++ = PF_BGRA32;  // of 32-bit pixels
  p = WriteU32(p, part.image.Width());
  p = WriteU32(p, part.image.Height());
  p = WriteU32(p, part.image.PlaneSize());
  std::memcpy(p, part.image.Pixels(), part.image.PlaneSize());
  return true;
}

bool CAvatarImagePackage::ReadPart(uint32_t index, const uint8_t* record, uint32_t size) {
  if (index >= kAvatarPartCount || record == nullptr || size < 1) return false;
  const uint32_t nameBytes = record[0];
  if (static_cast<uint64_t>(nameBytes) + kRecordFixedSize > size) return false;
  // The name must end inside its own field.
  const void* nul = nameBytes != 0 ? std::memchr(record + 1, 0, nameBytes) : nullptr;
  if (nameBytes != 0 && nul == nullptr) return false;
  const uint8_t* p = record + 1 + nameBytes;
  if (p[0] != 1 || p[1] != PF_BGRA32) return false;
  const uint32_t width = LoadLe32(p + 2);
  const uint32_t height = LoadLe32(p + 6);
  const uint32_t pixelBytes = LoadLe32(p + 10);
  if (pixelBytes % 4 != 0 || static_cast<uint64_t>(width) * height != pixelBytes / 4) return false;
  if (static_cast<uint64_t>(nameBytes) + kRecordFixedSize + pixelBytes != size) return false;
  AvatarImagePart& part = m_parts[index];
  CMemoryBlockRef pixels(p + 14, pixelBytes);
  if (part.image.Attach(&pixels, width, height) < 0) return false;
  if (nameBytes != 0) {
    part.name.assign(reinterpret_cast<const char*>(record + 1));
  } else {
    part.name.clear();
  }
  return true;
}
