/*
 * The real-time context. SetParameters stores each entry through m_store, which marks changed keys
 * as bits in per-group dirty words. ApplyParameters then pushes each dirty group to the audio,
 * tracker, renderer and video-output stages in a fixed order, writing each step's result back into
 * the entries that caused it. A bit clears only when its step succeeded or fell back to another
 * format, so failed changes are tried again on the next SetParameters call. The parameter, data
 * and preview calls take the recursive lock and refuse calls made from inside a session call.
 */
#include "rt/animator_rt.h"

#include <cinttypes>
#include <cstring>

#include "avatar/avatar.h"
#include "common/common.h"
#include "imaging/imaging.h"
#include "platform/platform.h"
#include "rt/session.h"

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
  VOX_LOG(kLogRefusal, "param[%02u] non real-time only feature\n", index);
  return true;
}

using K = ParamKey;

}  // namespace

CAnimatorRT::CAnimatorRT() : CAnimatorRT(CreateEnginePorts()) {}

CAnimatorRT::CAnimatorRT(CEnginePorts ports)
    : CAnimatorBase(std::move(ports)), m_session(std::make_unique<CSession>(m_stages, m_outputFile, m_store)) {
  // Speech analysis reads the default visemes map; make sure it is there
  // before anything can attach to it.
  FillDefaultVisemes();
  // Called in this constructor's body, this resolves to CAnimatorRT::SetDefaults, so the real-time
  // defaults are laid over the base ones.
  SetDefaults();
}

// Everything the context owns goes before its lock.
CAnimatorRT::~CAnimatorRT() { ReleaseStages(); }

void CAnimatorRT::SetDefaults() {
  CAnimatorBase::SetDefaults();
  m_store.SetRealTimeDefaults();
}

int32_t CAnimatorRT::SetAnimationValue(koParameter& entry) { return m_store.QueueAnimation(entry); }

template <class TRule>
void CAnimatorRT::ForEachEntry(koParameters* list, TRule&& rule) {
  // Both callers have checked the list with IsUsableList before this runs; the index passed along
  // serves the log lines.
  for (uint32_t i = 0; i < list->count; ++i) {
    koParameter& entry = list->list[i];
    if (!RefuseNonRealTime(entry, i)) rule(entry, KeyOf(entry), i);
  }
}

int32_t CAnimatorRT::SetParameters(koParameters* list) {
  ParamGroup& dirty = m_store.Dirty();
  if (!IsUsableList(list)) return KO_ERR_MISSING;
  CAutoLock<CRecursiveLock> hold(m_lock);
  // A host callback inside a session call runs on the same thread, and the recursive lock would
  // let it straight back in. This flag refuses it instead.
  if (m_sessionCallActive) return RefuseReentry();
  // Every entry is stored first; only then does ApplyParameters act on the accumulated bits, so
  // related keys in one list are applied together.
  ForEachEntry(list, [this](koParameter& entry, ParamKey key, uint32_t) {
    if (key == K::PlayAnimation) {
      SetAnimationValue(entry);
    } else if (IsRealTimeEncoderKey(key)) {
      m_store.SetRealTimeEncoderKey(entry);
    } else {
      SetParameter(entry);
    }
  });

  ApplyParameters(list);

  // Recomputed after every call, so a change that failed to apply turns the context back to not
  // initialised.
  const bool initialised = ComputeInitialised();
  m_initialised = initialised;
  // The tracker's thread shows camera pictures only while the context is
  // ready; the video output keeps that switch under its picture lock.
  m_stages.videoOutput->EnableCameraPictures(initialised);
  if (initialised) {
    VOX_LOG(kLogProgress, "parameters applied\n");
  } else {
    VOX_LOG(kLogRefusal, "flags:[%08X][%08X][%08X][%08X][%08X]\n", dirty.Scene, dirty.InputAudio, dirty.InputVideo,
            dirty.OutputAudio, dirty.OutputVideo);
  }
  // Returns 0 even when steps failed; each key's outcome is in its entry's result.
  return 0;
}

bool CAnimatorRT::ComputeInitialised() const {
  const CAnimatorParams& params = m_store.Params();
  const ParamGroup& dirty = m_store.Dirty();
  // An output group may stay dirty when it has no callback. For example, pending output-audio bits
  // with a null outputAudioCallback still count as ready.
  return dirty.Scene == 0 && dirty.InputAudio == 0 && dirty.InputVideo == 0 &&
         (dirty.OutputAudio == 0 || params.outputAudioCallback == nullptr) &&
         (dirty.OutputVideo == 0 || params.frameCallback == nullptr);
}

int32_t CAnimatorRT::GetParameters(koParameters* list) {
  if (!IsUsableList(list)) return KO_ERR_MISSING;
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (m_sessionCallActive) return RefuseReentry();
  ForEachEntry(list, [this](koParameter& entry, ParamKey key, uint32_t index) {
    if (key == K::PlayAnimation) {
      // PlayAnimation is write-only: SetParameters queues it, and a read is refused.
      entry.result = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(kLogRefusal, "param[%02u] invalid request for write only parameter\n", index);
    } else if (IsRealTimeEncoderKey(key)) {
      // Real-time encoder keys are read back from the store as 32-bit values, bypassing
      // GetParameter.
      PutParamU32(entry, m_store.RealTimeEncoderValue(key));
      entry.result = 0;
    } else {
      GetParameter(entry);
    }
  });
  return 0;
}

// An item stands for one key: an input-sample sub-key, an output-sample sub-key or a plain key,
// checked in that order.
void CAnimatorRT::BitKey::WriteResult(int32_t r, koParameters* list) const {
  if (m_inputSub) SetParamResult(r, list, *m_inputSub);
  else if (m_outputSub) SetParamResult(r, list, *m_outputSub);
  else SetParamResult(r, list, m_key);
}

// Writes r to the entries of every item whose bit is set in word, then clears those bits only if r
// counts as applied. Items may share a bit, and all of them get the result. Example: word 0b101
// with items for 0b001 and 0b010 and r = 0 writes only the first item and leaves 0b100.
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
  ParamGroup& dirty = m_store.Dirty();
  // PlayAnimation entries were only queued above, so they report 0 whatever the groups do.
  SetParamResult(0, list, K::PlayAnimation);
  // The order matters. Input audio precedes output audio because a changed input format sets
  // kOutFormat. Output video precedes output audio because ApplyOutputFile may reset output-audio
  // keys, and it precedes the scene because a renderer change marks the background dirty.
  if (dirty.InputAudio != 0) ApplyInputAudio(list);
  if (dirty.InputVideo != 0) ApplyInputVideo(list);
  if (dirty.OutputVideo != 0) ApplyOutputVideo(list);
  if (dirty.OutputAudio != 0) ApplyOutputAudio(list);
  if (dirty.Scene != 0) ApplyScene(list);
}

void CAnimatorRT::ApplyInputAudio(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  // Filled from the stored values; NormalizeFormat may adjust them, and on success the adjusted
  // values are written back, so a read returns what is in effect.
  CAudioFormat format;
  format.channels = params.inputChannels;
  format.rate = params.inputRate;
  format.bitRate = 0;
  format.bitsPerSample = params.inputBits;
  format.sampleFlag = params.inputFlag;
  format.setting = m_store.InputExtras().setting;
  for (int i = 0; i < 3; ++i) format.settings[i] = m_store.InputExtras().settings[i];

  int32_t r = m_stages.audio->NormalizeFormat(AudioDirection::Input, params.inputFormatId, format);
  if (r < 0) {
    VOX_LOG(kLogError, "input audio format is invalid [%d]\n", r);
  } else {
    r = m_stages.audio->SetInputFormat(params.inputFormatId, format);
    if (r < 0) {
      VOX_LOG(kLogError, "setting input audio parameters error [%d]\n", r);
    } else {
      // Compared before the write-back. If a requested rate of 44100 comes back as 48000,
      // kOutFormat is set and ApplyOutputAudio runs later in this same call.
      if (format.channels != params.inputChannels || format.rate != params.inputRate ||
          format.bitsPerSample != params.inputBits) {
        dirty.OutputAudio |= kOutFormat;  // the output converter depends on the input
      }
      params.inputChannels = format.channels;
      params.inputRate = format.rate;
      params.inputBits = format.bitsPerSample;
      params.inputFlag = format.sampleFlag;
      m_store.InputExtras().setting = format.setting;
      for (int i = 0; i < 3; ++i) m_store.InputExtras().settings[i] = format.settings[i];
    }
  }
  uint32_t& word = dirty.InputAudio;
  // r is the normalise result if that failed, else the set result, so every input-audio entry
  // reports the step that decided it.
  Settle(word, r, list,
         {{kInFormat, K::InputAudioFormat}, {kInChannels, K::InputChannels}, {kInRate, K::InputRate},
          {kInBits, InputSampleKey::Bits}, {kInFlag, InputSampleKey::Flag}});
  // This key has no dirty bit of its own; it takes the group's result whenever the group is
  // applied.
  SetParamResult(r, list, K::InputSampleFormat);
}

void CAnimatorRT::ApplyInputVideo(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  // All the camera settings go into one Start call, so any single input-video bit restarts the
  // tracker with the full set.
  const int32_t r = m_stages.tracker->Start(params.cameraKind, params.cameraWidth, params.cameraHeight,
                                      params.cameraFps, params.trackerMode, params.cameraSetting);
  if (r < 0) VOX_LOG(kLogRefusal, "setting input video parameters error\n");
  uint32_t& word = dirty.InputVideo;
  // The three size keys share kCamSize, so the width, height and size index entries all report the
  // same result.
  Settle(word, r, list,
         {{kCamKind, K::CameraKind}, {kCamSize, K::CameraWidth}, {kCamSize, K::CameraHeight},
          {kCamSize, K::CameraSizeIndex}, {kCamFps, K::CameraFps}, {kCamSetting, K::CameraSetting},
          {kCamTrackerMode, K::TrackerMode}});
}

void CAnimatorRT::ApplyOutputFile(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  uint32_t& word = dirty.OutputVideo;
  // A new name also sets kVidFileType, so ApplyType runs again in this same call.
  if (word & kVidFileName) {
    word |= kVidFileType;
    const int32_t r = m_outputFile.ApplyName(params.fileName.c_str());
    Settle(word, r, list, {{kVidFileName, K::OutputFileName}});
  }
  if (word & kVidFileType) {
    m_outputFile.ApplyType(params.fileType);
    // With no file to write, a host that pointed the output-audio user data
    // at this context gets both output-audio keys reset.
    if (!m_outputFile.HasFile() && params.outputAudioUser == static_cast<void*>(Handle())) {
      params.outputAudioCallback = nullptr;
      dirty.OutputAudio |= kOutCallback;
      VOX_LOG(kLogProgress, "[%08X]\n", 0u);
      params.outputAudioUser = nullptr;
      dirty.OutputAudio |= kOutUser;
      VOX_LOG(kLogProgress, "[%08X]\n", 0u);
    }
    // The type entry always reports 0.
    Settle(word, 0, list, {{kVidFileType, K::OutputFileType}});
  }
}

void CAnimatorRT::ApplyRendererType(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  uint32_t& word = dirty.OutputVideo;
  // 32-bit pictures whenever someone sees them as such or a converter starts
  // from them; otherwise packed Cr, Cb, Y.
  const bool thirtyTwoBit = params.cameraPictureFlags != 0 || params.rawFrameCallback != nullptr ||
                            (params.videoFormat >= 0 && params.videoFormat <= static_cast<int32_t>(VOF_I420));
  const uint32_t type = thirtyTwoBit ? AIT_BGRA32 : AIT_I420;
  // An unchanged type returns before any Settle, leaving a pending kVidQuality for the quality
  // step in ApplyOutputVideo. When Init runs and succeeds, it settles kVidQuality itself, since
  // Init takes the quality, and that later step is skipped.
  if (m_stages.renderer->ImageType() == type) return;
  // A new device loses the background; apply it again below.
  dirty.Scene |= kSceneBackground;
  int32_t r = m_stages.renderer->Init(type, params.videoWidth, params.videoHeight, params.quality);
  if (r < 0) {
    VOX_LOG(kLogRefusal, "3D initialization\n");
  } else if (m_session->Active()) {
    r = m_stages.videoOutput->SetImageFormat(params.videoWidth, params.videoHeight);
    if (r < 0) VOX_LOG(kLogRefusal, "image format error [%d]\n", r);
    word |= kVidBuffer;
  }
  Settle(word, r, list, {{kVidQuality, K::RenderQuality}});
}

void CAnimatorRT::ApplyEncoder(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  uint32_t& word = dirty.OutputVideo;
  // Any of these bits rebuilds the encoder, and a size change also queues the host buffer.
  if (word & (kVidFormat | kVidSize | kVidEncoderPasses | kVidRealTimeFlags | kVidRealTimeCodecTag)) {
    if (word & kVidSize) word |= kVidBuffer;
    int32_t r = m_stages.videoOutput->InitEncoder(params.videoFormat, params.videoWidth, params.videoHeight);
    if (r < 0) {
      VOX_LOG(kLogRefusal, "video encoder initialization error\n");
    } else {
      if (m_session->Active()) {
        r = m_stages.videoOutput->SetImageFormat(params.videoWidth, params.videoHeight);
        if (r < 0) VOX_LOG(kLogRefusal, "image format error [%d]\n", r);
        word |= kVidBuffer;
      }
      word |= kVidEncoderBitRate;  // a new encoder is checked again
    }
    Settle(word, r, list,
           {{kVidFormat, K::OutputVideoFormat}, {kVidSize, K::OutputSizeIndex}, {kVidRealTimeFlags, K::RealTimeFlags},
            {kVidRealTimeCodecTag, K::RealTimeCodecTag}, {kVidEncoderPasses, K::EncoderPasses}});
  }
  // Rate keys need only a check against the current encoder; after a successful rebuild this check
  // runs too, through the bit set above.
  if (word & (kVidEncoderBitRate | kVidFps | kVidEncoderMaxFrameRate | kVidEncoderKeyInterval | kVidRealTimeBitRate)) {
    const int32_t r = m_stages.videoOutput->CheckEncoder();
    if (r < 0) VOX_LOG(kLogRefusal, "video encoder initialization\n");
    Settle(word, r, list,
           {{kVidEncoderBitRate, K::EncoderBitRate}, {kVidRealTimeBitRate, K::RealTimeBitRate}, {kVidFps, K::OutputFps},
            {kVidEncoderMaxFrameRate, K::EncoderMaxFrameRate}, {kVidEncoderKeyInterval, K::EncoderKeyInterval}});
  }
  // Runs last, so a buffer change queued by the renderer or encoder steps above applies in the
  // same call. For example, a new output size reaches here through kVidBuffer.
  if (word & kVidBuffer) {
    const int32_t r = m_stages.videoOutput->SetOutputBuffer(params.hostOutputBuffer);
    Settle(word, r, list, {{kVidBuffer, K::HostOutputBuffer}});
  }
}

void CAnimatorRT::ApplyOutputVideo(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  uint32_t& word = dirty.OutputVideo;
  // The renderer steps run before ApplyEncoder because a renderer change can queue kVidBuffer for
  // the encoder's last step.
  ApplyOutputFile(list);
  if (word & kVidCameraFlags) {
    // Tracked camera pictures go straight to the video output's camera half.
    m_stages.tracker->SetCameraSink((params.cameraPictureFlags & kVideoFlagCameraHalf) ? m_stages.videoOutput.get()
                                                                                       : nullptr);
    m_stages.videoOutput->SetFlags(params.cameraPictureFlags);
    Settle(word, 0, list, {{kVidCameraFlags, K::CameraPictureFlags}});
  }
  if (word & kVidCallbackBits) {
    m_stages.videoOutput->SetCallbacks(params.frameCallback, params.frameUser, params.rawFrameCallback,
                                 params.rawFrameUser);
    Settle(word, 0, list,
           {{kVidCallback, K::FrameCallback}, {kVidUser, K::FrameUserData}, {kVidRawCallback, K::RawFrameCallback},
            {kVidRawUser, K::RawFrameUserData}});
  }
  ApplyRendererType(list);
  if (word & kVidQuality) {
    const int32_t r = m_stages.renderer->SetQuality(params.quality);
    if (r < 0) VOX_LOG(kLogRefusal, "3D quality initialization\n");
    Settle(word, r, list, {{kVidQuality, K::RenderQuality}});
  }
  // kVidSize is not cleared here; ApplyEncoder reads it again to rebuild the encoder and settles
  // it there.
  if ((word & kVidSize) && m_stages.renderer->Resize(params.videoWidth, params.videoHeight) < 0)
    VOX_LOG(kLogRefusal, "3D resize\n");
  ApplyEncoder(list);
}

void CAnimatorRT::ApplyOutputAudio(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  uint32_t& word = dirty.OutputAudio;
  if (word & kOutCallbackBits) {
    // The callbacks are taken at each session start.
    int32_t r = 0;
    // NOT_SUPPORTED does not count as applied, so these bits stay set until a SetParameters call
    // made while no session runs.
    if (m_session->Active()) {
      r = KO_ERR_NOT_SUPPORTED;
      VOX_LOG(kLogRefusal, "parameters will be applied at next start.\n");
    }
    Settle(word, r, list,
           {{kOutCallback, K::OutputAudioCallback}, {kOutUser, K::OutputAudioUserData},
            {kOutInputCallback, K::InputAudioCallback}, {kOutInputUser, K::InputAudioUserData}});
  }
  // Without a callback the format bits wait; ComputeInitialised already ignores them in that case.
  if (params.outputAudioCallback == nullptr || (word & kOutFormatBits) == 0) return;

  CAudioFormat format;
  format.channels = params.outputChannels;
  format.rate = params.outputRate;
  format.bitRate = params.outputBitRate;
  format.bitsPerSample = params.outputBits;
  format.sampleFlag = params.outputFlag;
  format.settings[0] = params.outputUnkeyed;
  format.settings[1] = params.outputSetting;
  int32_t r = m_stages.audio->NormalizeFormat(AudioDirection::Output, params.outputFormatId, format);
  if (r < 0) {
    VOX_LOG(kLogRefusal, "output audio format is invalid\n");
  } else {
    r = m_stages.audio->SetOutputFormat(params.outputFormatId, format);
    if (r < 0) VOX_LOG(kLogRefusal, "setting output audio parameters error\n");
    params.outputChannels = format.channels;
    params.outputRate = format.rate;
    params.outputBitRate = format.bitRate;
    params.outputBits = format.bitsPerSample;
    params.outputFlag = format.sampleFlag;
    params.outputUnkeyed = format.settings[0];
    params.outputSetting = format.settings[1];
  }
  Settle(word, r, list,
         {{kOutFormat, K::OutputAudioFormat}, {kOutBitRate, K::OutputBitRate}, {kOutChannels, K::OutputChannels},
          {kOutRate, K::OutputRate}, {kOutFlag, OutputSampleKey::Flag}, {kOutSetting, OutputSampleKey::Setting}});
  SetParamResult(r, list, K::OutputSampleFormat);
}

void CAnimatorRT::ApplyScene(koParameters* list) {
  CAnimatorParams& params = m_store.Params();
  ParamGroup& dirty = m_store.Dirty();
  uint32_t& word = dirty.Scene;
  if ((word & kSceneAvatar) && !params.pAvatar.Empty()) {
    const CMemoryBlock* avatar = params.pAvatar.block.get();
    // An avatar whose block could not be built carries its failure code, which is reported in
    // place of a load.
    const int32_t r =
        avatar != nullptr ? m_stages.renderer->LoadAvatar(avatar->ConstData(), avatar->Size()) : params.pAvatar.failure;
    if (r < 0) {
      VOX_LOG(kLogRefusal, "3d model loading error\n");
    } else {
      // BeginRealTime is called again for the new model, with the frame period in milliseconds:
      // videoFps 25 gives 40.
      if (m_session->Active()) m_stages.renderer->BeginRealTime(1000.0f / params.videoFps, params.lipSyncMode);
      word &= ~kSceneAvatar;
    }
    // The host may destroy the handle once this call returns.
    params.pAvatar = {};
    SetParamResult(r, list, K::Avatar);
  }
  if (word & kSceneBackground) {
    int32_t r;
    if (!params.pBackground.Empty()) {
      const CMemoryBlock* picture = params.pBackground.block.get();
      r = picture != nullptr ? m_stages.renderer->SetBackgroundImage(picture->ConstData(), picture->Size())
                             : params.pBackground.failure;
      SetParamResult(r, list, K::BackgroundImage);
    } else {
      const uint8_t* c = params.backgroundColor;
      // The three colour bytes are packed low to high: {0x10, 0x20, 0x30} gives 0x302010.
      r = m_stages.renderer->SetBackgroundColor(c[0] | (c[1] << 8) | (static_cast<uint32_t>(c[2]) << 16));
      SetParamResult(r, list, K::BackgroundColor);
    }
    if (r < 0) VOX_LOG(kLogRefusal, "background loading error\n");
    else word &= ~kSceneBackground;
    // The picture is released after either outcome, like the avatar above.
    params.pBackground = {};
  }
  if (word & kSceneMode) {
    // The next session starts in the new mode, so a running one ends here.
    // Its stop frames can fail (they need a working output): the session then
    // goes on and the change stays pending, its entries told why.
    const int32_t r = m_session->Active() ? EndSession() : 0;
    Settle(word, r, list, {{kSceneMode, K::SpeechLevelMode}});
  }
}

int32_t CAnimatorRT::EndSession() {
  // Host callbacks of the stop frames may not call back into the context,
  // as during any session call.
  CSessionCallMark mark(m_sessionCallActive);
  // Null data with size 0 asks the session to finish; ProcessAudioData accepts the same call from
  // the host while a session runs.
  return m_session->Process(nullptr, 0, nullptr);
}

int32_t CAnimatorRT::ProcessAudioData(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  // Cleared before any refusal, so the host never reads a stale count.
  if (consumed != nullptr) *consumed = 0;
  if (m_sessionCallActive) return RefuseReentry();
  if (!IsInitialised()) {
    VOX_LOG(kLogRefusal, "not initialized.\n");
    return KO_ERR_NOT_READY;
  }
  // Empty input is refused when no session runs. During a session, size 0 is accepted, which is
  // the same call EndSession makes.
  if (!m_session->Active() && (data == nullptr || size == 0)) return KO_ERR_MISSING;
  if (m_session->Active() && size != 0 && data == nullptr) return KO_ERR_MISSING;
  CSessionCallMark mark(m_sessionCallActive);
  return m_session->Process(data, size, consumed);
}

int32_t CAnimatorRT::ProcessVideoData(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  // Nothing is taken unless the frames are queued.
  if (consumed != nullptr) *consumed = 0;
  if (m_sessionCallActive) return RefuseReentry();
  if (!IsInitialised()) {
    VOX_LOG(kLogRefusal, "not initialized.\n");
    return KO_ERR_NOT_READY;
  }
  if (data == nullptr || size == 0) return KO_ERR_MISSING;
  // Frames are refused until the tracker has its thread to queue them on.
  if (!m_stages.tracker->HasThread()) return KO_ERR_NOT_READY;
  uint32_t count = size;
  const int32_t r = m_stages.tracker->PushFrame(data, &count);
  // On success the whole buffer counts as taken.
  if (consumed != nullptr && r >= 0) *consumed = size;
  return r;
}

int32_t CAnimatorRT::GetPreviewImage(koImage* image) {
  CAutoLock<CRecursiveLock> hold(m_lock);
  if (m_sessionCallActive) return RefuseReentry();
  if (image == nullptr) return KO_ERR_MISSING;
  return RenderPreview(image);
}

int32_t CAnimatorRT::RefuseReentry() const {
  VOX_LOG(kLogRefusal, "context busy: call from inside a callback refused\n");
  return KO_ERR_NOT_READY;
}

// These three read the session without taking the context lock.
bool CAnimatorRT::InSession() const { return m_session->Active(); }
uint32_t CAnimatorRT::FrameIndexAt(uint32_t milliseconds) const { return m_session->FrameIndexAt(milliseconds); }
uint32_t CAnimatorRT::CurrentFrame() const { return m_session->CurrentFrame(); }
