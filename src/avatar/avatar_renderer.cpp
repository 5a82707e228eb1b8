#include "avatar/avatar_renderer.h"

#include <cstring>

#include "avatar/avatar_assets.h"
#include "avatar/avatar_package.h"
#include "imaging/planar_image.h"
#include "voxavatar.h"

namespace {

struct ImageTypeFormats {
  uint32_t internalFormat;
  uint32_t outputFormat;
  uint8_t flip;
};

ImageTypeFormats FormatsOf(uint32_t imageType) {
  switch (imageType) {
    case AIT_BGR24: return {PF_BGRA32, PF_BGR24, 1};
    case AIT_I420: return {PF_AYUV32, PF_I420, 1};
    default: return {PF_BGRA32, PF_BGRA32, 0};
  }
}

// Resize and quality changes: the runtime's codes as exported ones.
int32_t MapResizeResult(int32_t result) {
  if (result == AR_NO_DEVICE) return KO_ERR_NOT_READY;
  if (result == AR_DEVICE_REFUSED) return KO_ERR_OUT_OF_MEMORY;
  return result;
}

}  // namespace

CAvatarRenderer::CAvatarRenderer() : CAvatarRuntime(nullptr) {}

CAvatarRenderer::~CAvatarRenderer() { Reset(); }

int32_t CAvatarRenderer::Init(uint32_t imageType, uint32_t width, uint32_t height, uint32_t quality) {
  const ImageTypeFormats formats = FormatsOf(imageType);
  if (m_initialized && imageType != m_imageType) Reset();
  m_imageType = imageType;
  if (quality > 3) return KO_ERR_MISSING;
  m_quality = quality;
  if (width == 0 || height == 0) return KO_ERR_MISSING;
  m_width = width;
  m_height = height;
  int32_t result;
  if (m_initialized) {
    result = CAvatarRuntime::Resize(static_cast<int32_t>(width), static_cast<int32_t>(height), nullptr, quality);
  } else {
    result = CAvatarRuntime::Init(width, height, formats.internalFormat, formats.outputFormat, formats.flip, quality,
                                  nullptr);
    m_initialized = result >= 0 ? 1 : 0;
  }
  if (result < 0) Reset();
  return result;
}

int32_t CAvatarRenderer::ReconfigureDevice() {
  int32_t result =
      CAvatarRuntime::Resize(static_cast<int32_t>(m_width), static_cast<int32_t>(m_height), nullptr, m_quality);
  if (result < 0) {
    Reset();
    return MapResizeResult(result);
  }
  return result;
}

int32_t CAvatarRenderer::Resize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return KO_ERR_MISSING;
  if (width == m_width && height == m_height) return KO_OK;
  if (!m_initialized) return KO_OK;
  m_width = width;
  m_height = height;
  return ReconfigureDevice();
}

int32_t CAvatarRenderer::SetQuality(uint32_t quality) {
  if (quality == m_quality) return KO_OK;
  if (quality > 3) return KO_ERR_MISSING;
  m_quality = quality;
  if (!m_initialized) return KO_OK;
  return ReconfigureDevice();
}

int32_t CAvatarRenderer::SetBackgroundColor(uint32_t colour) {
  if (!m_initialized) return KO_OK;
  uint32_t pixel = colour & 0x00FFFFFFu;
  if (m_imageType == AIT_I420) {
    uint8_t bytes[4];
    std::memcpy(bytes, &pixel, 4);
    CMemoryBlockRef source(bytes, 4);
    CPlanarImage converted;
    if (converted.CreateFromPixels(PF_BGRA32, &source, 1, 1, 4, false) != 0) return KO_ERR_OUT_OF_MEMORY;
    std::memcpy(&pixel, converted.Pixels(), 4);
  }
  int32_t result = CAvatarRuntime::SetBackgroundColor(pixel);
  return (result == AR_DEVICE_REFUSED || result == AR_NO_DEVICE) ? KO_ERR_NOT_READY : KO_OK;
}

int32_t CAvatarRenderer::SetBackgroundImage(const uint8_t* handle, uint32_t size) {
  if (!m_initialized) return KO_OK;
  if (handle == nullptr || size < 12) return KO_ERR_INVALID_VALUE;
  uint32_t header[3];
  std::memcpy(header, handle, sizeof(header));
  const uint32_t width = header[1], height = header[2];
  if (header[0] != 0 || width == 0 || height == 0) return KO_ERR_INVALID_VALUE;
  // The handle must really hold the pixels its header claims.
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  if (bytes > size - 12u) return KO_ERR_INVALID_VALUE;
  CMemoryBlockRef pixels(handle + 12, static_cast<uint32_t>(bytes));
  CPlanarImage converted;
  const CMemoryBlock* source = &pixels;
  CMemoryBlockRef convertedView;
  if (m_imageType == AIT_I420) {
    if (converted.CreateFromPixels(PF_BGRA32, &pixels, width, height, width * 4, false) != 0)
      return KO_ERR_INVALID_VALUE;
    convertedView.Set(converted.Pixels(), converted.PlaneSize());
    source = &convertedView;
  }
  if (CAvatarRuntime::SetBackgroundImage(*source, 0, width, height) < 0) return KO_ERR_INVALID_VALUE;
  return KO_OK;
}

int32_t CAvatarRenderer::AddTextures(const CAvatarImageAssets& assets) {
  for (uint32_t i = 0; i < assets.PartCount(); ++i) {
    const char* name = assets.GetPartName(i);
    const CPlanarImage* image = assets.PartImage(i);
    if (image == nullptr) return KO_ERR_INVALID_VALUE;
    const uint32_t width = image->Width(), height = image->Height();
    CMemoryBlockRef pixels(image->Pixels(), image->PlaneSize());
    int32_t result;
    if (m_imageType != AIT_I420) {
      result = CAvatarRuntime::AddTexture(name, pixels, PF_BGRA32, width, height);
    } else {
      if (width == 0 || height == 0) return KO_ERR_MISSING;
      CPlanarImage converted;
      if (converted.CreateFromPixels(PF_BGRA32, &pixels, width, height, width * 4, false) != 0)
        return KO_ERR_INVALID_VALUE;
      CMemoryBlockRef convertedView(converted.Pixels(), converted.PlaneSize());
      result = CAvatarRuntime::AddTexture(name, convertedView, PF_AYUV32, width, height);
    }
    if (result < 0) return KO_ERR_INVALID_VALUE;
  }
  return KO_OK;
}

int32_t CAvatarRenderer::LoadAvatar(const uint8_t* blob, uint32_t size, uint32_t) {
  CAvatarImageAssets assets;
  CAvatarImagePackage package;
  if (!m_initialized) return KO_OK;
  if (blob == nullptr || size == 0) return KO_ERR_MISSING;
  CMemoryBlockRef source(blob, size);
  // A blob that does not read leaves the loaded avatar as it was.
  int32_t result = package.ReadBlob(&source);
  if (result < 0) return result;
  result = assets.LoadFrom(package);
  if (result < 0) return result;
  // A fresh scene and texture list, so nothing of an earlier avatar stays;
  // when memory runs out the old ones are kept.
  if (!RenewScene()) return KO_ERR_OUT_OF_MEMORY;
  result = LoadAssets(assets);
  if (result < 0) {
    // The earlier avatar's script must not outlive its scene: the next
    // session would otherwise restart it over the new, half-loaded model.
    UnloadScript();
    m_scriptCopy.Release();
  }
  return result;
}

int32_t CAvatarRenderer::LoadAssets(const CAvatarImageAssets& assets) {
  if (CAvatarRuntime::LoadModel(assets.ModelView()) < 0) return KO_ERR_INVALID_VALUE;
  int32_t result = AddTextures(assets);
  if (result < 0) return result;
  if (CAvatarRuntime::LoadControllerConfig(&assets.Description()) < 0) return KO_ERR_INVALID_VALUE;
  const CMemoryBlockRef& script = assets.ScriptView();
  if (CAvatarRuntime::LoadScript(script, 0) < 0) return KO_ERR_INVALID_VALUE;
  if (m_scriptCopy.Size() != script.Size()) {
    if (m_scriptCopy.Resize(script.Size()) == nullptr) return KO_ERR_OUT_OF_MEMORY;
  }
  if (script.Size() != 0) std::memcpy(m_scriptCopy.Data(), script.ConstData(), script.Size());
  if (CAvatarRuntime::BindScript() < 0) return KO_ERR_INVALID_VALUE;
  return KO_OK;
}

void CAvatarRenderer::BeginRealTime(float frameDuration, uint32_t voiceActivity) {
  if (!m_initialized) return;
  m_inSession = 1;
  CAvatarRuntime::BeginRealTime(frameDuration, static_cast<uint8_t>(voiceActivity & 0xFF));
}

void CAvatarRenderer::BeginMovie(uint32_t movieDuration, float frameDuration) {
  if (!m_initialized) return;
  m_inSession = 1;
  CAvatarRuntime::BeginMovie(movieDuration, frameDuration);
}

void CAvatarRenderer::End() {
  if (!m_initialized) return;
  m_inSession = 0;
  CAvatarRuntime::LoadScript(m_scriptCopy, 0);
  CAvatarRuntime::BindScript();
}

int32_t CAvatarRenderer::CopyFrame(uint8_t* destination) {
  if (!m_initialized) return KO_ERR_NOT_READY;
  return CAvatarRuntime::CopyFrame(destination) < 0 ? KO_ERR_INTERNAL : KO_OK;
}

int32_t CAvatarRenderer::Reset() {
  if (m_inSession && m_initialized) End();
  m_inSession = 0;
  m_initialized = 0;
  CAvatarRuntime::Release();
  return KO_OK;
}

int32_t CAvatarRenderer::GetFrameSize(uint32_t* bytes) const {
  if (bytes == nullptr) return KO_ERR_MISSING;
  uint64_t size;
  switch (m_imageType) {
    case AIT_BGR24: size = static_cast<uint64_t>((3 * m_width + 3) / 4 * 4) * m_height; break;
    case AIT_BGRA32: size = static_cast<uint64_t>(m_width) * m_height * 4; break;
    // Rounded up on both axes so odd sizes are covered.
    case AIT_I420: size = ImageBytes(PF_I420, m_width, m_height); break;
    default: return KO_ERR_NOT_SUPPORTED;
  }
  if (size > UINT32_MAX) return KO_ERR_INVALID_VALUE;
  *bytes = static_cast<uint32_t>(size);
  return KO_OK;
}
