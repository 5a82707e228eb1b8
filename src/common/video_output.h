// The context's video stage: owns the picture the renderer draws each output
// frame into, optionally draws the tracked face pose over it, hands it to
// the host's raw-frame callback, converts it to the output video format and
// hands the converted frame to the converted-frame callback.
#pragma once

#include <cstdint>
#include <memory>

#include "common/engine_ports.h"
#include "common/head_pose.h"
#include "common/param_keys.h"
#include "imaging/imaging.h"
#include "platform/platform.h"
#include "voxavatar.h"

// Output video formats (distinct from the pixel-format ids).
enum VideoOutputFormat : uint32_t {
  VOF_BGR24 = 0,  // 24-bit blue, green, red, rows padded to 4 bytes, picture row order
  VOF_BGRA32 = 1, // 32-bit, the picture's rows in reverse order
  VOF_I420 = 2,   // planar 4:2:0, picture row order
};


// Converts one picture into the output format.
class CVideoEncoder {
public:
  // Bytes of one converted frame; 0 for a format without a converter. The
  // 4:2:0 size rounds both chroma sides up, so odd sizes are covered.
  static uint64_t FrameBytes(uint32_t format, uint32_t width, uint32_t height);

  // height is the stored height (already doubled for a camera half).
  // output is the video output's output-block field, read at each Encode.
  int32_t Init(uint32_t format, uint32_t width, uint32_t height, const std::unique_ptr<CMemoryBlock>* output);
  // Converts width x height 32-bit pixels (rows of width x 4 bytes) into the
  // output block and sets *byteCount to the frame bytes. -10303 when the
  // picture or the output block is smaller than the conversion needs.
  int32_t Encode(const uint8_t* picture, uint32_t pictureBytes, uint32_t* byteCount);

  uint32_t Format() const { return m_format; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t FrameSize() const { return m_frameBytes; }

private:
  uint32_t m_format = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  const std::unique_ptr<CMemoryBlock>* m_pOutput = nullptr;
  uint32_t m_frameBytes = 0;
};

class CVideoOutput final : public CVideoOutputPort {
public:
  CVideoOutput() = default;
  ~CVideoOutput() override = default;
  CVideoOutput(const CVideoOutput&) = delete;
  CVideoOutput& operator=(const CVideoOutput&) = delete;

  void SetCallbacks(koEncodedFrameCallback encoded, void* encodedUser, koVideoFrameCallback raw,
                    void* rawUser) override;
  // The camera picture flags; a change of bit 0 takes effect at the next
  // InitEncoder and SetImageFormat.
  void SetFlags(uint32_t flags) override;
  uint32_t Flags() const { return m_flags; }

  // Replaces the encoder. -10307 for a format outside 0 to 2 (no encoder
  // remains), -10304 for a zero side or a frame above 4 GiB, -10305 when it
  // cannot be allocated.
  int32_t InitEncoder(int32_t format, uint32_t width, uint32_t height) override;
  // Grows the picture to width x height x 4 bytes (height doubled with a
  // camera half; old bytes not kept, new ones black), then SetOutputBuffer
  // with the host buffer in use.
  int32_t SetImageFormat(uint32_t width, uint32_t height) override;
  // Converted frames go to host (the host buffer parameter) when it is not
  // null, else to a block of the stage's own that holds one converted frame
  // (grown by a later format that needs more). The host buffer must hold
  // encoder width x stored height x 4 bytes; its size cannot be checked.
  int32_t SetOutputBuffer(uint8_t* host) override;
  // -10303 without an encoder, else 0.
  int32_t CheckEncoder() override;
  // Copies a tracked camera picture (8-bit luma at the tracking size, rows
  // padded to 4 bytes) as gray into the second half of the picture, rows
  // reversed, scaled to the output size when the sizes differ. Skipped
  // unless camera pictures are enabled, the camera half is on and the
  // picture holds both halves. Runs on whichever thread tracks the frame
  // (the tracker's worker, or the host's audio call catching up).
  void ComposeCameraFrame(const uint8_t* luma, uint32_t width, uint32_t height) override;
  void EnableCameraPictures(bool enabled) override;

  // Once per rendered frame, width and height being the output size (not
  // doubled). When nothing needs the picture this time (no raw-frame
  // callback, no pose to draw, no camera half) and the frame offers its
  // own bytes, they are converted where they are and the picture is left
  // as it was; else the frame copies itself into the picture, then
  // DeliverPicture.
  FrameDelivery DeliverFrame(CFrameSource& frame, const HeadPose& pose, uint32_t width, uint32_t height) override;
  // Copies the frame into the picture: the frame's own failure, or -10303
  // when the picture cannot hold it. DeliverFrame does the same inline;
  // tests use this to set the picture up before DeliverPicture.
  int32_t TakeFrame(CFrameSource& frame);
  // Delivers the picture as it stands: the pose overlay, the raw-frame
  // callback, conversion and the converted-frame callback. -10303 without
  // an encoder or when the picture has not been sized for it.
  int32_t DeliverPicture(const HeadPose& pose, uint32_t width, uint32_t height);
  void Finish() override {}
  // The encoder's width and stored height; 0 and 0 without an encoder.
  void GetPictureSize(uint32_t* width, uint32_t* height) const;
  // Bytes the picture holds (it only grows).
  uint32_t PictureSize() const;

  // The output block (for tests and the session's own checks).
  const CMemoryBlock* OutputBlock() const { return m_pOutput.get(); }
  const CVideoEncoder* Encoder() const { return m_pEncoder.get(); }

  // Drawing of the face pose, in green, on a W x H picture of 32-bit pixels;
  // pixels outside the picture are skipped.
  static void DrawFacePose(const HeadPose& pose, uint32_t width, uint32_t height, uint8_t* pixels);
  static void DrawCircle(int32_t cx, int32_t cy, int32_t radius, uint32_t width, uint32_t height, uint8_t* pixels);
  static void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t width, uint32_t height,
                       uint8_t* pixels);
  // Smallest power of ten (1, 10, ... at most 10^9) whose product with x has
  // no fractional part.
  static int32_t DecimalScale(float x);

private:
  // Whether this frame needs the picture: a raw-frame callback sees it, a
  // pose is drawn on it or a camera half is composed into it.
  bool NeedsPicture(const HeadPose& pose) const;

  // The picture frames are delivered from. m_pictureLock guards it, the
  // encoder, the flags and the camera switch, which the tracking reads; the
  // tracking (on the worker or on the host's audio call) takes it inside the
  // tracker lock, frame delivery alone after the tracking is done, so the
  // order is fixed.
  COwnedMemoryBlock m_picture;
  // A view of the host's buffer (key 45) or a block of the stage's own.
  std::unique_ptr<CMemoryBlock> m_pOutput;
  bool m_outputIsHost = false;
  koEncodedFrameCallback m_encodedCallback = nullptr;
  void* m_encodedUser = nullptr;
  koVideoFrameCallback m_rawCallback = nullptr;
  void* m_rawUser = nullptr;
  uint8_t* m_hostBuffer = nullptr;
  uint32_t m_flags = 0;
  std::unique_ptr<CVideoEncoder> m_pEncoder;
  bool m_encoderHasCameraHalf = false;  // the encoder's height includes the camera half
  bool m_cameraPictures = false;
  // A camera frame has been copied into the camera half since the picture
  // was cleared or the layout changed; the pose is drawn there only then.
  bool m_cameraHalfShown = false;
  mutable CRecursiveLock m_pictureLock;
};
