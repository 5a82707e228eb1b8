/*
 * Reads a host-supplied avatar package: a 32-bit little-endian entry count, a table of 136-byte
 * entries (a 128-byte name, then a 32-bit offset and a 32-bit size), and the bytes those entries
 * point to. ReadPackage drives the sequence. OpenPackage reads and bounds-checks the directory,
 * finds the model entry and takes texture names from its header. The optional description XML then
 * picks a character file by mode, and each named texture goes to the next part slot through the
 * virtual LoadPart. The three views kept on the object point into the package bytes, and XML is
 * scanned for nesting depth before tinyxml parses it.
 */
#include "avatar/avatar_package.h"

#include <tinyxml.h>

#include <cstring>
#include <string>

namespace {

// Only 'A' to 'Z' are folded; every other byte, including non-ASCII, is compared as it is.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first six bytes of a model header are compared with this text; its terminating NUL is
// not part of the check.
constexpr char kModelMagic[] = "ZO3DMF";
// Accepted header versions, inclusive at both ends, read as a signed little-endian value at header
// offset 8.
constexpr int32_t kModelVersionFirst = 0x201201;
constexpr int32_t kModelVersionLast = 0x201202;

// The name field at offset, or null when it has no NUL within its 64 bytes.
const char* HeaderName(const uint8_t* header, uint32_t offset) {
  const char* name = reinterpret_cast<const char*>(header + offset);
  // The last field read, at 212, ends at 212 + 64 = 276, which is kModelHeaderSize, so the
  // caller's size check keeps each scan inside the header.
  return std::memchr(name, 0, kModelNameSize) != nullptr ? name : nullptr;
}

// Skips from text[i] (just behind "<") past the construct's end marker;
// returns the index behind it or length when it never ends.
size_t SkipPast(const char* text, size_t length, size_t i, const char* marker) {
  size_t n = std::strlen(marker);
  // The bound i + n <= length keeps memcmp inside the text; a marker cut off by the end of the
  // text is not matched, so length is returned and the caller's loop ends.
  for (; i + n <= length; ++i) {
    if (std::memcmp(text + i, marker, n) == 0) return i + n;
  }
  return length;
}

}  // namespace

// Both arguments must be non-null. The NUL test follows the equality test, so true needs both
// texts to end together; "ab" against "abc" differs at '\0' versus 'c' and gives false.
bool EqualsIgnoreCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
    if (*a == '\0') return true;
  }
}

// Uses one forward scan instead of a parse: each opening tag not ending in "/>" adds one, each
// closing tag takes one away, and true is returned as soon as depth passes maxDepth. With maxDepth
// 2, "<a><b><c/></b></a>" peaks at 2 and gives false, while "<a><b><c>" reaches 3 and gives true.
bool XmlNestsDeeperThan(const char* text, size_t length, uint32_t maxDepth) {
  uint32_t depth = 0;
  size_t i = 0;
  while (i < length) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    ++i;
    // A "<" that is the last character of the text is ignored.
    if (i >= length) break;
    // Comments and CDATA are skipped whole, so a "<" inside them is not taken for a tag.
    if (std::strncmp(text + i, "!--", 3) == 0) {
      i = SkipPast(text, length, i + 3, "-->");
    } else if (std::strncmp(text + i, "![CDATA[", 8) == 0) {
      i = SkipPast(text, length, i + 8, "]]>");
    } else if (text[i] == '?' || text[i] == '!') {
      i = SkipPast(text, length, i, ">");
    } else if (text[i] == '/') {
      // A closing tag at depth zero leaves the unsigned counter at zero instead of wrapping it.
      if (depth > 0) --depth;
      i = SkipPast(text, length, i, ">");
    } else {
      // An opening tag: find its end outside quoted values; "/>" closes it.
      char quote = 0;
      char previous = 0;
      for (; i < length; ++i) {
        char c = text[i];
        if (quote != 0) {
          // Inside a quoted value only the matching quote ends it, so a ">" in an attribute value
          // does not end the tag.
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
        previous = c;
      }
      // previous is the last character before ">", so "<a/>" counts as self-closing; a tag left
      // open at the end of the text still counts as an opening.
      if (previous != '/' && ++depth > maxDepth) return true;
      ++i;
    }
  }
  return false;
}

CXmlDocumentHolder::CXmlDocumentHolder() = default;
CXmlDocumentHolder::~CXmlDocumentHolder() = default;

// The root points into the document, so both are emptied together and GetRootElement then yields
// null.
void CXmlDocumentHolder::Clear() {
  m_pRoot = nullptr;
  m_pDocument.reset();
}

bool CXmlDocumentHolder::Parse(const CMemoryBlock* xml) {
  // Clearing first means that a failure below leaves the holder empty, with no earlier document in
  // it.
  Clear();
  if (xml == nullptr || xml->ConstData() == nullptr || xml->Size() == 0) return false;
  // The parser needs a terminating NUL, which the host's bytes need not have.
  std::string text(reinterpret_cast<const char*>(xml->ConstData()), xml->Size());
  // The check runs before any parser object is created, so a document that is too deep costs no
  // parse.
  if (XmlNestsDeeperThan(text.data(), text.size(), kMaxDepth)) return false;
  m_pDocument = std::make_unique<TiXmlDocument>();
  m_pDocument->Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (m_pDocument->Error()) {
    Clear();
    return false;
  }
  m_pRoot = m_pDocument->FirstChildElement();
  // A document that parses but holds no element, for example only a comment, counts as a failure
  // and is cleared.
  if (m_pRoot == nullptr) Clear();
  return m_pRoot != nullptr;
}

// The directory is filled only on success and is left untouched on any failure.
PackageStatus CAvatarPackage::ReadDirectory(PackageDirectory* directory, const CMemoryBlock* package) {
  if (package == nullptr || package->ConstData() == nullptr) return PackageStatus::NullBlock;
  const uint8_t* data = package->ConstData();
  uint32_t size = package->Size();
  if (size < 4) return PackageStatus::BadDirectory;
  uint32_t count = LoadLe32(data);
  if (count > kPackageMaxEntries) return PackageStatus::BadDirectory;
  // The count is widened before multiplying. Two entries need 4 + 2 * 136 = 276 bytes, and the
  // 256-entry maximum needs 34820.
  if (4 + static_cast<uint64_t>(count) * kPackageEntrySize > size) return PackageStatus::BadDirectory;
  directory->pData = data;
  directory->dwSize = size;
  directory->pEntries = data + 4;
  directory->dwCount = count;
  return PackageStatus::Ok;
}

PackageStatus CAvatarPackage::CheckEntries(const PackageDirectory& directory) {
  const uint64_t directoryEnd = 4 + static_cast<uint64_t>(directory.dwCount) * kPackageEntrySize;
  for (uint32_t k = 0; k < directory.dwCount; ++k) {
    const uint8_t* entry = directory.pEntries + static_cast<size_t>(k) * kPackageEntrySize;
    // The name must end within its 128 bytes, so later text comparisons on it stay inside the
    // entry.
    if (std::memchr(entry, 0, kPackageEntryNameSize) == nullptr) return PackageStatus::BadModel;
    uint64_t offset = LoadLe32(entry + kPackageEntryNameSize);
    uint64_t size = LoadLe32(entry + kPackageEntryNameSize + 4);
    if (size == 0) continue;  // an empty entry counts as absent
    // The 64-bit sum cannot wrap. With 3 entries the table ends at 4 + 3 * 136 = 412, so a
    // non-empty entry at offset 400 is refused for overlapping it; zero-size entries are skipped
    // whatever their offset.
    if (offset + size > directory.dwSize || offset < directoryEnd) return PackageStatus::BadModel;
  }
  return PackageStatus::Ok;
}

// Returns the first case-insensitive name match as a view into the package bytes; an empty view
// means no match, a zero-size entry or an out-of-range one.
CMemoryBlockRef CAvatarPackage::FindEntry(const PackageDirectory& directory, const char* name) {
  if (name == nullptr || directory.pEntries == nullptr) return {};
  for (uint32_t k = 0; k < directory.dwCount; ++k) {
    const uint8_t* entry = directory.pEntries + static_cast<size_t>(k) * kPackageEntrySize;
    const char* entryName = reinterpret_cast<const char*>(entry);
    if (std::memchr(entryName, 0, kPackageEntryNameSize) == nullptr) continue;
    if (!EqualsIgnoreCase(entryName, name)) continue;
    uint64_t offset = LoadLe32(entry + kPackageEntryNameSize);
    uint64_t size = LoadLe32(entry + kPackageEntryNameSize + 4);
    // A first match lying outside the package ends the search empty; later entries of the same
    // name are not tried.
    if (offset + size > directory.dwSize) return {};
    return CMemoryBlockRef(directory.pData + offset, static_cast<uint32_t>(size));
  }
  return {};
}

bool CAvatarPackage::ParseModelHeader(ModelPartNames* names, const CMemoryBlock& model) {
  const uint8_t* header = model.ConstData();
  if (header == nullptr || model.Size() < kModelHeaderSize) return false;
  if (std::memcmp(header, kModelMagic, 6) != 0) return false;
  int32_t version = static_cast<int32_t>(LoadLe32(header + 8));
  if (version < kModelVersionFirst || version > kModelVersionLast) return false;
  const char* body = HeaderName(header, 20);
  const char* head = HeaderName(header, 84);
  const char* third = HeaderName(header, 148);
  const char* fourth = HeaderName(header, 212);
  if (body == nullptr || head == nullptr || third == nullptr || fourth == nullptr) return false;
  names->pHead = head;
  // Names equal to the head name are dropped so that one texture is not loaded twice. The fourth
  // name is also dropped when it repeats the third; body and third are never compared with each
  // other.
  names->pBody = EqualsIgnoreCase(body, head) ? nullptr : body;
  names->pThird = EqualsIgnoreCase(third, head) ? nullptr : third;
  names->pFourth = (EqualsIgnoreCase(fourth, head) || EqualsIgnoreCase(fourth, third)) ? nullptr : fourth;
  return true;
}

const char* CAvatarPackage::ChooseCharacterFile(const CXmlDocumentSource& description, const char* mode) {
  const TiXmlElement* root = description.GetRootElement();
  if (root == nullptr) return nullptr;
  const TiXmlElement* characters = root->FirstChildElement("characters");
  if (characters == nullptr) return nullptr;
  const char* fallback = nullptr;
  for (const TiXmlElement* character = characters->FirstChildElement("character"); character != nullptr;
       character = character->NextSiblingElement("character")) {
    const char* type = character->Attribute("type");
    if (type != nullptr && mode != nullptr && EqualsIgnoreCase(type, mode)) {
      const char* file = character->Attribute("file");
      if (file != nullptr) return file;
    }
    if (type == nullptr || EqualsIgnoreCase(type, "default")) fallback = character->Attribute("file");
  }
  return fallback;
}

PackageStatus CAvatarPackage::OpenPackage(const CMemoryBlock* package, PackageDirectory* directory, CMemoryBlockRef* model,
                                    ModelPartNames* names) {
  if (package == nullptr || package->ConstData() == nullptr || package->Size() == 0) return PackageStatus::BadArgument;
  PackageStatus result = ReadDirectory(directory, package);
  if (result != PackageStatus::Ok) return result;
  result = CheckEntries(*directory);
  if (result != PackageStatus::Ok) return result;
  *model = FindEntry(*directory, kPackageModelName);
  // A missing model entry and an empty one both give BadModel.
  if (model->Size() == 0) return PackageStatus::BadModel;
  return ParseModelHeader(names, *model) ? PackageStatus::Ok : PackageStatus::BadModel;
}

void CAvatarPackage::Reset() {
  m_modelView.Set(nullptr, 0);
  m_descriptionView.Set(nullptr, 0);
  m_characterView.Set(nullptr, 0);
  for (uint32_t i = 0; i < kAvatarPartCount; ++i) ClearPart(i);
}

PackageStatus CAvatarPackage::ReadPackage(const CMemoryBlock* package, const char* mode) {
  // A second read must not keep parts of the first.
  Reset();
  PackageDirectory directory;
  ModelPartNames names;
  PackageStatus result = OpenPackage(package, &directory, &m_modelView, &names);
  if (result != PackageStatus::Ok) return result;

  // Used when there is no description, when mode is null or when no character matches.
  std::string characterFile = kPackageDefaultCharacter;
  m_descriptionView = FindEntry(directory, kPackageDescriptionName);
  if (m_descriptionView.Size() != 0) {
    CXmlDocumentHolder holder;
    // A description that is present but does not parse fails the whole read, even when mode is
    // null.
    if (!holder.Parse(&m_descriptionView)) return PackageStatus::BadDescription;
    if (mode != nullptr) {
      const char* chosen = ChooseCharacterFile(holder, mode);
      // chosen points into holder's document, which is destroyed at the end of this block, so it
      // is copied into the string here.
      if (chosen != nullptr) characterFile = chosen;
    }
  }
  m_characterView = FindEntry(directory, characterFile.c_str());
  if (m_characterView.Size() == 0) return PackageStatus::MissingCharacter;

  // The head texture is always part 0; the others follow without gaps.
  uint32_t index = 0;
  for (const char* name : names.InLoadOrder()) {
    if (name == nullptr) continue;
    // A missing texture gives an empty view, which LoadPart rejects, and the read ends as BadModel
    // with the earlier parts still loaded. If body repeats head, head is part 0 and third becomes
    // part 1.
    if (!LoadPart(index, name, FindEntry(directory, name))) return PackageStatus::BadModel;
    ++index;
  }
  return PackageStatus::Ok;
}

int32_t DecodeTexture(CPlanarImage& image, const CMemoryBlock& encoded) {
  return image.Decode(&encoded, PF_BGRA32, 0, 0, true);
}

bool CAvatarImagePackage::LoadPart(uint32_t index, const char* name, const CMemoryBlock& encoded) {
  if (index >= kAvatarPartCount || encoded.ConstData() == nullptr || encoded.Size() == 0) return false;
  AvatarImagePart& part = m_parts[index];
  part.name.assign(name != nullptr ? name : "");
  // A 300-character name keeps its first 254 characters.
  if (part.name.size() > kPartNameMax) part.name.resize(kPartNameMax);
  part.image.Clear();
  // With no decoder set, every part fails; the second Clear keeps a partly decoded image out of
  // the slot.
  if (m_decoder == nullptr || m_decoder(part.image, encoded) != 0) {
    part.image.Clear();
    return false;
  }
  return true;
}

void CAvatarImagePackage::ClearPart(uint32_t index) {
  if (index < kAvatarPartCount) m_parts[index].image.Clear();
}
