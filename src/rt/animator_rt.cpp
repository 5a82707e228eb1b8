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
  if (!IsOfflineOnlyKey(KeyOf(entry))) return false;
  entry.result = KO_ERR_NOT_SUPPORTED;
  VOX_LOG(1, "param[%02u] non real-time only feature\n", index);
  return true;
}

using K = ParamKey;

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
  m_inputExtras = InputFormatExtras{};
  m_realTimeEncoder = RealTimeEncoderSettings{};
  m_dirty.OutputVideo |= kVidRealTimeBits;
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

template <class TRule>
void CAnimatorRT::ForEachEntry(koParameters* list, TRule&& rule) {
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    if (!RefuseNonRealTime(entry, i)) rule(entry, KeyOf(entry), i);
  }
}

uint32_t& CAnimatorRT::RealTimeEncoderField(ParamKey key) {
  switch (key) {
    case K::RealTimeBitRate: return m_realTimeEncoder.bitRate;
    case K::RealTimeFlags: return m_realTimeEncoder.flags;
    default: return m_realTimeEncoder.codecTag;
  }
}

int32_t CAnimatorRT::SetRealTimeEncoderKey(koParameter& entry) {
  const ParamKey key = KeyOf(entry);
  uint32_t& field = RealTimeEncoderField(key);
  field = ParamU32(entry);
  switch (key) {
    case K::RealTimeBitRate:
      m_dirty.OutputVideo |= kVidRealTimeBitRate;
      VOX_LOG(0, "[%u]\n", field);
      break;
    case K::RealTimeFlags:
      m_dirty.OutputVideo |= kVidRealTimeFlags;
      VOX_LOG(0, "[%08X]\n", field);
      break;
    default:
      m_dirty.OutputVideo |= kVidRealTimeCodecTag;
      VOX_LOG(0, "[%08X]\n", field);
      break;
  }
  return entry.result = 0;
}

int32_t CAnimatorRT::SetParameters(koParameters* list) {
  if (!IsUsableList(list)) return KO_ERR_MISSING;
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (m_sessionCallActive) return RefuseReentry();
  ForEachEntry(list, [this](koParameter& entry, ParamKey key, uint32_t) {
    if (key == K::PlayAnimation) {
      SetAnimationValue(entry);
    } else if (IsRealTimeEncoderKey(key)) {
      SetRealTimeEncoderKey(entry);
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
  ForEachEntry(list, [this](koParameter& entry, ParamKey key, uint32_t index) {
    if (key == K::PlayAnimation) {
      entry.result = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(1, "param[%02u] invalid request for write only parameter\n", index);
    } else if (IsRealTimeEncoderKey(key)) {
      PutParamU32(entry, RealTimeEncoderField(key));
      entry.result = 0;
    } else {
      GetParameter(entry);
    }
  });
  return 0;
}

void CAnimatorRT::BitKey::WriteResult(int32_t r, koParameters* list) const {
  if (m_inputSub) SetParamResult(r, list, *m_inputSub);
  else if (m_outputSub) SetParamResult(r, list, *m_outputSub);
  else SetParamResult(r, list, m_key);
}

void CAnimatorRT::Settle(uint32_t& word, int32_t r, koParameters* list, std::initializer_list<BitKey> results) {
  uint32_t settled = 0;
  for (const BitKey& item : results) {
    if ((word & item.Bit()) == 0) continue;
    item.WriteResult(r, list);
    settled |= item.Bit();
  }
  if (CountsAsApplied(r)) word &= ~settled;
}

void CAnimatorRT::ApplyParameters(koParameters* list) {
  SetParamResult(0, list, K::PlayAnimation);
  if (m_dirty.InputAudio != 0) ApplyInputAudio(list);
  if (m_dirty.InputVideo != 0) ApplyInputVideo(list);
  if (m_dirty.OutputVideo != 0) ApplyOutputVideo(list);
  if (m_dirty.OutputAudio != 0) ApplyOutputAudio(list);
  if (m_dirty.Scene != 0) ApplyScene(list);
}

void CAnimatorRT::ApplyInputAudio(koParameters* list) {
  CAudioFormat format;
  format.channels = m_params.inputChannels;
  format.rate = m_params.inputRate;
  format.bitRate = 0;
  format.bitsPerSample = m_params.inputBits;
  format.sampleFlag = m_params.inputFlag;
  format.setting = m_inputExtras.setting;
  for (int i = 0; i < 3; ++i) format.settings[i] = m_inputExtras.settings[i];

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
      m_inputExtras.setting = format.setting;
      for (int i = 0; i < 3; ++i) m_inputExtras.settings[i] = format.settings[i];
    }
  }
  uint32_t& word = m_dirty.InputAudio;
  Settle(word, r, list,
         {{kInFormat, K::InputAudioFormat}, {kInChannels, K::InputChannels}, {kInRate, K::InputRate},
          {kInBits, InputSampleKey::Bits}, {kInFlag, InputSampleKey::Flag}});
  SetParamResult(r, list, K::InputSampleFormat);
}

void CAnimatorRT::ApplyInputVideo(koParameters* list) {
  const int32_t r = m_pTracker->Start(m_params.cameraKind, m_params.cameraWidth, m_params.cameraHeight,
                                      m_params.cameraFps, m_params.trackerMode, m_params.cameraSetting);
  if (r < 0) VOX_LOG(1, "setting input video parameters error\n");
  uint32_t& word = m_dirty.InputVideo;
  Settle(word, r, list,
         {{kCamKind, K::CameraKind}, {kCamSize, K::CameraWidth}, {kCamSize, K::CameraHeight},
          {kCamSize, K::CameraSizeIndex}, {kCamFps, K::CameraFps}, {kCamSetting, K::CameraSetting},
          {kCamTrackerMode, K::TrackerMode}});
}

void CAnimatorRT::ApplyOutputFile(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  if (word & kVidFileName) {
    word |= kVidFileType;
    const int32_t r = m_outputFile.ApplyName(m_params.fileName.c_str());
    Settle(word, r, list, {{kVidFileName, K::OutputFileName}});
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
    Settle(word, 0, list, {{kVidFileType, K::OutputFileType}});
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
  Settle(word, r, list, {{kVidQuality, K::RenderQuality}});
}

void CAnimatorRT::ApplyEncoder(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  if (word & (kVidFormat | kVidSize | kVidEncoderPasses | kVidRealTimeFlags | kVidRealTimeCodecTag)) {
    if (word & kVidSize) word |= kVidBuffer;
    int32_t r = m_pVideoOutput->InitEncoder(m_params.videoFormat, m_params.videoWidth, m_params.videoHeight,
                                            m_realTimeEncoder.flags, m_realTimeEncoder.codecTag,
                                            m_params.encoderPasses);
    if (r < 0) {
      VOX_LOG(1, "video encoder initialization error\n");
    } else {
      if (m_inSession) {
        r = m_pVideoOutput->SetImageFormat(m_pRenderer->ImageType(), m_params.videoWidth, m_params.videoHeight);
        if (r < 0) VOX_LOG(1, "image format error [%d]\n", r);
        word |= kVidBuffer;
      }
      word |= kVidEncoderBitRate;  // a new encoder is checked again
    }
    Settle(word, r, list,
           {{kVidFormat, K::OutputVideoFormat}, {kVidSize, K::OutputSizeIndex}, {kVidRealTimeFlags, K::RealTimeFlags},
            {kVidRealTimeCodecTag, K::RealTimeCodecTag}, {kVidEncoderPasses, K::EncoderPasses}});
  }
  if (word & (kVidEncoderBitRate | kVidFps | kVidEncoderMaxFrameRate | kVidEncoderKeyInterval | kVidRealTimeBitRate)) {
    const int32_t r = m_pVideoOutput->CheckEncoder(m_realTimeEncoder.bitRate, m_params.encoderBitRate,
                                                   m_params.videoFps, m_params.encoderMaxFrameRate,
                                                   m_params.encoderKeyInterval);
    if (r < 0) VOX_LOG(1, "video encoder initialization\n");
    Settle(word, r, list,
           {{kVidEncoderBitRate, K::EncoderBitRate}, {kVidRealTimeBitRate, K::RealTimeBitRate}, {kVidFps, K::OutputFps},
            {kVidEncoderMaxFrameRate, K::EncoderMaxFrameRate}, {kVidEncoderKeyInterval, K::EncoderKeyInterval}});
  }
  if (word & kVidBuffer) {
    const int32_t r = m_pVideoOutput->SetOutputBuffer(m_params.hostOutputBuffer);
    Settle(word, r, list, {{kVidBuffer, K::HostOutputBuffer}});
  }
}

void CAnimatorRT::ApplyOutputVideo(koParameters* list) {
  uint32_t& word = m_dirty.OutputVideo;
  ApplyOutputFile(list);
  if (word & kVidCameraFlags) {
    if (m_params.cameraPictureFlags & kVideoFlagCameraHalf) m_pTracker->SetFrameCallback(&CAnimatorRT::OnCameraFrame, this);
    else m_pTracker->SetFrameCallback(nullptr, nullptr);
    m_pVideoOutput->SetFlags(m_params.cameraPictureFlags);
    Settle(word, 0, list, {{kVidCameraFlags, K::CameraPictureFlags}});
  }
  if (word & kVidCallbackBits) {
    m_pVideoOutput->SetCallbacks(m_params.frameCallback, m_params.frameUser, m_params.rawFrameCallback,
                                 m_params.rawFrameUser);
    Settle(word, 0, list,
           {{kVidCallback, K::FrameCallback}, {kVidUser, K::FrameUserData}, {kVidRawCallback, K::RawFrameCallback},
            {kVidRawUser, K::RawFrameUserData}});
  }
  ApplyRendererType(list);
  if (word & kVidQuality) {
    const int32_t r = m_pRenderer->SetQuality(m_params.quality);
    if (r < 0) VOX_LOG(1, "3D quality initialization\n");
    Settle(word, r, list, {{kVidQuality, K::RenderQuality}});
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
    Settle(word, r, list,
           {{kOutCallback, K::OutputAudioCallback}, {kOutUser, K::OutputAudioUserData},
            {kOutInputCallback, K::InputAudioCallback}, {kOutInputUser, K::InputAudioUserData}});
  }
  if (m_params.outputAudioCallback == nullptr || (word & kOutFormatBits) == 0) return;

  CAudioFormat format;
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
         {{kOutFormat, K::OutputAudioFormat}, {kOutBitRate, K::OutputBitRate}, {kOutChannels, K::OutputChannels},
          {kOutRate, K::OutputRate}, {kOutFlag, OutputSampleKey::Flag}, {kOutSetting, OutputSampleKey::Setting}});
  SetParamResult(r, list, K::OutputSampleFormat);
}

void CAnimatorRT::ApplyScene(koParameters* list) {
  uint32_t& word = m_dirty.Scene;
  if ((word & kSceneAvatar) && m_params.pAvatar != nullptr) {
    CMemoryBlock* avatar = m_params.pAvatar;
    const int32_t r = m_pRenderer->LoadAvatar(avatar->ConstData(), avatar->Size());
    if (r < 0) {
      VOX_LOG(1, "3d model loading error\n");
    } else {
      if (m_inSession) m_pRenderer->BeginRealTime(1000.0f / m_params.videoFps, m_params.lipSyncMode);
      word &= ~kSceneAvatar;
    }
    // The host may destroy the handle once this call returns.
    m_params.pAvatar = nullptr;
    SetParamResult(r, list, K::Avatar);
  }
  if (word & kSceneBackground) {
    int32_t r;
    if (m_params.pBackground != nullptr) {
      r = m_pRenderer->SetBackgroundImage(m_params.pBackground->ConstData(), m_params.pBackground->Size());
      SetParamResult(r, list, K::BackgroundImage);
    } else {
      const uint8_t* c = m_params.backgroundColor;
      r = m_pRenderer->SetBackgroundColor(c[0] | (c[1] << 8) | (static_cast<uint32_t>(c[2]) << 16));
      SetParamResult(r, list, K::BackgroundColor);
    }
    if (r < 0) VOX_LOG(1, "background loading error\n");
    else word &= ~kSceneBackground;
    m_params.pBackground = nullptr;
  }
  if (word & kSceneMode) {
    // The next session starts in the new mode.
    if (m_inSession) ProcessAudioData(nullptr, 0, nullptr);
    word &= ~kSceneMode;
    SetParamResult(0, list, K::SpeechLevelMode);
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
