// A host for session tests and benchmarks: a context over the library's real
// stages with the generated avatar, frame callbacks that count frames and
// bytes, and speech audio from a WAV file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/speech_prompts.h"
#include "support/wav_file.h"
#include "voxavatar.h"

namespace session_support {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

inline std::vector<uint8_t> TestAvatar() { return ReadFile(std::string(VOX_BINARY_DIR) + "/test-avatars/full.avatar"); }

// The sample bytes of a WAV file; empty when it does not read.
inline std::vector<uint8_t> WavData(const std::string& path) {
  WavAudio wav;
  std::string error;
  return ReadWavFile(path, &wav, &error) ? wav.data : std::vector<uint8_t>{};
}

// 8 kHz 16-bit mono speech: a recorded prompt when the machine has one, else
// a buzz of voiced-like pulses.
inline std::vector<uint8_t> SpeechAudio(uint32_t milliseconds) {
  std::vector<uint8_t> speech = WavData(SpeechPromptPath("vm-intro"));
  const size_t bytes = static_cast<size_t>(milliseconds) * 16;
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; i += 2) {
    int16_t sample;
    if (!speech.empty()) {
      std::memcpy(&sample, &speech[i % (speech.size() & ~size_t{1})], 2);
    } else {
      const size_t n = i / 2;
      sample = static_cast<int16_t>((n % 64) < 8 ? 9000 - static_cast<int>(n % 8) * 1000 : ((n * 37) % 200) - 100);
    }
    std::memcpy(&out[i], &sample, 2);
  }
  return out;
}

struct FrameCounter {
  uint32_t frames = 0;
  uint32_t lastBytes = 0;
  uint32_t rawFrames = 0;
  static void OnFrame(const void*, uint32_t bytes, void* user) {
    auto* self = static_cast<FrameCounter*>(user);
    ++self->frames;
    self->lastBytes = bytes;
  }
};

inline koParameter Param(uint32_t key, uintptr_t value) { return koParameter{key, value, 0}; }
inline koParameter FloatParam(uint32_t key, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return koParameter{key, bits, 0};
}
template <class T>
koParameter PointerParam(uint32_t key, T* pointer) {
  return koParameter{key, reinterpret_cast<uintptr_t>(pointer), 0};
}

struct SessionSettings {
  int32_t format = 2;
  uint32_t width = 176;
  uint32_t height = 144;
  float fps = 15.0f;
  uint32_t quality = 1;
  uint32_t speechLevel = 1;
};

// One context, ready for sessions, counting the frames it delivers.
class CSessionHost {
public:
  CSessionHost() { koCreateCtx(&ctx); }
  ~CSessionHost() {
    koDestroyCtx(ctx);
  }
  CSessionHost(const CSessionHost&) = delete;
  CSessionHost& operator=(const CSessionHost&) = delete;

  // 0 when every entry was applied.
  int32_t Configure(const SessionSettings& s, koEncodedFrameCallback callback = &FrameCounter::OnFrame,
                    void* user = nullptr) {
    const std::vector<uint8_t> package = TestAvatar();
    koHandle avatar = nullptr;
    if (koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &avatar) != 0) return -1;
    std::vector<koParameter> entries = {
        Param(25, static_cast<uint32_t>(s.format)), Param(27, s.width), Param(28, s.height),
        FloatParam(36, s.fps), Param(37, s.quality), Param(53, s.speechLevel),
        PointerParam(43, reinterpret_cast<void*>(callback)), PointerParam(44, user != nullptr ? user : &counter),
        PointerParam(2, avatar)};
    koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
    int32_t r = koSetParameters(ctx, &list);
    koDestroyAvatarCtx(avatar);
    for (const koParameter& entry : entries)
      if (entry.result != 0 && r == 0) r = entry.result;
    return r;
  }

  // Feeds the audio in chunks of chunkBytes as a host does, resending what
  // was not taken; the last answer.
  int32_t Feed(const std::vector<uint8_t>& audio, uint32_t chunkBytes) {
    int32_t r = 0;
    std::vector<uint8_t> pending;
    for (size_t at = 0; at < audio.size(); at += chunkBytes) {
      const size_t end = at + chunkBytes < audio.size() ? at + chunkBytes : audio.size();
      pending.insert(pending.end(), audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(end));
      uint32_t consumed = 0;
      r = koProcessAudioData(ctx, pending.data(), static_cast<uint32_t>(pending.size()), &consumed);
      if (r < 0) return r;
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
    return r;
  }
  int32_t Close() {
    uint32_t consumed = 0;
    return koProcessAudioData(ctx, nullptr, 0, &consumed);
  }

  koHandle ctx = nullptr;
  FrameCounter counter;
};

}  // namespace session_support
