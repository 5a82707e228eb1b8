#include "rt/animator_rt.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "common/default_visemes.h"
#include "imaging/file_stream.h"
#include "imaging/memory_block.h"
#include "logger.h"

using namespace paramgroup;

namespace {

// A step's result that still counts as applied: the format the host asked
// for was not available and a fallback is in effect.
bool CountsAsApplied(int32_t r) { return r == 0 || r == KO_ERR_FORMAT; }

bool IsNonRealTimeKey(int32_t key) { return key == 4 || key == 9 || (key >= 46 && key <= 50); }

constexpr uint32_t kRealTimeBits[3] = {kVidRealTime33, kVidRealTime34, kVidRealTime35};

}  // namespace

CAnimatorRT::CAnimatorRT() : CAnimatorRT(CreateEnginePorts()) {}

CAnimatorRT::CAnimatorRT(CEnginePorts ports) : CAnimatorBase(std::move(ports)) {
  // Speech analysis reads the default visemes map; make sure it is there
  // before anything can attach to it.
  FillDefaultVisemes();
  SetDefaults();
}

CAnimatorRT::~CAnimatorRT() = default;

void CAnimatorRT::SetDefaults() {
  CAnimatorBase::SetDefaults();
  m_params.animationQueue.clear();
  m_params.animationQueue.shrink_to_fit();
  m_rtFlag = 1;
  m_rtSettings[0] = 0;
  m_rtSettings[1] = 2;
  m_rtSettings[2] = 3;
  for (uint32_t& value : m_rtKeys) value = 0;
  m_dirty.OutputVideo |= kVidRealTime33 | kVidRealTime34 | kVidRealTime35;
}

int32_t CAnimatorRT::SetAnimationValue(koParameter& entry) {
  const char* name = ParamPointer<const char>(entry);
  // The name is played at the next frame, after the host's call has
  // returned, so we keep a copy rather than the host's pointer.
  const size_t length = name == nullptr ? 0 : strnlen(name, kMaxHostText + 1);
  if (length == 0 || length > kMaxHostText) return entry.result = KO_ERR_INVALID_VALUE;
  m_params.animationQueue.emplace_back(name, length);
  VOX_LOG(0, "animation value [%s]\n", m_params.animationQueue.back().c_str());
  return entry.result = 0;
}

int32_t CAnimatorRT::SetParameters(koParameters* list) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (list == nullptr || (list->count != 0 && list->list == nullptr)) return KO_ERR_MISSING;
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    const int32_t key = static_cast<int32_t>(entry.key);
    if (key == 3) {
      SetAnimationValue(entry);
    } else if (IsNonRealTimeKey(key)) {
      entry.result = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(1, "param[%02u] non real-time only feature\n", i);
    } else if (key >= 33 && key <= 35) {
      m_rtKeys[key - 33] = ParamU32(entry);
      m_dirty.OutputVideo |= kRealTimeBits[key - 33];
      if (key == 33) VOX_LOG(0, "[%u]\n", m_rtKeys[0]);
      else VOX_LOG(0, "[%08X]\n", m_rtKeys[key - 33]);
      entry.result = 0;
    } else {
      SetParameter(entry);
    }
  }

  ApplyParameters(list);

  const bool initialised = ComputeInitialised();
  m_initialised.store(initialised, std::memory_order_release);
  if (initialised) {
    VOX_LOG(0, "parameters applied\n");
  } else {
    VOX_LOG(1, "flags:[%08X][%08X][%08X][%08X][%08X]\n", m_dirty.Scene, m_dirty.InputAudio, m_dirty.InputVideo,
            m_dirty.OutputAudio, m_dirty.OutputVideo);
  }
  return 0;
}

bool CAnimatorRT::ComputeInitialised() const {
  return m_dirty.Scene == 0 && m_dirty.InputAudio == 0 && m_dirty.InputVideo == 0 &&
         (m_dirty.OutputAudio == 0 || m_params.outputAudioCallback == nullptr) &&
         (m_dirty.OutputVideo == 0 || m_params.frameCallback == nullptr);
}

int32_t CAnimatorRT::GetParameters(koParameters* list) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (list == nullptr || (list->count != 0 && list->list == nullptr)) return KO_ERR_MISSING;
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    const int32_t key = static_cast<int32_t>(entry.key);
    if (key == 3) {
      entry.result = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(1, "param[%02u] invalid request for write only parameter\n", i);
    } else if (IsNonRealTimeKey(key)) {
      entry.result = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(1, "param[%02u] non real-time only feature\n", i);
    } else if (key >= 33 && key <= 35) {
      PutParamU32(entry, m_rtKeys[key - 33]);
      entry.result = 0;
    } else {
      GetParameter(entry);
    }
  }
  return 0;
}

void CAnimatorRT::Settle(uint32_t& word, uint32_t bit, int32_t r, koParameters* list,
                         std::initializer_list<int32_t> keys) {
  if ((word & bit) == 0) return;
  for (int32_t key : keys) SetParamResult(r, list, key, -1);
  if (CountsAsApplied(r)) word &= ~bit;
}

void CAnimatorRT::SettleSub(uint32_t& word, uint32_t bit, int32_t r, koParameters* list, int32_t key, int32_t subKey) {
  if ((word & bit) == 0) return;
  SetParamResult(r, list, key, subKey);
  if (CountsAsApplied(r)) word &= ~bit;
}

void CAnimatorRT::ApplyParameters(koParameters* list) {
  SetParamResult(0, list, 3, -1);
  if (m_dirty.InputAudio != 0) ApplyInputAudio(list);
  if (m_dirty.InputVideo != 0) ApplyInputVideo(list);
  if (m_dirty.OutputVideo != 0) ApplyOutputVideo(list);
  if (m_dirty.OutputAudio != 0) ApplyOutputAudio(list);
  if (m_dirty.Scene != 0) ApplyScene(list);
}

void CAnimatorRT::ApplyInputAudio(koParameters* list) {
  AudioFormatWords format;
  format.channels = m_params.inputChannels;
  format.rate = m_params.inputRate;
  format.bitRate = 0;
  format.bitsPerSample = m_params.inputBits;
  format.sampleFlag = m_params.inputFlag;
  format.setting = m_rtFlag;
  for (int i = 0; i < 3; ++i) format.settings[i] = m_rtSettings[i];

  int32_t r = m_pAudio->NormalizeFormat(AudioDirection::Input, m_params.inputFormatId, format);
  if (r < 0) {
    VOX_LOG(2, "input audio format is invalid [%d]\n", r);
  } else {
    r = m_pAudio->SetInputFormat(m_params.inputFormatId, format);
    if (r < 0) {
      VOX_LOG(2, "setting input audio parameters error [%d]\n", r);
    } else {
      if (format.channels != m_params.inputChannels || format.rate != m_params.inputRate ||
          format.bitsPerSample != m_params.inputBits) {
        m_dirty.OutputAudio |= kOutFormat;  // the output converter depends on the input
      }
      m_params.inputChannels = format.channels;
      m_params.inputRate = format.rate;
      m_params.inputBits = format.bitsPerSample;
      m_params.inputFlag = format.sampleFlag;
      m_rtFlag = format.setting;
      for (int i = 0; i < 3; ++i) m_rtSettings[i] = format.settings[i];
    }
  }
  uint32_t& word = m_dirty.InputAudio;
  Settle(word, kInFormat, r, list, {5});
  Settle(word, kInChannels, r, list, {6});
  Settle(word, kInRate, r, list, {7});
  SettleSub(word, kInBits, r, list, 8, 0);
  SettleSub(word, kInFlag, r, list, 8, 2);
  SetParamResult(r, list, 8, -1);
}

void CAnimatorRT::ApplyInputVideo(koParameters* list) {
  const int32_t r = m_pTracker->Start(m_params.cameraKind, m_params.cameraWidth, m_params.cameraHeight,
                                      m_params.cameraFps, m_params.trackerMode, m_params.cameraSetting);
  if (r < 0) VOX_LOG(1, "setting input video parameters error\n");
  uint32_t& word = m_dirty.InputVideo;
  Settle(word, kCamKind, r, list, {10});
  Settle(word, kCamSize, r, list, {12, 13, 11});
  Settle(word, kCamFps, r, list, {14});
  Settle(word, kCamSetting, r, list, {15});
  Settle(word, kCamTrackerMode, r, list, {52});
}

void CAnimatorRT::ApplyOutputFile(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  if ((word & (kVidFileName | kVidFileType)) == 0) return;
  if (m_pOutputFile) m_pOutputFile->Close();
  m_pOutputStream.reset();
  if (word & kVidFileName) {
    word |= kVidFileType;
    int32_t r = 0;
    m_pOutputFile.reset();
    if (!m_params.fileName.empty()) {
      m_pOutputFile.reset(new (std::nothrow) CFileStream());
      if (!m_pOutputFile) {
        VOX_LOG(2, "out of memory\n");
        r = KO_ERR_OUT_OF_MEMORY;
      }
    }
    Settle(word, kVidFileName, r, list, {39});
  }
  if (word & kVidFileType) {
    // With no file to write, a host that pointed the output-audio user data
    // at this context gets both output-audio keys reset.
    if (!m_pOutputFile && m_params.outputAudioUser == static_cast<void*>(Handle())) {
      m_params.outputAudioCallback = nullptr;
      m_dirty.OutputAudio |= kOutCallback;
      VOX_LOG(0, "[%08X]\n", 0u);
      m_params.outputAudioUser = nullptr;
      m_dirty.OutputAudio |= kOutUser;
      VOX_LOG(0, "[%08X]\n", 0u);
    }
    Settle(word, kVidFileType, 0, list, {40});
  }
}

void CAnimatorRT::ApplyRendererType(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  const bool thirtyTwoBit = m_params.cameraPictureFlags != 0 || m_params.rawFrameCallback != nullptr ||
                            (m_params.videoFormat >= 0 && m_params.videoFormat <= 2);
  const uint32_t type = thirtyTwoBit ? 1 : 2;
  if (m_pRenderer->ImageType() == type) return;
  // A new device loses the background; apply it again below.
  m_dirty.Scene |= kSceneBackground;
  int32_t r = m_pRenderer->Init(type, m_params.videoWidth, m_params.videoHeight, m_params.quality);
  if (r < 0) {
    VOX_LOG(1, "3D initialization\n");
  } else if (m_inSession) {
    r = m_pVideoOutput->SetImageFormat(type, m_params.videoWidth, m_params.videoHeight);
    if (r < 0) VOX_LOG(1, "image format error [%d]\n", r);
    word |= kVidBuffer;
  }
  Settle(word, kVidQuality, r, list, {37});
}

void CAnimatorRT::ApplyEncoder(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  if (word & (kVidFormat | kVidSize | kVidEncoder32 | kVidRealTime34 | kVidRealTime35)) {
    if (word & kVidSize) word |= kVidBuffer;
    int32_t r = m_pVideoOutput->InitEncoder(m_params.videoFormat, m_params.videoWidth, m_params.videoHeight,
                                            m_rtKeys[1], m_rtKeys[2], m_params.encoder32);
    if (r < 0) {
      VOX_LOG(1, "video encoder initialization error\n");
    } else {
      if (m_inSession) {
        r = m_pVideoOutput->SetImageFormat(m_pRenderer->ImageType(), m_params.videoWidth, m_params.videoHeight);
        if (r < 0) VOX_LOG(1, "image format error [%d]\n", r);
        word |= kVidBuffer;
      }
      word |= kVidEncoder29;  // a new encoder is checked again
    }
    Settle(word, kVidFormat, r, list, {25});
    Settle(word, kVidSize, r, list, {26});
    Settle(word, kVidRealTime34, r, list, {34});
    Settle(word, kVidRealTime35, r, list, {35});
    Settle(word, kVidEncoder32, r, list, {32});
  }
  if (word & (kVidEncoder29 | kVidFps | kVidEncoder30 | kVidEncoder31 | kVidRealTime33)) {
    const int32_t r = m_pVideoOutput->CheckEncoder(m_rtKeys[0], m_params.encoder29, m_params.videoFps,
                                                   m_params.encoder30, m_params.encoder31);
    if (r < 0) VOX_LOG(1, "video encoder initialization\n");
    Settle(word, kVidEncoder29, r, list, {29});
    Settle(word, kVidRealTime33, r, list, {33});
    Settle(word, kVidFps, r, list, {36});
    Settle(word, kVidEncoder30, r, list, {30});
    Settle(word, kVidEncoder31, r, list, {31});
  }
  if (word & kVidBuffer) {
    const int32_t r = m_pVideoOutput->SetOutputBuffer(m_params.hostOutputBuffer);
    Settle(word, kVidBuffer, r, list, {45});
  }
}

void CAnimatorRT::ApplyOutputVideo(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  ApplyOutputFile(list);
  if (word & kVidCameraFlags) {
    if (m_params.cameraPictureFlags & 1) m_pTracker->SetFrameCallback(&CAnimatorRT::OnCameraFrame, this);
    else m_pTracker->SetFrameCallback(nullptr, nullptr);
    m_pVideoOutput->SetFlags(m_params.cameraPictureFlags);
    Settle(word, kVidCameraFlags, 0, list, {38});
  }
  if (word & kVidCallbackBits) {
    m_pVideoOutput->SetCallbacks(m_params.frameCallback, m_params.frameUser, m_params.rawFrameCallback,
                                 m_params.rawFrameUser);
    Settle(word, kVidCallback, 0, list, {43});
    Settle(word, kVidUser, 0, list, {44});
    Settle(word, kVidRawCallback, 0, list, {41});
    Settle(word, kVidRawUser, 0, list, {42});
  }
  ApplyRendererType(list);
  if (word & kVidQuality) {
    const int32_t r = m_pRenderer->SetQuality(m_params.quality);
    if (r < 0) VOX_LOG(1, "3D quality initialization\n");
    Settle(word, kVidQuality, r, list, {37});
  }
  if ((word & kVidSize) && m_pRenderer->Resize(m_params.videoWidth, m_params.videoHeight) < 0)
    VOX_LOG(1, "3D resize\n");
  ApplyEncoder(list);
}

void CAnimatorRT::ApplyOutputAudio(koParameters* list) {
  uint32_t& word = m_dirty.OutputAudio;
  if (word & kOutCallbackBits) {
    // The callbacks are taken at each session start.
    int32_t r = 0;
    if (m_inSession) {
      r = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(1, "parameters will be applied at next start.\n");
    }
    Settle(word, kOutCallback, r, list, {22});
    Settle(word, kOutUser, r, list, {23});
    Settle(word, kOutInputCallback, r, list, {20});
    Settle(word, kOutInputUser, r, list, {21});
  }
  if (m_params.outputAudioCallback == nullptr || (word & kOutFormatBits) == 0) return;

  AudioFormatWords format;
  format.channels = m_params.outputChannels;
  format.rate = m_params.outputRate;
  format.bitRate = m_params.outputBitRate;
  format.bitsPerSample = m_params.outputBits;
  format.sampleFlag = m_params.outputFlag;
  format.settings[0] = m_params.outputUnkeyed;
  format.settings[1] = m_params.outputSetting;
  int32_t r = m_pAudio->NormalizeFormat(AudioDirection::Output, m_params.outputFormatId, format);
  if (r < 0) {
    VOX_LOG(1, "output audio format is invalid\n");
  } else {
    r = m_pAudio->SetOutputFormat(m_params.outputFormatId, format);
    if (r < 0) VOX_LOG(1, "setting output audio parameters error\n");
    m_params.outputChannels = format.channels;
    m_params.outputRate = format.rate;
    m_params.outputBitRate = format.bitRate;
    m_params.outputBits = format.bitsPerSample;
    m_params.outputFlag = format.sampleFlag;
    m_params.outputUnkeyed = format.settings[0];
    m_params.outputSetting = format.settings[1];
  }
  Settle(word, kOutFormat, r, list, {16});
  Settle(word, kOutBitRate, r, list, {17});
  Settle(word, kOutChannels, r, list, {18});
  Settle(word, kOutRate, r, list, {19});
  SettleSub(word, kOutFlag, r, list, 24, 1);
  SettleSub(word, kOutSetting, r, list, 24, 5);
  SetParamResult(r, list, 24, -1);
}

void CAnimatorRT::ApplyScene(koParameters* list) {
  uint32_t& word = m_dirty.Scene;
  if ((word & kSceneAvatar) && m_params.pAvatar != nullptr) {
    CMemoryBlock* avatar = m_params.pAvatar;
    const int32_t r = m_pRenderer->LoadAvatar(avatar->ConstData(), avatar->Size(), 0);
    if (r < 0) {
      VOX_LOG(1, "3d model loading error\n");
    } else {
      if (m_inSession) m_pRenderer->BeginRealTime(1000.0f / m_params.videoFps, m_params.speechLevelMode);
      word &= ~kSceneAvatar;
    }
    // The host may destroy the handle once this call returns.
    m_params.pAvatar = nullptr;
    SetParamResult(r, list, 2, -1);
  }
  if (word & kSceneBackground) {
    int32_t r;
    if (m_params.pBackground != nullptr) {
      r = m_pRenderer->SetBackgroundImage(m_params.pBackground->ConstData(), m_params.pBackground->Size());
      SetParamResult(r, list, 1, -1);
    } else {
      const uint8_t* c = m_params.backgroundColor;
      r = m_pRenderer->SetBackgroundColor(c[0] | (c[1] << 8) | (static_cast<uint32_t>(c[2]) << 16));
      SetParamResult(r, list, 0, -1);
    }
    if (r < 0) VOX_LOG(1, "background loading error\n");
    else word &= ~kSceneBackground;
    m_params.pBackground = nullptr;
  }
  if (word & kSceneMode) {
    // The next session starts in the new mode.
    if (m_inSession) ProcessAudioData(nullptr, 0, nullptr);
    word &= ~kSceneMode;
    SetParamResult(0, list, 53, -1);
  }
}

int32_t CAnimatorRT::ProcessAudioData(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (consumed != nullptr) *consumed = 0;
  if (!IsInitialised()) {
    VOX_LOG(1, "not initialized.\n");
    return KO_ERR_NOT_READY;
  }
  if (!m_inSession && (data == nullptr || size == 0)) return KO_ERR_MISSING;
  if (m_inSession && size != 0 && data == nullptr) return KO_ERR_MISSING;
  // The session loop is not part of this build: refuse rather than pretend
  // the audio was used.
  VOX_LOG(1, "session loop not available\n");
  return KO_ERR_NOT_SUPPORTED;
}

int32_t CAnimatorRT::ProcessVideoData(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (!IsInitialised()) {
    VOX_LOG(1, "not initialized.\n");
    return KO_ERR_NOT_READY;
  }
  if (data == nullptr || size == 0) return KO_ERR_MISSING;
  if (!m_pTracker->HasThread()) return KO_ERR_NOT_READY;
  uint32_t count = size;
  const int32_t r = m_pTracker->PushFrame(data, &count);
  if (consumed != nullptr && r >= 0) *consumed = size;
  return r;
}

int32_t CAnimatorRT::GetPreviewImage(koImage* image) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (image == nullptr) return KO_ERR_MISSING;
  // Rendering a preview needs the session's renderer and frame hook, which
  // are not part of this build.
  VOX_LOG(1, "preview not available\n");
  return KO_ERR_NOT_SUPPORTED;
}

void CAnimatorRT::OnCameraFrame(const uint8_t* luma, uint32_t width, uint32_t height, void* user) {
  auto* context = static_cast<CAnimatorRT*>(user);
  if (context != nullptr && context->IsInitialised()) context->ComposeCameraFrame(luma, width, height);
}
