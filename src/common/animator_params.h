// The stored values of every parameter key and the five dirty-group words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/speech.h"
#include "voxavatar.h"

class CMemoryBlock;

// A set bit means its key changed and has not yet been applied successfully.
struct ParamGroup {
  uint32_t Scene = 0;
  uint32_t InputAudio = 0;
  uint32_t InputVideo = 0;
  uint32_t OutputAudio = 0;
  uint32_t OutputVideo = 0;
};

// Bits of the group words.
namespace paramgroup {
constexpr uint32_t kSceneBackground = 0x1;   // keys 0 and 1
constexpr uint32_t kSceneAvatar = 0x2;       // key 2
constexpr uint32_t kSceneMode = 0x4;         // key 53

constexpr uint32_t kInFormat = 0x1;          // key 5
constexpr uint32_t kInChannels = 0x2;        // key 6
constexpr uint32_t kInRate = 0x4;            // key 7
constexpr uint32_t kInBits = 0x8;            // key 8/0
constexpr uint32_t kInFlag = 0x10;           // key 8/2

constexpr uint32_t kCamKind = 0x1;           // key 10
constexpr uint32_t kCamSize = 0x2;           // keys 11, 12, 13
constexpr uint32_t kCamFps = 0x4;            // key 14
constexpr uint32_t kCamSetting = 0x8;        // key 15
constexpr uint32_t kCamTrackerMode = 0x10;   // key 52

constexpr uint32_t kOutFormat = 0x1;         // key 16
constexpr uint32_t kOutChannels = 0x2;       // key 18
constexpr uint32_t kOutRate = 0x4;           // key 19
constexpr uint32_t kOutBitRate = 0x8;        // key 17
constexpr uint32_t kOutInputCallback = 0x10; // key 20
constexpr uint32_t kOutInputUser = 0x20;     // key 21
constexpr uint32_t kOutCallback = 0x40;      // key 22
constexpr uint32_t kOutUser = 0x80;          // key 23
constexpr uint32_t kOutFlag = 0x200;         // key 24/1
constexpr uint32_t kOutSetting = 0x400;      // key 24/5
constexpr uint32_t kOutCallbackBits = kOutInputCallback | kOutInputUser | kOutCallback | kOutUser;
constexpr uint32_t kOutFormatBits = kOutFormat | kOutChannels | kOutRate | kOutBitRate | kOutFlag | kOutSetting;

constexpr uint32_t kVidFormat = 0x1;                // key 25
constexpr uint32_t kVidSize = 0x2;                  // keys 26, 27, 28
constexpr uint32_t kVidEncoderBitRate = 0x4;        // key 29
constexpr uint32_t kVidFps = 0x8;                   // key 36
constexpr uint32_t kVidEncoderMaxFrameRate = 0x10;  // key 30
constexpr uint32_t kVidEncoderKeyInterval = 0x20;   // key 31
constexpr uint32_t kVidEncoderPasses = 0x40;        // key 32
constexpr uint32_t kVidQuality = 0x80;              // key 37
constexpr uint32_t kVidCameraFlags = 0x100;         // key 38
constexpr uint32_t kVidFileName = 0x200;            // keys 39 and 40
constexpr uint32_t kVidFileType = 0x400;            // keys 39 and 40
constexpr uint32_t kVidRawCallback = 0x800;         // key 41
constexpr uint32_t kVidRawUser = 0x1000;            // key 42
constexpr uint32_t kVidCallback = 0x2000;           // key 43
constexpr uint32_t kVidUser = 0x4000;               // key 44
constexpr uint32_t kVidBuffer = 0x8000;             // key 45
constexpr uint32_t kVidRealTimeBitRate = 0x10000;   // key 33
constexpr uint32_t kVidRealTimeFlags = 0x20000;     // key 34
constexpr uint32_t kVidRealTimeCodecTag = 0x40000;  // key 35
constexpr uint32_t kVidCallbackBits = kVidRawCallback | kVidRawUser | kVidCallback | kVidUser;
constexpr uint32_t kVidRealTimeBits = kVidRealTimeBitRate | kVidRealTimeFlags | kVidRealTimeCodecTag;

// The words of a new context: every group that must be applied once before
// the first session. The output file bits start clear: without a name there
// is nothing to apply.
constexpr uint32_t kInitialScene = kSceneBackground;
constexpr uint32_t kInitialInputAudio = kInFormat | kInChannels | kInRate;
constexpr uint32_t kInitialInputVideo = kCamKind | kCamSize | kCamFps | kCamSetting | kCamTrackerMode;
constexpr uint32_t kInitialOutputAudio = kOutFormat | kOutChannels | kOutRate | kOutBitRate | kOutCallbackBits;
constexpr uint32_t kInitialOutputVideo = kVidFormat | kVidSize | kVidEncoderBitRate | kVidFps |
                                         kVidEncoderMaxFrameRate | kVidEncoderKeyInterval | kVidEncoderPasses |
                                         kVidQuality | kVidCameraFlags | kVidCallbackBits | kVidBuffer;
}  // namespace paramgroup

// Sizes that keys 11 and 26 select by index.
struct SizeEntry {
  uint32_t width;
  uint32_t height;
};
inline constexpr SizeEntry kSizeTable[3] = {{352, 288}, {176, 144}, {128, 96}};
// Index of a size in the table, 3 when it is not there.
int32_t SizeTableIndex(uint32_t width, uint32_t height);

// Keys 33, 34 and 35, stored by the real-time rules.
struct RealTimeEncoderSettings {
  uint32_t bitRate = 0;
  uint32_t flags = 0;
  uint32_t codecTag = 0;
};

// The context's words that complete the input audio format record. Nothing
// in the audio path reads them; they travel with the format and are stored
// back from it after each input-audio apply.
struct InputFormatExtras {
  uint8_t setting = 1;
  uint32_t settings[3] = {0, 2, 3};
};

// Key 1 or 2 as stored for the apply of the same call: a live handle's
// block, held until the apply has read it, or, for a pointer that names no
// live handle of the key's kind, the code its load fails with there. Such a
// pointer is never read through, yet fails as a load does, so the context
// is left as by any picture or avatar that does not load.
struct StoredHandle {
  std::shared_ptr<const CMemoryBlock> block;
  int32_t failure = 0;

  bool Empty() const { return block == nullptr && failure == 0; }
};

struct CAnimatorParams {
  uint8_t backgroundColor[3] = {128, 128, 128};  // blue, green, red
  StoredHandle pBackground;  // key 1
  StoredHandle pAvatar;      // key 2
  LipSyncMode lipSyncMode = LipSyncMode::SpeechLevel;  // key 53

  int32_t inputFormatId = 0;
  uint32_t inputChannels = 1;
  uint32_t inputRate = 8000;
  uint32_t inputBits = 16;
  uint8_t inputFlag = 1;

  uint32_t cameraKind = 3;
  uint32_t cameraWidth = 176;
  uint32_t cameraHeight = 144;
  float cameraFps = 15.0f;
  uint32_t cameraSetting = 1;
  uint32_t trackerMode = 0;

  int32_t outputFormatId = 0;
  uint32_t outputChannels = 1;
  uint32_t outputRate = 8000;
  uint32_t outputBitRate = 128000;
  koAudioCallback inputAudioCallback = nullptr;
  void* inputAudioUser = nullptr;
  koAudioCallback outputAudioCallback = nullptr;
  void* outputAudioUser = nullptr;
  uint32_t outputBits = 16;
  uint8_t outputFlag = 1;
  uint32_t outputUnkeyed = 0;  // a word of the output format record no key writes
  uint32_t outputSetting = 0;

  int32_t videoFormat = 3;
  uint32_t videoWidth = 176;
  uint32_t videoHeight = 144;
  float videoFps = 15.0f;
  uint32_t encoderBitRate = 128000;
  int32_t encoderMaxFrameRate = 125;
  int32_t encoderKeyInterval = 0;
  uint32_t encoderPasses = 1;
  uint32_t quality = 1;
  uint32_t cameraPictureFlags = 0;

  std::string fileName;  // our own copy of the host's text
  uint32_t fileType = 0;

  koVideoFrameCallback rawFrameCallback = nullptr;
  void* rawFrameUser = nullptr;
  koEncodedFrameCallback frameCallback = nullptr;
  void* frameUser = nullptr;
  uint8_t* hostOutputBuffer = nullptr;

  // Animation names to play at the next frame; copies of the host's texts.
  std::vector<std::string> animationQueue;
};
