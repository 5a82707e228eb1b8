// What the avatar runtime loads an avatar from: model and script views, the
// parsed description and up to four named textures.
#pragma once

#include <cstdint>
#include <string>

#include "avatar/avatar_package.h"
#include "imaging/imaging.h"

// Makes dst a copy of src: attached pixels are shared (the source's bytes
// must outlive dst), owned pixels are copied.
void AssignPlanarImage(CPlanarImage& dst, const CPlanarImage& src);

class CAvatarAssets {
public:
  CAvatarAssets() = default;
  virtual ~CAvatarAssets() = default;
  CAvatarAssets(const CAvatarAssets&) = delete;
  CAvatarAssets& operator=(const CAvatarAssets&) = delete;

  virtual uint32_t SetPart(uint32_t index, const char* name, const CMemoryBlock& encoded) = 0;
  virtual void ClearParts() = 0;

  void Clear();
  // Takes the package's views (they keep pointing into the package's bytes)
  // and parses its description: Ok or BadDescription.
  PackageStatus LoadFrom(const CAvatarPackage& package);
  // Reads a host package directly into copies of its bytes, without a blob.
  PackageStatus LoadPackage(const CMemoryBlock* package);
  // Reads size bytes of a host package from the stream, in as many reads as
  // it takes, and loads what came as LoadPackage does; the bytes are freed
  // before it returns. -22 for a null stream or size 0, -12 when the bytes
  // cannot be held (above kMaxStreamPackageBytes too), a failed read's own
  // negative result, else LoadPackage's. A stream that ends early loads the
  // bytes it gave, which the package checks then judge.
  int32_t LoadPackageFromStream(CStream* stream, uint32_t size);
  // Far beyond any avatar (a model, a script and four textures): a count
  // above it is refused before anything is allocated, as picture streams
  // refuse theirs.
  static constexpr uint32_t kMaxStreamPackageBytes = 1u << 30;

  const CMemoryBlockRef& ModelView() const { return m_modelView; }
  const CMemoryBlockRef& ScriptView() const { return m_scriptView; }
  const CXmlDocumentSource& Description() const { return m_description; }
  uint32_t PartCount() const { return m_partCount; }
  void SetCharacterMode(const char* mode) { m_characterMode.assign(mode != nullptr ? mode : ""); }

protected:
  CMemoryBlockRef m_modelView;
  CMemoryBlockRef m_scriptView;
  COwnedMemoryBlock m_modelCopy;
  COwnedMemoryBlock m_scriptCopy;
  CXmlDocumentHolder m_description;
  uint32_t m_partCount = 0;
  std::string m_characterMode;
};

class CAvatarImageAssets : public CAvatarAssets {
public:
  explicit CAvatarImageAssets(TextureDecoder decoder = DecodeTexture) : m_decoder(decoder) {}

  PackageStatus LoadFrom(const CAvatarImagePackage& package);
  const char* GetPartName(uint32_t index) const;
  const CPlanarImage* PartImage(uint32_t index) const;
  uint32_t SetPart(uint32_t index, const char* name, const CMemoryBlock& encoded) override;
  void ClearParts() override;

private:
  TextureDecoder m_decoder;
  AvatarImagePart m_parts[kAvatarPartCount];
};
