// The narrow views the engine context has of the stages it drives: the avatar
// renderer, the video output, the audio pipeline and the face tracker. The
// context talks only to these interfaces, so each stage plugs in when it is
// built, and tests drive the context with small doubles.
#pragma once

#include <cstdint>
#include <memory>

#include "common/audio_format.h"
#include "speech/speech.h"
#include "voxavatar.h"

class CFrameObserver;
struct HeadPose;

// A finished frame handed to the video output: its size, and its bytes
// either read where they are or copied out.
class CFrameSource {
public:
  virtual int32_t GetFrameSize(uint32_t* bytes) const = 0;
  // Copies the frame (GetFrameSize bytes) to destination.
  virtual int32_t CopyFrame(uint8_t* destination) = 0;
  // The frame's GetFrameSize bytes, when CopyFrame would write them
  // unchanged and do nothing else; null when only a copy will do. Valid
  // until the frame changes.
  virtual const uint8_t* FinishedFrame() = 0;

protected:
  ~CFrameSource() = default;
};

// Where the tracking hands each converted camera picture, face or not.
class CCameraPictureSink {
public:
  // luma: 8-bit pixels of width x height, rows padded to 4 bytes, bottom
  // row first. Runs on whichever thread tracks the frame, under the
  // tracker's lock: its worker, or the host's audio call that tracks the
  // due frames the worker has not yet taken.
  virtual void ComposeCameraFrame(const uint8_t* luma, uint32_t width, uint32_t height) = 0;

protected:
  ~CCameraPictureSink() = default;
};

// Avatar renderer: sized, typed and loaded by the output-video and scene
// groups; the source of the frames the video output delivers.
class CRendererPort : public CFrameSource {
public:
  virtual ~CRendererPort() = default;
  // 1 renders 32-bit pictures, 2 packed Cr, Cb, Y; 3 before the first Init.
  virtual uint32_t ImageType() const = 0;
  virtual int32_t Init(uint32_t imageType, uint32_t width, uint32_t height, uint32_t quality) = 0;
  virtual int32_t SetQuality(uint32_t quality) = 0;
  virtual int32_t Resize(uint32_t width, uint32_t height) = 0;
  // The renderer keeps its own copies of everything it is given.
  virtual int32_t LoadAvatar(const uint8_t* blob, uint32_t size) = 0;
  virtual int32_t SetBackgroundImage(const uint8_t* bytes, uint32_t size) = 0;
  // Blue, green and red in the three low bytes.
  virtual int32_t SetBackgroundColor(uint32_t color) = 0;
  // Starts the avatar's real-time run; the mode tells the avatar whether its
  // mouth follows voice activity.
  virtual void BeginRealTime(float frameMilliseconds, LipSyncMode mode) = 0;

  // The frame cycle of sessions and previews. A stage without an avatar
  // renderer renders nothing: RenderFrame and CopyFrame refuse.
  virtual void SetTime(uint32_t) {}
  virtual void RunEvent(const char*) {}
  virtual void SetViseme(uint32_t, float) {}
  virtual void SetInput(const char*, float) {}
  virtual int32_t RenderFrame() { return KO_ERR_NOT_SUPPORTED; }
  // The finished frame. CopyFrame also shows it to the frame observer, so
  // FinishedFrame answers null whenever a copy does more than copy. Its
  // bytes stay valid until the next frame-cycle call.
  int32_t CopyFrame(uint8_t*) override { return KO_ERR_NOT_SUPPORTED; }
  const uint8_t* FinishedFrame() override { return nullptr; }
  // Runs the stop event; IsStopped tells when the avatar has finished it.
  virtual void Stop() {}
  virtual bool IsStopped() { return true; }
  virtual void SetFrameObserver(CFrameObserver*) {}
  // Ends the real-time run and reloads the script for the next one.
  virtual void End() {}
  int32_t GetFrameSize(uint32_t*) const override { return KO_ERR_NOT_SUPPORTED; }
};

// What one delivery answers: 0 or the failure, and whether the frame had
// been taken (then the failure is the delivery's own) or not (the frame's
// size or copy failed, or the picture cannot hold it).
struct FrameDelivery {
  int32_t status = 0;
  bool taken = true;
};

// Video output stage: encoder, picture and the host's frame callbacks. It
// owns the picture frames are delivered from; the tracking (on the worker
// or on the host's audio call) composes camera pictures into it.
class CVideoOutputPort : public CCameraPictureSink {
public:
  virtual ~CVideoOutputPort() = default;
  virtual void SetCallbacks(koEncodedFrameCallback converted, void* convertedUser, koVideoFrameCallback raw,
                            void* rawUser) = 0;
  virtual void SetFlags(uint32_t flags) = 0;
  virtual int32_t InitEncoder(int32_t format, uint32_t width, uint32_t height) = 0;
  virtual int32_t SetImageFormat(uint32_t width, uint32_t height) = 0;
  virtual int32_t CheckEncoder() = 0;
  virtual int32_t SetOutputBuffer(uint8_t* hostBuffer) = 0;
  // Camera pictures are composed only while this is on: while the context
  // counts as initialised.
  virtual void EnableCameraPictures(bool) {}

  // Once per rendered frame: takes the frame, draws the pose overlay, calls
  // the raw callback, converts, calls the converted-frame callback. width
  // and height are the output size. A stage without a picture takes no
  // frame: -10303, or the frame's own failure.
  virtual FrameDelivery DeliverFrame(CFrameSource& frame, const HeadPose&, uint32_t, uint32_t) {
    uint32_t bytes = 0;
    const int32_t r = frame.GetFrameSize(&bytes);
    return {r < 0 ? r : KO_ERR_NOT_READY, false};
  }
  virtual void Finish() {}
};

// Audio pipeline with its format normaliser.
class CAudioPort {
public:
  // Speech analysis takes the audio in blocks of kBlockSamples at 8000 Hz;
  // the count of blocks since a session started is the session's clock.
  static constexpr uint32_t kBlockMilliseconds = kBlockSamples * 1000 / kSpeechRate;
  static_assert(kBlockSamples * 1000 % kSpeechRate == 0, "a block lasts whole milliseconds");

  virtual ~CAudioPort() = default;
  // Rewrites the record in place; 0, -10301 or -10307 (record unchanged).
  virtual int32_t NormalizeFormat(AudioDirection direction, int32_t formatId, CAudioFormat& format) {
    return NormalizeAudioFormat(direction, formatId, format);
  }
  virtual int32_t SetInputFormat(int32_t formatId, CAudioFormat& format) = 0;
  virtual int32_t SetOutputFormat(int32_t formatId, CAudioFormat& format) = 0;
  // The input format in effect (what keys 6, 7 and 8 read back).
  virtual CAudioFormat InputFormat() const = 0;

  // The session's side. Start configures the analysis for a session and
  // takes the audio callbacks; ProcessAudio
  // answers 0 when a viseme list is ready, 10301 when the audio is used up;
  // the block counter (8 ms blocks since Start) is the session's clock.
  virtual int32_t Start(LipSyncMode, float, koAudioCallback, void*, koAudioCallback, void*) {
    return KO_ERR_NOT_SUPPORTED;
  }
  virtual int32_t ProcessAudio(const uint8_t*, uint32_t, uint32_t*) { return KO_ERR_NOT_SUPPORTED; }
  virtual int32_t Stop() { return 0; }
  virtual uint32_t BlockCounter() const { return 0; }
  // The analyzer's ready list, and the last one made from what is pending.
  virtual const VisemeList* GetVisemes() const { return nullptr; }
  virtual const VisemeList* FlushVisemes() { return nullptr; }
};

// Real-time face tracker with its worker thread.
class CFaceTrackerPort {
public:
  virtual ~CFaceTrackerPort() = default;
  // (Re)configures the tracker and (re)starts its worker thread.
  virtual int32_t Start(uint32_t frameKind, uint32_t width, uint32_t height, float fps, uint32_t trackerMode,
                        uint32_t setting) = 0;
  virtual bool HasThread() const = 0;
  // Copies the bytes into the frame queue and wakes the worker: 0, or the
  // code of bytes that make no frame of the configured layout (-10301 for
  // a frame kind without a converter, -10304 for a byte count that is no
  // whole number of frames).
  virtual int32_t PushFrame(const uint8_t* bytes, uint32_t* count) = 0;
  // Where tracked camera pictures go; null: nowhere.
  virtual void SetCameraSink(CCameraPictureSink* sink) = 0;

  // Tracks, on the calling thread, the due frames the worker has not yet
  // taken, then copies the newest head pose into *pose: 0 when one was
  // copied, 10301 when there is none.
  virtual int32_t GetResult(HeadPose*) { return KO_NEED_MORE_DATA; }
  // Lets the worker take camera frames up to the audio time given (ms) and
  // wakes it when frames wait.
  virtual void AllowFramesUntil(uint32_t) {}
  // Session end: drops queued frames and results.
  virtual void Reset(uint32_t) {}
};

// One of each stage, owned by one context.
struct CEnginePorts {
  std::unique_ptr<CRendererPort> renderer;
  std::unique_ptr<CVideoOutputPort> videoOutput;
  std::unique_ptr<CAudioPort> audio;
  std::unique_ptr<CFaceTrackerPort> tracker;
};

// The stages a new context gets: the avatar renderer, the video output, the
// audio pipeline over a lip-sync analyzer, and the face tracker thread. The
// unavailable stand-ins below refuse every step with -10307.
CEnginePorts CreateEnginePorts();

// The stand-ins, one per stage.
std::unique_ptr<CRendererPort> CreateUnavailableRenderer();
std::unique_ptr<CVideoOutputPort> CreateUnavailableVideoOutput();
std::unique_ptr<CAudioPort> CreateUnavailableAudio();
std::unique_ptr<CFaceTrackerPort> CreateUnavailableFaceTracker();
