#include "rt/animator_rt.h"

#include <cinttypes>
#include <cstring>

#include "common/default_visemes.h"
#include "imaging/memory_block.h"
#include "logger.h"

using namespace paramgroup;

namespace {

// A step's result that still counts as applied: the format the host asked
// for was not available and a fallback is in effect.
bool CountsAsApplied(int32_t r) { return r == 0 || r == KO_ERR_FORMAT; }

// Keys without a real-time meaning are refused on both sides; true when the
// entry was one of them.
bool RefuseNonRealTime(koParameter& entry, uint32_t index) {
  const uint32_t key = entry.key;
  if (key != 4 && key != 9 && (key < 46 || key > 50)) return false;
  entry.result = KO_ERR_NOT_SUPPORTED;
  VOX_LOG(1, "param[%02u] non real-time only feature\n", index);
  return true;
}

constexpr uint32_t kRealTimeBits[3] = {kVidRealTime33, kVidRealTime34, kVidRealTime35};

}  // namespace

CAnimatorRT::CAnimatorRT() : CAnimatorRT(CreateEnginePorts()) {}

CAnimatorRT::CAnimatorRT(CEnginePorts ports) : CAnimatorBase(std::move(ports)) {
  // Speech analysis reads the default visemes map; make sure it is there
  // before anything can attach to it.
  FillDefaultVisemes();
  SetDefaults();
}

// Everything the context owns goes before its lock.
CAnimatorRT::~CAnimatorRT() { ReleaseStages(); }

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
  // returned, so we keep a copy rather than the host's pointer. Any length
  // is the host's NUL-terminated text; the log line below is cut by the logger.
  const size_t length = name == nullptr ? 0 : std::strlen(name);
  if (length == 0) return entry.result = KO_ERR_INVALID_VALUE;
  m_params.animationQueue.emplace_back(name, length);
  VOX_LOG(0, "animation value [%s]\n", m_params.animationQueue.back().c_str());
  return entry.result = 0;
}

template <class TRule>
void CAnimatorRT::ForEachEntry(koParameters* list, TRule&& rule) {
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    if (!RefuseNonRealTime(entry, i)) rule(entry, static_cast<int32_t>(entry.key), i);
  }
}

int32_t CAnimatorRT::SetParameters(koParameters* list) {
  if (!IsUsableList(list)) return KO_ERR_MISSING;
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (m_sessionCallActive) return RefuseReentry();
  ForEachEntry(list, [this](koParameter& entry, int32_t key, uint32_t) {
    if (key == 3) {
      SetAnimationValue(entry);
    } else if (key >= 33 && key <= 35) {
      m_rtKeys[key - 33] = ParamU32(entry);
      m_dirty.OutputVideo |= kRealTimeBits[key - 33];
      if (key == 33) VOX_LOG(0, "[%u]\n", m_rtKeys[0]);
      else VOX_LOG(0, "[%08X]\n", m_rtKeys[key - 33]);
      entry.result = 0;
    } else {
      SetParameter(entry);
    }
  });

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
  if (!IsUsableList(list)) return KO_ERR_MISSING;
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (m_sessionCallActive) return RefuseReentry();
  ForEachEntry(list, [this](koParameter& entry, int32_t key, uint32_t index) {
    if (key == 3) {
      entry.result = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(1, "param[%02u] invalid request for write only parameter\n", index);
    } else if (key >= 33 && key <= 35) {
      PutParamU32(entry, m_rtKeys[key - 33]);
      entry.result = 0;
    } else {
      GetParameter(entry);
    }
  });
  return 0;
}

void CAnimatorRT::Settle(uint32_t& word, int32_t r, koParameters* list, std::initializer_list<BitKey> results) {
  uint32_t settled = 0;
  for (const BitKey& item : results) {
    if ((word & item.bit) == 0) continue;
    SetParamResult(r, list, item.key, item.subKey);
    settled |= item.bit;
  }
  if (CountsAsApplied(r)) word &= ~settled;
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
  Settle(word, r, list, {{kInFormat, 5}, {kInChannels, 6}, {kInRate, 7}, {kInBits, 8, 0}, {kInFlag, 8, 2}});
  SetParamResult(r, list, 8, -1);
}

void CAnimatorRT::ApplyInputVideo(koParameters* list) {
  const int32_t r = m_pTracker->Start(m_params.cameraKind, m_params.cameraWidth, m_params.cameraHeight,
                                      m_params.cameraFps, m_params.trackerMode, m_params.cameraSetting);
  if (r < 0) VOX_LOG(1, "setting input video parameters error\n");
  uint32_t& word = m_dirty.InputVideo;
  Settle(word, r, list,
         {{kCamKind, 10}, {kCamSize, 12}, {kCamSize, 13}, {kCamSize, 11}, {kCamFps, 14}, {kCamSetting, 15},
          {kCamTrackerMode, 52}});
}

void CAnimatorRT::ApplyOutputFile(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  if (word & kVidFileName) {
    word |= kVidFileType;
    const int32_t r = m_outputFile.ApplyName(m_params.fileName.c_str());
    Settle(word, r, list, {{kVidFileName, 39}});
  }
  if (word & kVidFileType) {
    m_outputFile.ApplyType(m_params.fileType);
    // With no file to write, a host that pointed the output-audio user data
    // at this context gets both output-audio keys reset.
    if (!m_outputFile.HasFile() && m_params.outputAudioUser == static_cast<void*>(Handle())) {
      m_params.outputAudioCallback = nullptr;
      m_dirty.OutputAudio |= kOutCallback;
      VOX_LOG(0, "[%08X]\n", 0u);
      m_params.outputAudioUser = nullptr;
      m_dirty.OutputAudio |= kOutUser;
      VOX_LOG(0, "[%08X]\n", 0u);
    }
    Settle(word, 0, list, {{kVidFileType, 40}});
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
  Settle(word, r, list, {{kVidQuality, 37}});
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
    Settle(word, r, list,
           {{kVidFormat, 25}, {kVidSize, 26}, {kVidRealTime34, 34}, {kVidRealTime35, 35}, {kVidEncoder32, 32}});
  }
  if (word & (kVidEncoder29 | kVidFps | kVidEncoder30 | kVidEncoder31 | kVidRealTime33)) {
    const int32_t r = m_pVideoOutput->CheckEncoder(m_rtKeys[0], m_params.encoder29, m_params.videoFps,
                                                   m_params.encoder30, m_params.encoder31);
    if (r < 0) VOX_LOG(1, "video encoder initialization\n");
    Settle(word, r, list,
           {{kVidEncoder29, 29}, {kVidRealTime33, 33}, {kVidFps, 36}, {kVidEncoder30, 30}, {kVidEncoder31, 31}});
  }
  if (word & kVidBuffer) {
    const int32_t r = m_pVideoOutput->SetOutputBuffer(m_params.hostOutputBuffer);
    Settle(word, r, list, {{kVidBuffer, 45}});
  }
}

void CAnimatorRT::ApplyOutputVideo(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  ApplyOutputFile(list);
  if (word & kVidCameraFlags) {
    if (m_params.cameraPictureFlags & 1) m_pTracker->SetFrameCallback(&CAnimatorRT::OnCameraFrame, this);
    else m_pTracker->SetFrameCallback(nullptr, nullptr);
    m_pVideoOutput->SetFlags(m_params.cameraPictureFlags);
    Settle(word, 0, list, {{kVidCameraFlags, 38}});
  }
  if (word & kVidCallbackBits) {
    m_pVideoOutput->SetCallbacks(m_params.frameCallback, m_params.frameUser, m_params.rawFrameCallback,
                                 m_params.rawFrameUser);
    Settle(word, 0, list, {{kVidCallback, 43}, {kVidUser, 44}, {kVidRawCallback, 41}, {kVidRawUser, 42}});
  }
  ApplyRendererType(list);
  if (word & kVidQuality) {
    const int32_t r = m_pRenderer->SetQuality(m_params.quality);
    if (r < 0) VOX_LOG(1, "3D quality initialization\n");
    Settle(word, r, list, {{kVidQuality, 37}});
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
    Settle(word, r, list, {{kOutCallback, 22}, {kOutUser, 23}, {kOutInputCallback, 20}, {kOutInputUser, 21}});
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
  Settle(word, r, list,
         {{kOutFormat, 16}, {kOutBitRate, 17}, {kOutChannels, 18}, {kOutRate, 19}, {kOutFlag, 24, 1},
          {kOutSetting, 24, 5}});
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
  if (m_sessionCallActive) return RefuseReentry();
  if (!IsInitialised()) {
    VOX_LOG(1, "not initialized.\n");
    return KO_ERR_NOT_READY;
  }
  if (!m_inSession && (data == nullptr || size == 0)) return KO_ERR_MISSING;
  if (m_inSession && size != 0 && data == nullptr) return KO_ERR_MISSING;
  return RunSessionCall(data, size, consumed);
}

int32_t CAnimatorRT::ProcessVideoData(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (m_sessionCallActive) return RefuseReentry();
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
  if (m_sessionCallActive) return RefuseReentry();
  if (image == nullptr) return KO_ERR_MISSING;
  return RenderPreview(image);
}

void CAnimatorRT::OnCameraFrame(const uint8_t* luma, uint32_t width, uint32_t height, void* user) {
  auto* context = static_cast<CAnimatorRT*>(user);
  if (context != nullptr && context->IsInitialised()) context->ComposeCameraFrame(luma, width, height);
}
