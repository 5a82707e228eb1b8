// The avatar package a host hands over (a directory of named entries and
// their bytes) and the in-memory avatar blob the engine keeps instead.
// Every offset, size and name read from either is checked before use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/imaging.h"

class TiXmlDocument;
class TiXmlElement;

// Answers of the package and blob readers. A host sees these numbers as
// they are: they are the results the avatar handle's export passes on.
enum class PackageStatus : int32_t {
  Ok = 0,
  NoMemory = -12,
  BadArgument = -22,
  NullBlock = -1001,
  BadDirectory = -2401,
  BadModel = -2403,
  BadTexture = -2404,
  BadDescription = -2405,
  MissingCharacter = -2406,
  BadBlob = -2407,
};

constexpr uint32_t kPackageMaxEntries = 256;
constexpr uint32_t kPackageEntrySize = 136;
constexpr uint32_t kPackageEntryNameSize = 128;
constexpr uint32_t kModelHeaderSize = 276;
constexpr uint32_t kModelNameSize = 64;
constexpr uint32_t kAvatarPartCount = 4;
// Part names longer than this do not fit the blob record's length byte.
constexpr uint32_t kPartNameMax = 254;

struct PackageDirectory {
  const uint8_t* pData = nullptr;
  uint32_t dwSize = 0;
  const uint8_t* pEntries = nullptr;
  uint32_t dwCount = 0;
};

// Texture names from the model header, each pointing into the header and
// NUL-terminated within its field; null when the texture is not loaded.
struct ModelPartNames {
  const char* pBody = nullptr;
  const char* pHead = nullptr;
  const char* pThird = nullptr;
  const char* pFourth = nullptr;

  // Textures are loaded head first, then body, third and fourth.
  std::array<const char*, 4> InLoadOrder() const { return {pHead, pBody, pThird, pFourth}; }
};

inline constexpr char kPackageModelName[] = "model.faf";
inline constexpr char kPackageDescriptionName[] = "description.xml";
inline constexpr char kPackageDefaultCharacter[] = "character.ai";

class CXmlDocumentSource {
public:
  virtual ~CXmlDocumentSource() = default;
  virtual const TiXmlElement* GetRootElement() const = 0;
};

class CXmlDocumentHolder : public CXmlDocumentSource {
public:
  CXmlDocumentHolder();
  ~CXmlDocumentHolder() override;
  CXmlDocumentHolder(const CXmlDocumentHolder&) = delete;
  CXmlDocumentHolder& operator=(const CXmlDocumentHolder&) = delete;

  // True when the bytes parse into a document with a root element. Documents
  // nested deeper than kMaxDepth are refused before parsing, since the parser
  // recurses once per level.
  bool Parse(const CMemoryBlock* xml);
  void Clear();
  const TiXmlElement* GetRootElement() const override { return m_pRoot; }

  static constexpr uint32_t kMaxDepth = 256;

private:
  std::unique_ptr<TiXmlDocument> m_pDocument;
  const TiXmlElement* m_pRoot = nullptr;
};

// Whether the XML text nests elements deeper than maxDepth (tags counted
// outside comments, declarations, CDATA and quoted attribute values).
bool XmlNestsDeeperThan(const char* text, size_t length, uint32_t maxDepth);

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Case-insensitive ASCII comparison of two NUL-terminated texts.
bool EqualsIgnoreCase(const char* a, const char* b);

class CAvatarPackage {
public:
  CAvatarPackage() = default;
  virtual ~CAvatarPackage() = default;
  CAvatarPackage(const CAvatarPackage&) = delete;
  CAvatarPackage& operator=(const CAvatarPackage&) = delete;

  virtual uint32_t PartSize(uint32_t index) const = 0;
  virtual bool LoadPart(uint32_t index, const char* name, const CMemoryBlock& encoded) = 0;
  virtual bool ReadPart(uint32_t index, const uint8_t* record, uint32_t size) = 0;
  virtual bool WritePart(uint32_t index, uint8_t* destination) const = 0;
  virtual void ClearPart(uint32_t index) = 0;

  // Reads a host package; the package bytes must outlive this object.
  PackageStatus ReadPackage(const CMemoryBlock* package, const char* mode);

  // Blob size; 0 when the blob would not fit 32 bits.
  uint32_t GetBlobSize() const;
  PackageStatus WriteBlob(CMemoryBlock* destination) const;
  // Reads a blob; the blob's bytes must outlive this object.
  PackageStatus ReadBlob(const CMemoryBlock* source);

  // Directory, entry checks, "model.faf" and its header: the steps both
  // package readers share.
  static PackageStatus OpenPackage(const CMemoryBlock* package, PackageDirectory* directory, CMemoryBlockRef* model,
                                   ModelPartNames* names);
  static PackageStatus ReadDirectory(PackageDirectory* directory, const CMemoryBlock* package);
  // Every entry's name is NUL-terminated and its bytes lie within the
  // package, clear of the directory: Ok or BadModel.
  static PackageStatus CheckEntries(const PackageDirectory& directory);
  static CMemoryBlockRef FindEntry(const PackageDirectory& directory, const char* name);
  static bool ParseModelHeader(ModelPartNames* names, const CMemoryBlock& model);
  static const char* ChooseCharacterFile(const CXmlDocumentSource& description, const char* mode);

  const CMemoryBlockRef& ModelView() const { return m_modelView; }
  const CMemoryBlockRef& DescriptionView() const { return m_descriptionView; }
  const CMemoryBlockRef& CharacterView() const { return m_characterView; }

protected:
  uint64_t BlobSize64() const;
  // Empties the three views and the four part images.
  void Reset();

  CMemoryBlockRef m_modelView;
  CMemoryBlockRef m_descriptionView;
  CMemoryBlockRef m_characterView;
};

// Decodes texture bytes into 32-bit pixels, rows flipped; 0 or a negative
// code. Replaceable so tests can run without the picture codecs.
using TextureDecoder = int32_t (*)(CPlanarImage& image, const CMemoryBlock& encoded);
int32_t DecodeTexture(CPlanarImage& image, const CMemoryBlock& encoded);

struct AvatarImagePart {
  std::string name;
  CPlanarImage image;
};

class CAvatarImagePackage : public CAvatarPackage {
public:
  explicit CAvatarImagePackage(TextureDecoder decoder = DecodeTexture) : m_decoder(decoder) {}

  uint32_t PartSize(uint32_t index) const override;
  bool LoadPart(uint32_t index, const char* name, const CMemoryBlock& encoded) override;
  bool ReadPart(uint32_t index, const uint8_t* record, uint32_t size) override;
  bool WritePart(uint32_t index, uint8_t* destination) const override;
  void ClearPart(uint32_t index) override;

  const AvatarImagePart& Part(uint32_t index) const { return m_parts[index]; }

private:
  TextureDecoder m_decoder;
  AvatarImagePart m_parts[kAvatarPartCount];
};
