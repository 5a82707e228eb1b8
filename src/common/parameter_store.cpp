/*
 * Checks and stores one context's host parameters, reads them back, and records in dirty group
 * words which settings changed. Most numeric keys and the sub-keys of the two nested sample-format
 * lists go through one rule table. Each rule pairs a key with its check, the CAnimatorParams field
 * it fills and the group bit it marks. Pointer keys, handles, the background colour, size indexes,
 * the file name, queued animations and keys 33 to 35 each have their own path. Set and Get write
 * each entry's result, and the SetResult overloads let later steps replace the result of entries
 * that were accepted.
 */
#include "common/parameter_store.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>

#include "common/handle_registry.h"
#include "common/param_keys.h"
#include "imaging/imaging.h"
#include "platform/platform.h"
#include "speech/speech.h"

using namespace paramgroup;

// Values travel in the pointer-sized value field, and only its low 32 bits carry the number.
uint32_t ParamU32(const koParameter& entry) { return static_cast<uint32_t>(entry.value); }
// Goes through uint32_t first, so the low 32 bits are read as signed; for example, 0xFFFFFFFF
// reads as -1.
int32_t ParamI32(const koParameter& entry) { return static_cast<int32_t>(static_cast<uint32_t>(entry.value)); }
float ParamF32(const koParameter& entry) {
  // Floats arrive as their bit pattern in the low 32 bits; memcpy reinterprets those bits without
  // breaking aliasing rules.
  uint32_t bits = ParamU32(entry);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
// Widening from uint32_t leaves the upper bits of a 64-bit value at zero.
void PutParamU32(koParameter& entry, uint32_t value) { entry.value = static_cast<uintptr_t>(value); }
void PutParamF32(koParameter& entry, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  PutParamU32(entry, bits);
}
void PutParamPointer(koParameter& entry, const void* pointer) { entry.value = reinterpret_cast<uintptr_t>(pointer); }
// An empty list may have a null array, but a list with entries must have one.
bool IsUsableList(const koParameters* list) { return list != nullptr && (list->count == 0 || list->list != nullptr); }

// Both sides must match one of the table's first three entries exactly; any other size reads back
// as 3.
int32_t SizeTableIndex(uint32_t width, uint32_t height) {
  for (int32_t i = 0; i < 3; ++i)
    if (kSizeTable[i].width == width && kSizeTable[i].height == height) return i;
  return 3;
}

namespace {

// How a numeric key's new value is checked.
enum class Check {
  None,
  Range,       // low..high as i32, else -10304
  ZeroOrRange, // 0 or low..high, else -10304
  NonZero,     // 0 gives -10304
  Side,        // 0 gives -10302, above the side limit -10304
  Fps,         // 1.0 to 125.0, else -10304
  Bits,        // 8, 16 or 32, else -10304
  Only16,      // 16, else -10304
  Flag,        // any value, stored as 0 or 1
  // Speech-level mode (not 0), or phoneme mode (0) when the built-in
  // acoustic model is usable, else -10307.
  LipSyncModeKey,
};

using Field = std::variant<uint32_t CAnimatorParams::*, int32_t CAnimatorParams::*, uint8_t CAnimatorParams::*,
                           float CAnimatorParams::*, LipSyncMode CAnimatorParams::*>;

// One row of the rule table. low and high only matter for the Range and ZeroOrRange checks.
struct NumericRule {
  uint32_t key;  // a key, or a nested sub-key (see Nested)
  Check check;
  int32_t low;
  int32_t high;
  uint32_t ParamGroup::*word;  // null: the key marks no bit
  uint32_t bit;
  const char* log;              // applied to the stored value
  Field field;
};

using P = CAnimatorParams;
using G = ParamGroup;

// Plain numeric keys. Sub-keys of the nested lists are 100 x key + sub-key,
// which no plain key reaches.
constexpr uint32_t Plain(ParamKey key) { return KeyNumber(key); }
// For example, the input list's Flag sub-key (2) under key 8 becomes 802. FindKeyRule treats every
// number from 800 up as not being a plain key, which keeps the two spaces apart.
constexpr uint32_t Nested(InputSampleKey sub) {
  return 100 * KeyNumber(ParamKey::InputSampleFormat) + static_cast<uint32_t>(sub);
}
constexpr uint32_t Nested(OutputSampleKey sub) {
  return 100 * KeyNumber(ParamKey::OutputSampleFormat) + static_cast<uint32_t>(sub);
}
using K = ParamKey;

// Searched linearly by FindRule. The nested output Bits row marks no group bit, so setting it
// changes no dirty word. The file-type row marks the file-name bit as well, and SetFileKey marks
// both bits in the same way.
const NumericRule kNumericRules[] = {
    {Plain(K::InputAudioFormat), Check::ZeroOrRange, 2, 9, &G::InputAudio, kInFormat, "[%d]\n", &P::inputFormatId},
    {Plain(K::InputChannels), Check::None, 0, 0, &G::InputAudio, kInChannels, "[%u]\n", &P::inputChannels},
    {Plain(K::InputRate), Check::None, 0, 0, &G::InputAudio, kInRate, "[%u]\n", &P::inputRate},
    {Nested(InputSampleKey::Bits), Check::Bits, 0, 0, &G::InputAudio, kInBits, "[%u]\n", &P::inputBits},
    {Nested(InputSampleKey::Flag), Check::Flag, 0, 0, &G::InputAudio, kInFlag, "[%d]\n", &P::inputFlag},
    {Plain(K::CameraKind), Check::Range, 0, 6, &G::InputVideo, kCamKind, "[%d]\n", &P::cameraKind},
    {Plain(K::CameraWidth), Check::Side, 0, 0, &G::InputVideo, kCamSize, "[%u]\n", &P::cameraWidth},
    {Plain(K::CameraHeight), Check::Side, 0, 0, &G::InputVideo, kCamSize, "[%u]\n", &P::cameraHeight},
    {Plain(K::CameraFps), Check::Fps, 0, 0, &G::InputVideo, kCamFps, "[%f]\n", &P::cameraFps},
    {Plain(K::CameraSetting), Check::NonZero, 0, 0, &G::InputVideo, kCamSetting, "[%i]\n", &P::cameraSetting},
    {Plain(K::OutputAudioFormat), Check::ZeroOrRange, 2, 8, &G::OutputAudio, kOutFormat, "[%d]\n",
     &P::outputFormatId},
    {Plain(K::OutputBitRate), Check::None, 0, 0, &G::OutputAudio, kOutBitRate, "[%i]\n", &P::outputBitRate},
    {Plain(K::OutputChannels), Check::None, 0, 0, &G::OutputAudio, kOutChannels, "[%i]\n", &P::outputChannels},
    {Plain(K::OutputRate), Check::None, 0, 0, &G::OutputAudio, kOutRate, "[%i]\n", &P::outputRate},
    {Nested(OutputSampleKey::Bits), Check::Only16, 0, 0, nullptr, 0, "[%u]\n", &P::outputBits},
    {Nested(OutputSampleKey::Flag), Check::Flag, 0, 0, &G::OutputAudio, kOutFlag, "[%d]\n", &P::outputFlag},
    {Nested(OutputSampleKey::Setting), Check::Range, 0, 1, &G::OutputAudio, kOutSetting, "[%u]\n",
     &P::outputSetting},
    {Plain(K::OutputVideoFormat), Check::Range, 0, 6, &G::OutputVideo, kVidFormat, "[%i]\n", &P::videoFormat},
    {Plain(K::OutputWidth), Check::Side, 0, 0, &G::OutputVideo, kVidSize, "[%u]\n", &P::videoWidth},
    {Plain(K::OutputHeight), Check::Side, 0, 0, &G::OutputVideo, kVidSize, "[%u]\n", &P::videoHeight},
    {Plain(K::EncoderBitRate), Check::None, 0, 0, &G::OutputVideo, kVidEncoderBitRate, "[%u]\n",
     &P::encoderBitRate},
    {Plain(K::EncoderMaxFrameRate), Check::NonZero, 0, 0, &G::OutputVideo, kVidEncoderMaxFrameRate, "[%i]\n",
     &P::encoderMaxFrameRate},
    {Plain(K::EncoderKeyInterval), Check::NonZero, 0, 0, &G::OutputVideo, kVidEncoderKeyInterval, "[%i]\n",
     &P::encoderKeyInterval},
    {Plain(K::EncoderPasses), Check::None, 0, 0, &G::OutputVideo, kVidEncoderPasses, "[%i]\n", &P::encoderPasses},
    {Plain(K::OutputFps), Check::Fps, 0, 0, &G::OutputVideo, kVidFps, "[%f]\n", &P::videoFps},
    {Plain(K::RenderQuality), Check::Range, 0, 3, &G::OutputVideo, kVidQuality, "[%d]\n", &P::quality},
    {Plain(K::CameraPictureFlags), Check::Range, 0, 3, &G::OutputVideo, kVidCameraFlags, "[%d]\n",
     &P::cameraPictureFlags},
    {Plain(K::OutputFileType), Check::Range, 0, 2, &G::OutputVideo, kVidFileName | kVidFileType, "[%d]\n",
     &P::fileType},
    {Plain(K::TrackerMode), Check::Range, 0, 1, &G::InputVideo, kCamTrackerMode, "[%d]\n", &P::trackerMode},
    {Plain(K::SpeechLevelMode), Check::LipSyncModeKey, 0, 0, &G::Scene, kSceneMode, "[%08X]\n",
     &P::lipSyncMode},
};

// Returns the first row whose key matches.
const NumericRule* FindRule(uint32_t key) {
  for (const NumericRule& rule : kNumericRules)
    if (rule.key == key) return &rule;
  return nullptr;
}

// The rule of a plain key; a number in the sub-key range is no key.
const NumericRule* FindKeyRule(uint32_t key) { return key < Nested(InputSampleKey::Bits) ? FindRule(key) : nullptr; }

// The rule of a sub-key of a nested list; null for a sub-key the list does
// not have.
const NumericRule* FindSubKeyRule(InputSampleKey sub) {
  // Only the named sub-keys reach FindRule; any other number cast into the enum falls through to
  // null and is refused by the caller.
  switch (sub) {
    case InputSampleKey::Bits:
    case InputSampleKey::Flag:
      return FindRule(Nested(sub));
  }
  return nullptr;
}
const NumericRule* FindSubKeyRule(OutputSampleKey sub) {
  switch (sub) {
    case OutputSampleKey::Bits:
    case OutputSampleKey::Flag:
    case OutputSampleKey::Setting:
      return FindRule(Nested(sub));
  }
  return nullptr;
}

// The check's refusal, or 0.
int32_t CheckValue(const NumericRule& rule, const koParameter& entry) {
  // Most checks compare the value as signed 32-bit, so a large unsigned value reads as negative
  // and fails a range.
  const int32_t value = ParamI32(entry);
  switch (rule.check) {
    case Check::None:
    case Check::Flag:
      return 0;
    case Check::Range:
      return value >= rule.low && value <= rule.high ? 0 : KO_ERR_INVALID_VALUE;
    case Check::ZeroOrRange:
      return value == 0 || (value >= rule.low && value <= rule.high) ? 0 : KO_ERR_INVALID_VALUE;
    case Check::NonZero:
      return value != 0 ? 0 : KO_ERR_INVALID_VALUE;
    case Check::Side:
      // Side reads the value unsigned. 0 counts as missing, and anything from 1 up to
      // kMaxPictureSide is accepted.
      if (ParamU32(entry) == 0) return KO_ERR_MISSING;
      return ParamU32(entry) <= kMaxPictureSide ? 0 : KO_ERR_INVALID_VALUE;
    case Check::Fps: {
      const float fps = ParamF32(entry);
      return fps >= 1.0f && fps <= 125.0f ? 0 : KO_ERR_INVALID_VALUE;  // NaN fails both
    }
    case Check::Bits:
      return value == 8 || value == 16 || value == 32 ? 0 : KO_ERR_INVALID_VALUE;
    case Check::Only16:
      return value == 16 ? 0 : KO_ERR_INVALID_VALUE;
    case Check::LipSyncModeKey:
      // Phoneme mode (0) depends on the built-in model; any other value passes here and is mapped
      // when it is stored.
      return value != 0 || HasUsableBuiltInAcousticModel() ? 0 : KO_ERR_NOT_SUPPORTED;
  }
  // Reached only for a check value outside the enum.
  return KO_ERR_INVALID_VALUE;
}

// Writes the 32-bit value in the field's own type. Floats take the bit pattern, the lip-sync mode
// goes through LipSyncModeOfKey, and integers are narrowed; for example, 0x1FF stored into a
// uint8_t field becomes 0xFF.
void StoreField(CAnimatorParams& params, const Field& field, uint32_t bits) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(params.*member)>;
        if constexpr (std::is_same_v<T, float>) {
          std::memcpy(&(params.*member), &bits, sizeof(float));
        } else if constexpr (std::is_same_v<T, LipSyncMode>) {
          params.*member = LipSyncModeOfKey(bits);
        } else {
          params.*member = static_cast<T>(bits);
        }
      },
      field);
}

// The inverse of StoreField. A read-back returns what the field holds after narrowing or mode
// mapping, which can differ from what the host sent.
uint32_t LoadField(const CAnimatorParams& params, const Field& field) {
  return std::visit(
      [&](auto member) -> uint32_t {
        using T = std::remove_cv_t<std::remove_reference_t<decltype(params.*member)>>;
        if constexpr (std::is_same_v<T, float>) {
          uint32_t bits;
          std::memcpy(&bits, &(params.*member), sizeof(bits));
          return bits;
        } else if constexpr (std::is_same_v<T, LipSyncMode>) {
          return KeyValueOfLipSyncMode(params.*member);
        } else {
          return static_cast<uint32_t>(params.*member);
        }
      },
      field);
}

void LogStored(const NumericRule& rule, const CAnimatorParams& params) {
  const uint32_t bits = LoadField(params, rule.field);
  // Float fields are logged as double, which matches how varargs promote a float; the other fields
  // pass their 32-bit value.
  if (std::holds_alternative<float CAnimatorParams::*>(rule.field)) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    VOX_LOG(kLogProgress, rule.log, static_cast<double>(value));
  } else {
    VOX_LOG(kLogProgress, rule.log, bits);
  }
}

// Runs one numeric rule: check, store, mark, log. The entry's result is set.
int32_t ApplyNumericRule(const NumericRule& rule, koParameter& entry, CAnimatorParams& params, ParamGroup& dirty) {
  int32_t result = CheckValue(rule, entry);
  if (result == 0) {
    uint32_t bits = ParamU32(entry);
    // Flag keys accept any value and store 1 for anything non-zero.
    if (rule.check == Check::Flag) bits = bits != 0 ? 1 : 0;
    StoreField(params, rule.field, bits);
    if (rule.word != nullptr) dirty.*rule.word |= rule.bit;
    // Logs the value as stored, after conversion, rather than the raw entry.
    LogStored(rule, params);
  }
  // A refused value leaves both the field and the group bits untouched.
  entry.result = result;
  return result;
}

template <class T>
void StorePointer(T& field, uintptr_t value) {
  field = reinterpret_cast<T>(value);
}

template <class T>
uintptr_t PointerBits(T pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// Copies a host text of at most kMaxHostText bytes; false when it is longer.
bool CopyHostText(const char* text, std::string& out) {
  // strnlen reads at most kMaxHostText + 1 bytes, so a longer text is detected at that point; a
  // text of exactly kMaxHostText bytes is accepted.
  const size_t length = strnlen(text, kMaxHostText + 1);
  if (length > kMaxHostText) return false;
  out.assign(text, length);
  return true;
}

// The stored field of a pointer key, and the group bit it marks.
template <class TParams, class TVisit>
void VisitPointerField(TParams& params, ParamKey key, TVisit&& visit) {
  // Set and Get share this one switch, so each pointer field stays paired with its group bit.
  // Callers pass only keys that pass IsPointerKey; the default branch is the host output buffer.
  switch (key) {
    case K::InputAudioCallback: return visit(params.inputAudioCallback, &ParamGroup::OutputAudio, kOutInputCallback);
    case K::InputAudioUserData: return visit(params.inputAudioUser, &ParamGroup::OutputAudio, kOutInputUser);
    case K::OutputAudioCallback: return visit(params.outputAudioCallback, &ParamGroup::OutputAudio, kOutCallback);
    case K::OutputAudioUserData: return visit(params.outputAudioUser, &ParamGroup::OutputAudio, kOutUser);
    case K::RawFrameCallback: return visit(params.rawFrameCallback, &ParamGroup::OutputVideo, kVidRawCallback);
    case K::RawFrameUserData: return visit(params.rawFrameUser, &ParamGroup::OutputVideo, kVidRawUser);
    case K::FrameCallback: return visit(params.frameCallback, &ParamGroup::OutputVideo, kVidCallback);
    case K::FrameUserData: return visit(params.frameUser, &ParamGroup::OutputVideo, kVidUser);
    default: return visit(params.hostOutputBuffer, &ParamGroup::OutputVideo, kVidBuffer);
  }
}

// The field of one of keys 33, 34 and 35.
template <class TSettings>
auto& RealTimeEncoderField(TSettings& settings, ParamKey key) {
  // The default branch is the codec tag; only keys 33 to 35 are passed in by the callers shown.
  switch (key) {
    case K::RealTimeBitRate: return settings.bitRate;
    case K::RealTimeFlags: return settings.flags;
    default: return settings.codecTag;
  }
}

// Writes result into every entry of the key whose setter accepted it.
void SetResultOfKey(int32_t result, koParameters* list, uint32_t key) {
  // Every matching entry is logged, but only entries still at 0 take the new code, so an earlier
  // refusal is kept.
  if (list == nullptr || list->list == nullptr) return;
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    if (entry.key != key) continue;
    VOX_LOG(kLogProgress, "param[%u].key[%d].result(%d->%d)\n", i, static_cast<int32_t>(key), entry.result, result);
    if (entry.result == 0) entry.result = result;
  }
}

// The same for one sub-key of a key's nested lists.
void SetResultOfSubKey(int32_t result, koParameters* list, uint32_t key, uint32_t subKey) {
  if (list == nullptr || list->list == nullptr) return;
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    // Only an accepted outer entry points at a nested list we may walk.
    if (entry.key == key && entry.result == 0) SetResultOfKey(result, ParamPointer<koParameters>(entry), subKey);
  }
}

}  // namespace

// Resets every field to its default and assigns the initial group words, not or-ing them, so any
// earlier marks are dropped.
void CParameterStore::SetDefaults() {
  m_params = CAnimatorParams{};
  m_dirty.Scene = kInitialScene;
  m_dirty.InputAudio = kInitialInputAudio;
  m_dirty.InputVideo = kInitialInputVideo;
  m_dirty.OutputAudio = kInitialOutputAudio;
  m_dirty.OutputVideo = kInitialOutputVideo;
}

// Clears the pending animations and releases their storage, then resets the extra input-format
// state and the keys 33 to 35 settings.
void CParameterStore::SetRealTimeDefaults() {
  m_params.animationQueue.clear();
  m_params.animationQueue.shrink_to_fit();
  m_inputExtras = InputFormatExtras{};
  m_realTimeEncoder = RealTimeEncoderSettings{};
  // Or-ed in, so the other output-video marks stay.
  m_dirty.OutputVideo |= kVidRealTimeBits;
}

// Pointer keys accept any value, null included, so this always reports 0; the value is logged as
// an address.
int32_t CParameterStore::SetPointerKey(koParameter& entry, uint32_t& word, uint32_t bit) {
  word |= bit;
  VOX_LOG(kLogProgress, "[%08" PRIXPTR "]\n", entry.value);
  entry.result = 0;
  return 0;
}

// Checks only the list's shape. Each sub-entry's own result is set by its rule, and the outer
// entry reports 0 even when some sub-entries were refused.
int32_t CParameterStore::SetNested(koParameter& entry, int32_t (CParameterStore::*rule)(koParameter&)) {
  auto* nested = ParamPointer<koParameters>(entry);
  if (!IsUsableList(nested)) {
    entry.result = KO_ERR_INVALID_VALUE;
    return entry.result;
  }
  for (uint32_t i = 0; i < nested->count; ++i) (this->*rule)(nested->list[i]);
  entry.result = 0;
  return 0;
}

int32_t CParameterStore::SetInputSampleEntry(koParameter& sub) {
  const NumericRule* rule = FindSubKeyRule(static_cast<InputSampleKey>(sub.key));
  // An unknown sub-key is refused on that sub-entry alone.
  if (rule == nullptr) return sub.result = KO_ERR_NOT_SUPPORTED;
  return ApplyNumericRule(*rule, sub, m_params, m_dirty);
}

int32_t CParameterStore::SetOutputSampleEntry(koParameter& sub) {
  const NumericRule* rule = FindSubKeyRule(static_cast<OutputSampleKey>(sub.key));
  if (rule == nullptr) return sub.result = KO_ERR_NOT_SUPPORTED;
  return ApplyNumericRule(*rule, sub, m_params, m_dirty);
}

// Bits are read from the format in effect rather than the stored request, while the flag comes
// from the stored parameters.
int32_t CParameterStore::GetInputSampleEntry(koParameter& sub, const CAudioFormat& inputInEffect) const {
  switch (static_cast<InputSampleKey>(sub.key)) {
    case InputSampleKey::Bits:
      PutParamU32(sub, inputInEffect.bitsPerSample);
      return sub.result = 0;
    case InputSampleKey::Flag:
      PutParamU32(sub, m_params.inputFlag);
      return sub.result = 0;
  }
  return sub.result = KO_ERR_NOT_SUPPORTED;
}

// Reads the stored values back through the rule table, so output Bits reports the stored value
// (always 16, since nothing else is accepted).
int32_t CParameterStore::GetOutputSampleEntry(koParameter& sub) const {
  const NumericRule* rule = FindSubKeyRule(static_cast<OutputSampleKey>(sub.key));
  if (rule == nullptr) return sub.result = KO_ERR_NOT_SUPPORTED;
  PutParamU32(sub, LoadField(m_params, rule->field));
  return sub.result = 0;
}

int32_t CParameterStore::SetFileKey(koParameter& entry) {
  const char* name = ParamPointer<const char>(entry);
  std::string copy;
  // A null pointer or an overlong text is refused, and the stored name stays as it was. An empty
  // text is accepted and stored.
  if (name == nullptr || !CopyHostText(name, copy)) return entry.result = KO_ERR_INVALID_VALUE;
  m_params.fileName = std::move(copy);
  m_dirty.OutputVideo |= kVidFileName | kVidFileType;
  return entry.result = 0;
}

int32_t CParameterStore::Set(koParameter& entry) {
  const ParamKey key = KeyOf(entry);
  // Table rules come first. Because FindKeyRule ignores numbers in the sub-key range, a plain key
  // such as 802 cannot reach a nested field.
  if (const NumericRule* rule = FindKeyRule(entry.key)) return ApplyNumericRule(*rule, entry, m_params, m_dirty);
  if (IsPointerKey(key)) {
    VisitPointerField(m_params, key, [&](auto& field, uint32_t ParamGroup::*word, uint32_t bit) {
      // The raw value is cast to the field's pointer type and stored unchanged.
      StorePointer(field, entry.value);
      SetPointerKey(entry, m_dirty.*word, bit);
    });
    return entry.result;
  }
  switch (key) {
    case K::BackgroundColor: {
      const auto* color = ParamPointer<const uint8_t>(entry);
      if (color == nullptr) return entry.result = KO_ERR_INVALID_VALUE;
      // Copies three bytes from the host pointer and drops any stored background image, so the
      // colour replaces it.
      std::memcpy(m_params.backgroundColor, color, 3);
      m_params.pBackground = {};
      m_dirty.Scene |= kSceneBackground;
      // Logged with the first byte lowest; for example, the bytes 10, 20, 30 log as 001E140A.
      VOX_LOG(kLogProgress, "[%08X]\n", color[0] | (color[1] << 8) | (color[2] << 16));
      return entry.result = 0;
    }
    case K::BackgroundImage:
    case K::Avatar: {
      const bool avatar = key == K::Avatar;
      const void* handle = ParamPointer<const void>(entry);
      if (handle == nullptr) return entry.result = KO_ERR_INVALID_VALUE;
      // Only a live handle of the key's kind is read: anything else a host
      // may pass here (the package bytes, a destroyed handle, a context) is
      // stored as a load that fails with the key's code, never read through.
      // The block is held until the apply has read it.
      std::shared_ptr<const CMemoryBlock> block =
          FindHandle<const CMemoryBlock>(handle, avatar ? HandleKind::Avatar : HandleKind::Image);
      // A live handle whose block is empty is refused outright, and the earlier load stays stored.
      if (block != nullptr && block->Size() == 0) return entry.result = KO_ERR_INVALID_VALUE;
      // A handle that is not live is still stored, together with its failure code, and the scene
      // bit is still marked.
      const int32_t failure = block != nullptr ? 0 : avatar ? KO_ERR_AVATAR_BLOB : KO_ERR_INVALID_VALUE;
      if (failure != 0)
        VOX_LOG(kLogRefusal, "param key [%02u]: [%08" PRIXPTR "] is no live %s handle\n", entry.key, entry.value,
                avatar ? "avatar" : "image");
      (avatar ? m_params.pAvatar : m_params.pBackground) = {std::move(block), failure};
      // SetPointerKey sets the result to 0, and the return that follows replaces it with the
      // failure.
      SetPointerKey(entry, m_dirty.Scene, avatar ? kSceneAvatar : kSceneBackground);
      return entry.result = failure;
    }
    case K::InputSampleFormat:
      return SetNested(entry, &CParameterStore::SetInputSampleEntry);
    case K::OutputSampleFormat:
      return SetNested(entry, &CParameterStore::SetOutputSampleEntry);
    case K::CameraSizeIndex:
    case K::OutputSizeIndex: {
      const int32_t index = ParamI32(entry);
      // Only the three table entries can be chosen; index 3, which Get may report, is refused
      // here.
      if (index < 0 || index > 2) return entry.result = KO_ERR_INVALID_VALUE;
      const SizeEntry size = kSizeTable[index];
      if (key == K::CameraSizeIndex) {
        m_params.cameraWidth = size.width;
        m_params.cameraHeight = size.height;
        m_dirty.InputVideo |= kCamSize;
        VOX_LOG(kLogProgress, "[%d]\n", index);
      } else {
        m_params.videoWidth = size.width;
        m_params.videoHeight = size.height;
        m_dirty.OutputVideo |= kVidSize;
        VOX_LOG(kLogProgress, "[%ux%u]\n", size.width, size.height);
      }
      return entry.result = 0;
    }
    case K::OutputFileName:
      return SetFileKey(entry);
    default:
      // Offline-only keys, the animation key and keys 33 to 35 land here; the last two are handled
      // by QueueAnimation and SetRealTimeEncoderKey instead.
      VOX_LOG(kLogRefusal, "[%08" PRIXPTR "] set parameter key [%02d] is not supported\n", reinterpret_cast<uintptr_t>(m_owner),
              static_cast<int32_t>(entry.key));
      return entry.result = KO_ERR_NOT_SUPPORTED;
  }
}

int32_t CParameterStore::Get(koParameter& entry, const CAudioFormat& inputInEffect) const {
  const ParamKey key = KeyOf(entry);
  // A pointer key reads back exactly the stored address.
  if (IsPointerKey(key)) {
    VisitPointerField(m_params, key, [&](const auto& field, uint32_t ParamGroup::*, uint32_t) {
      entry.value = PointerBits(field);
    });
    return entry.result = 0;
  }
  switch (key) {
    // The colour and handle keys keep no value that can be read back.
    case K::BackgroundColor:
    case K::BackgroundImage:
    case K::Avatar:
      VOX_LOG(kLogRefusal, "invalid request for write only parameter\n");
      return entry.result = KO_ERR_NOT_SUPPORTED;
    // Channels and rate report the input format in effect, not the stored request.
    case K::InputChannels:
      PutParamU32(entry, inputInEffect.channels);
      return entry.result = 0;
    case K::InputRate:
      PutParamU32(entry, inputInEffect.rate);
      return entry.result = 0;
    case K::InputSampleFormat:
    case K::OutputSampleFormat: {
      auto* nested = ParamPointer<koParameters>(entry);
      // As on set, only the list's shape is checked, and each sub-entry gets its own result.
      if (!IsUsableList(nested))
        return entry.result = KO_ERR_INVALID_VALUE;
      for (uint32_t i = 0; i < nested->count; ++i) {
        if (key == K::InputSampleFormat) GetInputSampleEntry(nested->list[i], inputInEffect);
        else GetOutputSampleEntry(nested->list[i]);
      }
      return entry.result = 0;
    }
    case K::CameraSizeIndex:
      // Reports 3 when the stored camera size is not one of the table's three.
      PutParamU32(entry, static_cast<uint32_t>(SizeTableIndex(m_params.cameraWidth, m_params.cameraHeight)));
      return entry.result = 0;
    case K::OutputSizeIndex:
      PutParamU32(entry, static_cast<uint32_t>(SizeTableIndex(m_params.videoWidth, m_params.videoHeight)));
      return entry.result = 0;
    case K::OutputFileName:
      // Our own copy: valid until key 39 is set again or the context goes.
      PutParamPointer(entry, m_params.fileName.c_str());
      return entry.result = 0;
    default:
      break;
  }
  // The remaining table keys read back their stored field. Offline-only keys, the animation key
  // and keys 33 to 35 fall through to the refusal below.
  if (const NumericRule* rule = FindKeyRule(entry.key)) {
    PutParamU32(entry, LoadField(m_params, rule->field));
    return entry.result = 0;
  }
  // The read side's line starts with byte 0xEF where the set side has "s":
  // hosts match the line as it has always been. The hex escape is closed
  // before "et" because escapes are greedy.
  VOX_LOG(kLogRefusal, "[%08" PRIXPTR "] \xEF" "et parameter key [%02d] is not supported\n", reinterpret_cast<uintptr_t>(m_owner),
          static_cast<int32_t>(entry.key));
  return entry.result = KO_ERR_NOT_SUPPORTED;
}

int32_t CParameterStore::QueueAnimation(koParameter& entry) {
  const char* name = ParamPointer<const char>(entry);
  // The name is played at the next frame, after the host's call has
  // returned, so we keep a copy rather than the host's pointer.
  std::string copy;
  // A null, overlong or empty name is refused, and nothing is queued.
  if (name == nullptr || !CopyHostText(name, copy) || copy.empty()) return entry.result = KO_ERR_INVALID_VALUE;
  // When the queue is full, the new name is refused and the queued names are kept.
  if (m_params.animationQueue.size() >= kMaxQueuedAnimations) {
    VOX_LOG(kLogRefusal, "animation queue full [%u]\n", static_cast<uint32_t>(kMaxQueuedAnimations));
    return entry.result = KO_ERR_NOT_SUPPORTED;
  }
  m_params.animationQueue.push_back(std::move(copy));
  VOX_LOG(kLogProgress, "animation value [%s]\n", m_params.animationQueue.back().c_str());
  return entry.result = 0;
}

uint32_t CParameterStore::RealTimeEncoderValue(ParamKey key) const {
  // Returns the stored number as it was set, with no conversion.
  return RealTimeEncoderField(m_realTimeEncoder, key);
}

// Every value is accepted and stored unchecked; only the group bit and the log format differ from
// key to key.
int32_t CParameterStore::SetRealTimeEncoderKey(koParameter& entry) {
  const ParamKey key = KeyOf(entry);
  uint32_t& field = RealTimeEncoderField(m_realTimeEncoder, key);
  field = ParamU32(entry);
  switch (key) {
    case K::RealTimeBitRate:
      m_dirty.OutputVideo |= kVidRealTimeBitRate;
      VOX_LOG(kLogProgress, "[%u]\n", field);
      break;
    case K::RealTimeFlags:
      m_dirty.OutputVideo |= kVidRealTimeFlags;
      VOX_LOG(kLogProgress, "[%08X]\n", field);
      break;
    default:
      m_dirty.OutputVideo |= kVidRealTimeCodecTag;
      VOX_LOG(kLogProgress, "[%08X]\n", field);
      break;
  }
  return entry.result = 0;
}

// Covers every entry carrying that key in the list.
void CParameterStore::SetResult(int32_t result, koParameters* list, ParamKey key) {
  SetResultOfKey(result, list, KeyNumber(key));
}

// Reaches sub-entries only inside the nested lists of key 8 entries that were accepted.
void CParameterStore::SetResult(int32_t result, koParameters* list, InputSampleKey subKey) {
  SetResultOfSubKey(result, list, KeyNumber(ParamKey::InputSampleFormat), static_cast<uint32_t>(subKey));
}

void CParameterStore::SetResult(int32_t result, koParameters* list, OutputSampleKey subKey) {
  SetResultOfSubKey(result, list, KeyNumber(ParamKey::OutputSampleFormat), static_cast<uint32_t>(subKey));
}
