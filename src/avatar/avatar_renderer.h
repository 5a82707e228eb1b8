// The avatar as the engine context holds it: output image type, size and
// quality, loading from the avatar blob, background colour or picture, and a
// kept copy of the behaviour script so each session starts from a fresh one.
#pragma once

#include <cstdint>
#include <memory>

#include "avatar/avatar_package.h"
#include "imaging/imaging.h"

// The scene, script and device behind the renderer; its header stays inside
// the folder.
class CAvatarRuntime;

// Answers of the renderer.
enum class RendererStatus {
  Ok,
  BadArgument,   // zero size, quality above 3, no bytes
  NotReady,      // not initialised, or no device to draw with
  BadValue,      // a background or avatar the renderer cannot use
  OutOfMemory,
  Failed,        // the frame could not be copied out
  NoFormat,      // no frame layout for the image type
  BadPackage,    // the avatar blob did not read; the package status says why
};

// Output image types.
enum AvatarImageType : uint32_t {
  AIT_BGR24 = 0,
  AIT_BGRA32 = 1,
  AIT_I420 = 2,
  AIT_NONE = 3,
};

// A finished frame as the renderer hands it to a frame observer: output
// size, 32-bit pixels (blue, green, red, x; or packed Cr, Cb, Y, x), rows top
// to bottom. The pixels are a copy made for the observer, which may change
// them.
struct RenderedFrame {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool packedYuv = false;
};

// Sees each frame as it is copied out.
class CFrameObserver {
public:
  virtual ~CFrameObserver() = default;
  virtual void OnFrame(const RenderedFrame& frame) = 0;
};

class CAvatarRenderer {
public:
  CAvatarRenderer();
  ~CAvatarRenderer();
  CAvatarRenderer(const CAvatarRenderer&) = delete;
  CAvatarRenderer& operator=(const CAvatarRenderer&) = delete;

  RendererStatus Init(uint32_t imageType, uint32_t width, uint32_t height, uint32_t quality);
  RendererStatus Resize(uint32_t width, uint32_t height);
  RendererStatus SetQuality(uint32_t quality);
  RendererStatus SetBackgroundColor(uint32_t colour);
  RendererStatus SetBackgroundImage(const uint8_t* handle, uint32_t size);
  // *package tells why a blob did not read (BadPackage), else Ok.
  RendererStatus LoadAvatar(const uint8_t* blob, uint32_t size, PackageStatus* package = nullptr);
  // voiceActivity: the avatar's mouth follows the voice-activity input.
  void BeginRealTime(float frameDuration, bool voiceActivity);
  // An offline session (the engine does not start one); nothing before Init.
  void BeginMovie(uint32_t movieDuration, float frameDuration);
  void End();
  RendererStatus CopyFrame(uint8_t* destination);
  // The frame CopyFrame would write, when it would write it unchanged; null
  // otherwise (or before Init).
  const uint8_t* FinishedFrame();
  void Reset();
  RendererStatus GetFrameSize(uint32_t* bytes) const;

  // The frame cycle, handed to the runtime.
  void SetTime(uint32_t time);
  void RunEvent(const char* name);
  void SetViseme(uint32_t visemeId, float weight);
  void SetInput(const char* name, float value);
  RendererStatus RenderFrame();
  void Stop();
  bool IsStopped();
  // The observer (or none) that CopyFrame shows each frame to.
  void SetFrameObserver(CFrameObserver* observer);

  uint32_t ImageType() const { return m_imageType; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Quality() const { return m_quality; }
  bool IsInitialized() const { return m_initialized != 0; }
  bool InSession() const { return m_inSession != 0; }
  bool HasAvatar() const { return m_scriptCopy.Size() != 0; }
  // The runtime itself (for tests and the authoring tools).
  CAvatarRuntime& Runtime() { return *m_pRuntime; }

private:
  RendererStatus ReconfigureDevice();
  RendererStatus AddTextures(const class CAvatarImageAssets& assets);
  RendererStatus LoadAssets(const class CAvatarImageAssets& assets);

  uint32_t m_imageType = AIT_NONE;
  uint32_t m_width = 176;
  uint32_t m_height = 144;
  uint8_t m_inSession = 0;
  uint8_t m_initialized = 0;
  uint32_t m_quality = 1;
  COwnedMemoryBlock m_scriptCopy;
  std::unique_ptr<CAvatarRuntime> m_pRuntime;
  // Shows the device's frames to the observer.
  class CObserverHook;
  std::unique_ptr<CObserverHook> m_pObserverHook;
};
