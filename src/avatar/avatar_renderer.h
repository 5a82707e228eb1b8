// The avatar as the engine context holds it: output image type, size and
// quality, loading from the avatar blob, background colour or picture, and a
// kept copy of the behaviour script so each session starts from a fresh one.
// Answers the engine's exported status codes.
#pragma once

#include <cstdint>

#include "avatar/avatar_runtime.h"
#include "imaging/memory_block.h"

// Output image types.
enum AvatarImageType : uint32_t {
  AIT_BGR24 = 0,
  AIT_BGRA32 = 1,
  AIT_I420 = 2,
  AIT_NONE = 3,
};

class CAvatarRenderer : public CAvatarRuntime {
public:
  CAvatarRenderer();
  ~CAvatarRenderer() override;

  int32_t Init(uint32_t imageType, uint32_t width, uint32_t height, uint32_t quality);
  int32_t Resize(uint32_t width, uint32_t height);
  int32_t SetQuality(uint32_t quality);
  int32_t SetBackgroundColor(uint32_t colour);
  int32_t SetBackgroundImage(const uint8_t* handle, uint32_t size);
  int32_t LoadAvatar(const uint8_t* blob, uint32_t size, uint32_t flag);
  void BeginRealTime(float frameDuration, uint32_t voiceActivity);
  // An offline session (the engine does not start one); nothing before Init.
  void BeginMovie(uint32_t movieDuration, float frameDuration);
  void End();
  int32_t CopyFrame(uint8_t* destination);
  int32_t Reset();
  int32_t GetFrameSize(uint32_t* bytes) const;

  uint32_t ImageType() const { return m_imageType; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Quality() const { return m_quality; }
  bool IsInitialized() const { return m_initialized != 0; }
  bool InSession() const { return m_inSession != 0; }
  bool HasAvatar() const { return m_scriptCopy.Size() != 0; }

private:
  int32_t ReconfigureDevice();
  int32_t AddTextures(const class CAvatarImageAssets& assets);
  int32_t LoadAssets(const class CAvatarImageAssets& assets);

  uint32_t m_imageType = AIT_NONE;
  uint32_t m_width = 176;
  uint32_t m_height = 144;
  uint8_t m_inSession = 0;
  uint8_t m_initialized = 0;
  uint32_t m_quality = 1;
  COwnedMemoryBlock m_scriptCopy;
};
