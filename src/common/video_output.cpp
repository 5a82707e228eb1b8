#include "common/video_output.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "imaging/imaging.h"

namespace {

void Plot(int32_t x, int32_t y, uint32_t width, uint32_t height, uint8_t* pixels) {
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= width || static_cast<uint32_t>(y) >= height) return;
  uint8_t* p = pixels + (static_cast<size_t>(y) * width + static_cast<uint32_t>(x)) * 4;
  p[0] = 0;
  p[1] = 255;
  p[2] = 0;
  p[3] = 0;
}

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

uint64_t PictureBytes(uint32_t width, uint32_t height) { return static_cast<uint64_t>(width) * height * 4; }

}  // namespace

uint64_t CVideoEncoder::FrameBytes(uint32_t format, uint32_t width, uint32_t height) {
  switch (format) {
    case VOF_BGR24: return ((static_cast<uint64_t>(width) * 24 + 31) / 32) * 4 * height;
    case VOF_BGRA32: return PictureBytes(width, height);
    case VOF_I420: return ImageBytes(PF_I420, width, height);
    default: return 0;
  }
}

int32_t CVideoEncoder::Init(uint32_t format, uint32_t width, uint32_t height,
                            const std::unique_ptr<CMemoryBlock>* output) {
  uint64_t bytes = FrameBytes(format, width, height);
  if (bytes == 0) return KO_ERR_NOT_SUPPORTED;
  // A host's output block holds a whole 32-bit picture, so that bound
  // covers all three formats.
  if (PictureBytes(width, height) > std::numeric_limits<uint32_t>::max()) return KO_ERR_INVALID_VALUE;
  m_format = format;
  m_width = width;
  m_height = height;
  m_pOutput = output;
  m_frameBytes = static_cast<uint32_t>(bytes);
  return 0;
}

int32_t CVideoEncoder::Encode(const uint8_t* picture, uint32_t pictureBytes, uint32_t* byteCount) {
  CMemoryBlock* output = m_pOutput != nullptr ? m_pOutput->get() : nullptr;
  if (picture == nullptr || pictureBytes < PictureBytes(m_width, m_height)) return KO_ERR_NOT_READY;
  if (output == nullptr || output->Data() == nullptr || output->Size() < m_frameBytes) return KO_ERR_NOT_READY;
  uint8_t* out = output->Data();
  const uint32_t stride = m_width * 4;
  switch (m_format) {
    case VOF_BGR24: BgraToBgr(picture, out, m_width, m_height, stride); break;
    case VOF_BGRA32:
      for (uint32_t r = 0; r < m_height; ++r)
        std::memcpy(out + static_cast<size_t>(r) * stride, picture + static_cast<size_t>(m_height - 1 - r) * stride,
                    stride);
      break;
    case VOF_I420: BgraToI420(picture, out, m_width, m_height, stride); break;
    default: return KO_ERR_NOT_SUPPORTED;
  }
  if (byteCount != nullptr) *byteCount = m_frameBytes;
  return 0;
}

void CVideoOutput::SetCallbacks(koEncodedFrameCallback encoded, void* encodedUser, koVideoFrameCallback raw,
                                void* rawUser) {
  m_encodedCallback = encoded;
  m_encodedUser = encodedUser;
  m_rawCallback = raw;
  m_rawUser = rawUser;
}

void CVideoOutput::SetFlags(uint32_t flags) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  m_flags = flags;
}

int32_t CVideoOutput::InitEncoder(int32_t format, uint32_t width, uint32_t height) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  uint64_t storedHeight = (m_flags & kVideoFlagCameraHalf) ? static_cast<uint64_t>(height) * 2 : height;
  m_pEncoder.reset();
  if (format < 0 || format > static_cast<int32_t>(VOF_I420)) return KO_ERR_NOT_SUPPORTED;
  if (width == 0 || storedHeight == 0 || storedHeight > std::numeric_limits<uint32_t>::max())
    return KO_ERR_INVALID_VALUE;
  std::unique_ptr<CVideoEncoder> encoder(new (std::nothrow) CVideoEncoder());
  if (encoder == nullptr) return KO_ERR_OUT_OF_MEMORY;
  int32_t r = encoder->Init(static_cast<uint32_t>(format), width, static_cast<uint32_t>(storedHeight), &m_pOutput);
  if (r < 0) return r;
  m_pEncoder = std::move(encoder);
  // A block of the stage's own holds one converted frame: a new format may
  // need more than it has.
  if (m_pOutput != nullptr && !m_outputIsHost && m_pOutput->Size() < m_pEncoder->FrameSize()) {
    uint8_t* data = static_cast<COwnedMemoryBlock*>(m_pOutput.get())->Resize(m_pEncoder->FrameSize());
    if (data == nullptr) {
      m_pEncoder.reset();
      return KO_ERR_OUT_OF_MEMORY;
    }
    std::memset(data, 0, m_pEncoder->FrameSize());
  }
  m_encoderHasCameraHalf = (m_flags & kVideoFlagCameraHalf) != 0;
  // The camera half moves with the size: what it held is no camera frame
  // of this layout.
  m_cameraHalfShown = false;
  return 0;
}

int32_t CVideoOutput::SetImageFormat(uint32_t width, uint32_t height) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  uint64_t storedHeight = (m_flags & kVideoFlagCameraHalf) ? static_cast<uint64_t>(height) * 2 : height;
  uint64_t bytes = PictureBytes(width, 1) * storedHeight;
  if (bytes > std::numeric_limits<uint32_t>::max()) return KO_ERR_INVALID_VALUE;
  if (m_picture.Size() < bytes || m_picture.Data() == nullptr) {
    uint8_t* data = m_picture.Resize(static_cast<uint32_t>(bytes));
    if (data == nullptr) {
      m_picture.Release();
      return KO_ERR_OUT_OF_MEMORY;
    }
    // Black until the first frame (and camera picture) is drawn.
    std::memset(data, 0, static_cast<size_t>(bytes));
    m_cameraHalfShown = false;
  }
  int32_t r = SetOutputBuffer(m_hostBuffer);
  return r < 0 ? r : 0;
}

int32_t CVideoOutput::SetOutputBuffer(uint8_t* host) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  // The host's buffer is promised to hold a 32-bit picture whatever the
  // format; a block of the stage's own holds just the converted frame.
  const uint64_t size64 = m_pEncoder == nullptr ? 0
                          : host != nullptr     ? PictureBytes(m_pEncoder->Width(), m_pEncoder->Height())
                                                : m_pEncoder->FrameSize();
  uint32_t size = static_cast<uint32_t>(size64);  // Init bounded it to 32 bits
  if (host != nullptr) {
    // A view only forgets the host's bytes when it goes.
    m_pOutput.reset(new (std::nothrow) CMemoryBlockRef(host, size));
    m_outputIsHost = true;
  } else if (m_pOutput == nullptr || m_outputIsHost) {
    m_pOutput.reset();
    m_outputIsHost = false;
    std::unique_ptr<COwnedMemoryBlock> owned(new (std::nothrow) COwnedMemoryBlock(size));
    // Cleared so the padding bytes of 24-bit rows never carry stale memory.
    if (owned != nullptr && owned->Data() != nullptr) std::memset(owned->Data(), 0, size);
    m_pOutput = std::move(owned);
  } else if (m_pOutput->Size() < size || m_pOutput->Data() == nullptr) {
    uint8_t* data = static_cast<COwnedMemoryBlock*>(m_pOutput.get())->Resize(size);
    if (data != nullptr) std::memset(data, 0, size);
  }
  if (m_pOutput == nullptr || m_pOutput->Data() == nullptr || m_pOutput->Size() < size)
    return KO_ERR_OUT_OF_MEMORY;
  m_hostBuffer = host;
  return 0;
}

int32_t CVideoOutput::CheckEncoder() {
  return m_pEncoder == nullptr ? KO_ERR_NOT_READY : 0;
}

bool CVideoOutput::NeedsPicture(const HeadPose& pose) const {
  return m_rawCallback != nullptr || ((m_flags & kVideoFlagDrawPose) && pose.IsTracking()) ||
         (m_flags & kVideoFlagCameraHalf) || m_encoderHasCameraHalf;
}

FrameDelivery CVideoOutput::DeliverFrame(CFrameSource& frame, const HeadPose& pose, uint32_t width,
                                         uint32_t height) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  // The frame's size is checked against the picture even when it is
  // converted where it is, so both ways refuse the same frames.
  uint32_t frameBytes = 0;
  const int32_t r = frame.GetFrameSize(&frameBytes);
  if (r < 0) return {r, false};
  if (m_picture.Data() == nullptr || m_picture.Size() < frameBytes) return {KO_ERR_NOT_READY, false};
  // A frame that nobody sees as a picture is converted straight from its
  // own bytes: the same output without a whole-frame copy. Exactly one
  // picture's worth, and a picture that could have taken it; otherwise the
  // picture's way gives its own answers.
  const uint8_t* bytes = frame.FinishedFrame();
  if (bytes != nullptr && m_pEncoder != nullptr && !NeedsPicture(pose)) {
    const uint64_t pictureBytes = PictureBytes(m_pEncoder->Width(), m_pEncoder->Height());
    if (frameBytes == pictureBytes && m_picture.Size() >= pictureBytes) {
      uint32_t outBytes = 0;
      const int32_t encoded = m_pEncoder->Encode(bytes, frameBytes, &outBytes);
      if (encoded < 0) return {encoded, true};
      if (m_encodedCallback != nullptr) m_encodedCallback(m_pOutput->Data(), outBytes, m_encodedUser);
      return {0, true};
    }
  }
  const int32_t copied = frame.CopyFrame(m_picture.Data());
  if (copied < 0) return {copied, false};
  return {DeliverPicture(pose, width, height), true};
}

int32_t CVideoOutput::TakeFrame(CFrameSource& frame) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  uint32_t frameBytes = 0;
  const int32_t r = frame.GetFrameSize(&frameBytes);
  if (r < 0) return r;
  // The frame has no idea of the picture's capacity.
  if (m_picture.Data() == nullptr || m_picture.Size() < frameBytes) return KO_ERR_NOT_READY;
  return frame.CopyFrame(m_picture.Data());
}

int32_t CVideoOutput::DeliverPicture(const HeadPose& pose, uint32_t width, uint32_t height) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  if (m_pEncoder == nullptr) return KO_ERR_NOT_READY;
  uint8_t* picture = m_picture.Data();
  const uint32_t pictureBytes = picture != nullptr ? m_picture.Size() : 0;
  if (pictureBytes < PictureBytes(m_pEncoder->Width(), m_pEncoder->Height())) return KO_ERR_NOT_READY;

  if ((m_flags & kVideoFlagDrawPose) && pose.IsTracking()) {
    // The pose describes the camera picture: with a camera half it is drawn
    // there only, never over the avatar; without one, over the avatar. A
    // half is drawn only when the picture really holds it (the flags may
    // have changed since the picture was sized).
    const uint64_t half = PictureBytes(width, height);
    if (half != 0 && half <= pictureBytes) {
      if ((m_flags & kVideoFlagCameraHalf) && m_encoderHasCameraHalf && 2 * half <= pictureBytes) {
        // Not over a camera half that shows no camera frame yet (black):
        // a pose there would mark a face nobody can see.
        if (m_cameraHalfShown) DrawFacePose(pose, width, height, picture + half);
      } else {
        DrawFacePose(pose, width, height, picture);
      }
    }
  }
  if (m_rawCallback != nullptr) m_rawCallback(picture, pictureBytes, m_rawUser);

  uint32_t frameBytes = 0;
  int32_t r = m_pEncoder->Encode(picture, pictureBytes, &frameBytes);
  if (r < 0) return r;
  if (m_encodedCallback != nullptr) m_encodedCallback(m_pOutput->Data(), frameBytes, m_encodedUser);
  return 0;
}

void CVideoOutput::EnableCameraPictures(bool enabled) {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  m_cameraPictures = enabled;
}

uint32_t CVideoOutput::PictureSize() const {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  return m_picture.ConstData() != nullptr ? m_picture.Size() : 0;
}

void CVideoOutput::ComposeCameraFrame(const uint8_t* luma, uint32_t width, uint32_t height) {
  if (luma == nullptr || width == 0 || height == 0) return;
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  uint32_t outWidth = 0, storedHeight = 0;
  GetPictureSize(&outWidth, &storedHeight);
  const uint32_t outHeight = storedHeight / 2;
  const uint64_t half = PictureBytes(outWidth, outHeight);
  // The picture may not be sized yet (no session so far), or the encoder
  // sized before the camera half was switched on: then there is no half to
  // copy to.
  if (!m_cameraPictures || !(m_flags & kVideoFlagCameraHalf) || !m_encoderHasCameraHalf || half == 0 ||
      m_picture.Data() == nullptr || 2 * half > m_picture.Size())
    return;
  if (width > 0x7FFFFFFFu / 4 || height > 0x7FFFFFFFu) return;
  const uint32_t lumaStride = (width + 3) & ~3u;
  try {
    cvipl::CImage8 source(static_cast<int32_t>(width), static_cast<int32_t>(height),
                          static_cast<int32_t>(lumaStride - width), const_cast<uint8_t*>(luma));
    // Scaled a row at a time: a picture-sized scaled copy would cost a
    // quarter of an output frame on every tracked camera frame.
    const bool scales = outWidth != width || outHeight != height;
    std::vector<uint8_t> scaledRow(scales ? outWidth : 0);
    uint8_t* out = m_picture.Data() + half;
    for (uint32_t r = 0; r < outHeight; ++r) {
      const uint32_t sourceRow = outHeight - 1 - r;
      const uint8_t* src = luma + static_cast<size_t>(sourceRow) * lumaStride;
      if (scales) {
        // Every row is refused alike, so a refusal comes before any write.
        if (!cvipl::CropScaleLinearRow(scaledRow.data(), static_cast<int32_t>(outWidth),
                                       static_cast<int32_t>(outHeight), static_cast<int32_t>(sourceRow), source, 0.0,
                                       0.0, width, height))
          return;
        src = scaledRow.data();
      }
      uint8_t* dst = out + static_cast<size_t>(r) * outWidth * 4;
      for (uint32_t x = 0; x < outWidth; ++x) {
        dst[x * 4] = src[x];
        dst[x * 4 + 1] = src[x];
        dst[x * 4 + 2] = src[x];
        dst[x * 4 + 3] = 0;
      }
    }
    m_cameraHalfShown = true;
  } catch (const cvipl::Error&) {
    // Out of memory for the scaled row: this camera frame is not shown.
  } catch (const std::bad_alloc&) {
  }
}

void CVideoOutput::GetPictureSize(uint32_t* width, uint32_t* height) const {
  CAutoLock<CRecursiveLock> hold(m_pictureLock);
  if (width != nullptr) *width = m_pEncoder != nullptr ? m_pEncoder->Width() : 0;
  if (height != nullptr) *height = m_pEncoder != nullptr ? m_pEncoder->Height() : 0;
}

void CVideoOutput::DrawFacePose(const HeadPose& pose, uint32_t width, uint32_t height, uint8_t* pixels) {
  const PoseMarks m = PoseMarksOn(pose, width, height);
  DrawCircle(m.centerX, m.centerY, m.radius, width, height, pixels);
  DrawLine(m.centerX - 20, m.centerY + m.nod, m.centerX + 20, m.centerY + m.nod, width, height, pixels);
  DrawLine(m.centerX + m.turn, m.centerY - 20, m.centerX + m.turn, m.centerY + 20, width, height, pixels);
  DrawLine(m.centerX + m.tiltX, m.centerY - m.tiltY, m.centerX - m.tiltX, m.centerY + m.tiltY, width, height, pixels);
}

void CVideoOutput::DrawCircle(int32_t cx, int32_t cy, int32_t radius, uint32_t width, uint32_t height,
                              uint8_t* pixels) {
  int64_t x = 0;
  int64_t y = radius;
  int64_t d = 3 - 2 * static_cast<int64_t>(radius);
  while (y >= x) {
    const int32_t px = static_cast<int32_t>(x);
    const int32_t py = static_cast<int32_t>(y);
    Plot(cx + px, cy + py, width, height, pixels);
    Plot(cx - px, cy + py, width, height, pixels);
    Plot(cx + px, cy - py, width, height, pixels);
    Plot(cx - px, cy - py, width, height, pixels);
    Plot(cx + py, cy + px, width, height, pixels);
    Plot(cx - py, cy + px, width, height, pixels);
    Plot(cx + py, cy - px, width, height, pixels);
    Plot(cx - py, cy - px, width, height, pixels);
    if (d >= 0) {
      d += 4 * (x - y) + 10;
      y -= 1;
    } else {
      d += 4 * x + 6;
    }
    x += 1;
  }
}

void CVideoOutput::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t width, uint32_t height,
                            uint8_t* pixels) {
  int32_t a = x1 > x0 ? x1 - x0 : x0 - x1;
  int32_t b = y1 > y0 ? y1 - y0 : y0 - y1;
  const int32_t sx = Sign(x1 - x0);
  const int32_t sy = Sign(y1 - y0);
  int32_t e = 2 * b - a;
  const bool yMajor = b >= a;
  const int32_t major = yMajor ? b : a;
  const int32_t minor = yMajor ? a : b;
  int32_t x = x0;
  int32_t y = y0;
  for (int32_t i = 0; i < a + b; ++i) {
    Plot(x, y, width, height, pixels);
    if (e < major) {
      if (yMajor) y += sy; else x += sx;
      e += 2 * minor;
    } else {
      if (yMajor) x += sx; else y += sy;
      e -= 2 * major;
    }
  }
  Plot(x1, y1, width, height, pixels);
}

int32_t CVideoOutput::DecimalScale(float x) {
  int32_t scale = 1;
  for (int i = 0; i < 9; ++i) {
    float p = x * static_cast<float>(scale);
    if (p == std::trunc(p)) return scale;
    scale *= 10;
  }
  return scale;
}
