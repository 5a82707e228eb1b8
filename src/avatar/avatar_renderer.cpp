/*
 * Puts an avatar runtime behind a host-facing renderer. Init derives internal and output pixel
 * formats from the image type and either starts the runtime or resizes it. LoadAvatar reads a blob
 * into an image package and turns it into assets, then hands the model, textures, controller
 * description and script to a renewed scene. Begin and End bracket a session, and End reloads a
 * saved copy of the script. State flows through m_initialized, m_inSession, the stored size and
 * quality, and m_scriptCopy. A runtime failure in Init or in reconfiguration resets the whole
 * renderer, and an optional observer receives finished software-device frames.
 */
#include "avatar/avatar_renderer.h"

#include <cstring>

#include "avatar/avatar_assets.h"
#include "avatar/avatar_package.h"
#include "avatar/avatar_runtime.h"
#include "avatar/render/software_device.h"
#include "imaging/imaging.h"

namespace {

// Internal is the format the runtime draws in, output the format it delivers; flip is passed
// straight to the runtime's Init.
struct ImageTypeFormats {
  uint32_t internalFormat;
  uint32_t outputFormat;
  uint8_t flip;
};

// BGR24 draws in BGRA and I420 in packed AYUV, both flipped; every other type, known or not, draws
// and outputs BGRA unflipped.
ImageTypeFormats FormatsOf(uint32_t imageType) {
  switch (imageType) {
    case AIT_BGR24: return {PF_BGRA32, PF_BGR24, 1};
    case AIT_I420: return {PF_AYUV32, PF_I420, 1};
    default: return {PF_BGRA32, PF_BGRA32, 0};
  }
}

// A device that refuses a size has run out of room for its buffers.
RendererStatus StatusOf(RuntimeStatus status) {
  switch (status) {
    case RuntimeStatus::Ok: return RendererStatus::Ok;
    case RuntimeStatus::NoDevice: return RendererStatus::NotReady;
    case RuntimeStatus::NoMemory:
    case RuntimeStatus::DeviceRefused: return RendererStatus::OutOfMemory;
    case RuntimeStatus::CopyFailed: return RendererStatus::Failed;
    // Every other runtime status becomes BadValue.
    default: return RendererStatus::BadValue;
  }
}

}  // namespace

// Adapts the runtime's frame hook to the host's observer; only a software device with frame info
// leads to a callback.
class CAvatarRenderer::CObserverHook final : public CFrameHook {
public:
  explicit CObserverHook(CFrameObserver* observer) : m_observer(observer) {}
  void OnFrame(CRenderDevice* device) override {
    auto* soft = dynamic_cast<CSoftwareRenderDevice*>(device);
    if (soft == nullptr || soft->FrameInfo() == nullptr) return;
    const CRenderFrameInfo& info = *soft->FrameInfo();
    // The device hands out its frame at output size: a double-size frame is
    // reduced before the hook sees it.
    RenderedFrame frame;
    frame.pixels = info.colour;
    frame.width = info.setup.width;
    frame.height = info.setup.height;
    // Set when the device draws AYUV, which is the I420 case.
    frame.packedYuv = info.internalFormat == PF_AYUV32;
    if (frame.pixels != nullptr) m_observer->OnFrame(frame);
  }
  void OnBeginFrame(CRenderDevice*) override {}

private:
  CFrameObserver* m_observer;
};

CAvatarRenderer::CAvatarRenderer() : m_pRuntime(std::make_unique<CAvatarRuntime>()) {}

void CAvatarRenderer::SetFrameObserver(CFrameObserver* observer) {
  // The runtime forgets the old hook before it goes.
  std::unique_ptr<CObserverHook> hook = observer != nullptr ? std::make_unique<CObserverHook>(observer) : nullptr;
  // The runtime gets the new pointer before the move destroys the old hook, so the runtime never
  // holds a destroyed hook; a null observer detaches the hook.
  m_pRuntime->SetFrameHook(hook.get());
  m_pObserverHook = std::move(hook);
}

// Reset ends any open session and releases the runtime before the members are destroyed.
CAvatarRenderer::~CAvatarRenderer() { Reset(); }

RendererStatus CAvatarRenderer::Init(uint32_t imageType, uint32_t width, uint32_t height, uint32_t quality) {
  const ImageTypeFormats formats = FormatsOf(imageType);
  // Formats are fixed when the runtime starts, so a new image type tears the renderer down and
  // starts it fresh, while the same type only resizes.
  if (m_initialized && imageType != m_imageType) Reset();
  m_imageType = imageType;
  // The type is stored before validation, so a rejected call still changes what GetFrameSize
  // reports.
  if (quality > 3) return RendererStatus::BadArgument;
  m_quality = quality;
  if (width == 0 || height == 0) return RendererStatus::BadArgument;
  m_width = width;
  m_height = height;
  RuntimeStatus result;
  if (m_initialized) {
    result = m_pRuntime->Resize(static_cast<int32_t>(width), static_cast<int32_t>(height), quality);
  } else {
    result = m_pRuntime->Init(width, height, formats.internalFormat, formats.outputFormat, formats.flip, quality);
    m_initialized = result == RuntimeStatus::Ok ? 1 : 0;
  }
  // A failed resize on a running renderer also tears it down, so the next Init starts from
  // scratch.
  if (result != RuntimeStatus::Ok) Reset();
  return StatusOf(result);
}

// Pushes the stored size and quality to the runtime, so callers store them first; a refusal resets
// the renderer.
RendererStatus CAvatarRenderer::ReconfigureDevice() {
  const RuntimeStatus result =
      m_pRuntime->Resize(static_cast<int32_t>(m_width), static_cast<int32_t>(m_height), m_quality);
  if (result != RuntimeStatus::Ok) Reset();
  return StatusOf(result);
}

RendererStatus CAvatarRenderer::Resize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return RendererStatus::BadArgument;
  if (width == m_width && height == m_height) return RendererStatus::Ok;
  // Before Init the size is neither stored nor applied, since Init takes its own.
  if (!m_initialized) return RendererStatus::Ok;
  m_width = width;
  m_height = height;
  return ReconfigureDevice();
}

RendererStatus CAvatarRenderer::SetQuality(uint32_t quality) {
  // An unchanged value returns before the range check; before Init a new value is only stored.
  if (quality == m_quality) return RendererStatus::Ok;
  if (quality > 3) return RendererStatus::BadArgument;
  m_quality = quality;
  if (!m_initialized) return RendererStatus::Ok;
  return ReconfigureDevice();
}

RendererStatus CAvatarRenderer::SetBackgroundColor(uint32_t colour) {
  if (!m_initialized) return RendererStatus::Ok;
  // Only the low 24 bits are kept, so the top byte is always zero.
  uint32_t pixel = colour & 0x00FFFFFFu;
  // For I420 output the colour goes through a one-pixel CPlanarImage conversion, and the first
  // four bytes of the result are sent.
  if (m_imageType == AIT_I420) {
    uint8_t bytes[4];
    std::memcpy(bytes, &pixel, 4);
    CMemoryBlockRef source(bytes, 4);
    CPlanarImage converted;
    if (converted.CreateFromPixels(PF_BGRA32, &source, 1, 1, 4, false) != 0) return RendererStatus::OutOfMemory;
    std::memcpy(&pixel, converted.Pixels(), 4);
  }
  // Every runtime failure is reported as NotReady.
  return m_pRuntime->SetBackgroundColor(pixel) == RuntimeStatus::Ok ? RendererStatus::Ok : RendererStatus::NotReady;
}

// The handle holds three 32-bit words (zero, width, height) followed by width * height four-byte
// pixels; a 2x3 image needs 24 pixel bytes, 36 in all.
RendererStatus CAvatarRenderer::SetBackgroundImage(const uint8_t* handle, uint32_t size) {
  if (!m_initialized) return RendererStatus::Ok;
  if (handle == nullptr || size < 12) return RendererStatus::BadValue;
  uint32_t header[3];
  std::memcpy(header, handle, sizeof(header));
  const uint32_t width = header[1], height = header[2];
  if (header[0] != 0 || width == 0 || height == 0) return RendererStatus::BadValue;
  // The handle must really hold the pixels its header claims.
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  // size - 12 cannot wrap after the size check, and the 64-bit product keeps a large width *
  // height from wrapping.
  if (bytes > size - 12u) return RendererStatus::BadValue;
  CMemoryBlockRef pixels(handle + 12, static_cast<uint32_t>(bytes));
  CPlanarImage converted;
  const CMemoryBlock* source = &pixels;
  CMemoryBlockRef convertedView;
  if (m_imageType == AIT_I420) {
    if (converted.CreateFromPixels(PF_BGRA32, &pixels, width, height, width * 4, false) != 0)
      return RendererStatus::BadValue;
    convertedView.Set(converted.Pixels(), converted.PlaneSize());
    // converted owns these bytes and lives until the runtime call below returns.
    source = &convertedView;
  }
  if (m_pRuntime->SetBackgroundImage(*source, width, height) != RuntimeStatus::Ok) return RendererStatus::BadValue;
  return RendererStatus::Ok;
}

// Adds each part under its name, converting BGRA to AYUV first for I420; the first failure stops
// the loop and leaves earlier textures added.
RendererStatus CAvatarRenderer::AddTextures(const CAvatarImageAssets& assets) {
  for (uint32_t i = 0; i < assets.PartCount(); ++i) {
    const char* name = assets.GetPartName(i);
    const CPlanarImage* image = assets.PartImage(i);
    if (image == nullptr) return RendererStatus::BadValue;
    const uint32_t width = image->Width(), height = image->Height();
    CMemoryBlockRef pixels(image->Pixels(), image->PlaneSize());
    RuntimeStatus result;
    if (m_imageType != AIT_I420) {
      result = m_pRuntime->AddTexture(name, pixels, PF_BGRA32, width, height);
    } else {
      // Checked only here, since the conversion's stride is width * 4.
      if (width == 0 || height == 0) return RendererStatus::BadArgument;
      CPlanarImage converted;
      if (converted.CreateFromPixels(PF_BGRA32, &pixels, width, height, width * 4, false) != 0)
        return RendererStatus::BadValue;
      CMemoryBlockRef convertedView(converted.Pixels(), converted.PlaneSize());
      result = m_pRuntime->AddTexture(name, convertedView, PF_AYUV32, width, height);
    }
    if (result != RuntimeStatus::Ok) return RendererStatus::BadValue;
  }
  return RendererStatus::Ok;
}

RendererStatus CAvatarRenderer::LoadAvatar(const uint8_t* blob, uint32_t size, PackageStatus* packageStatus) {
  PackageStatus unused = PackageStatus::Ok;
  // read aliases the caller's status or a local, so the code below can write it without null
  // checks.
  PackageStatus& read = packageStatus != nullptr ? *packageStatus : unused;
  read = PackageStatus::Ok;
  CAvatarImageAssets assets;
  CAvatarImagePackage package;
  // Before Init this returns Ok and leaves the status at Ok.
  if (!m_initialized) return RendererStatus::Ok;
  if (blob == nullptr || size == 0) return RendererStatus::BadArgument;
  CMemoryBlockRef source(blob, size);
  // A blob that does not read leaves the loaded avatar as it was.
  read = package.ReadBlob(&source);
  if (read == PackageStatus::Ok) read = assets.LoadFrom(package);
  // Blob and asset errors both return BadPackage, while the specific PackageStatus goes out
  // through packageStatus.
  if (read != PackageStatus::Ok) return RendererStatus::BadPackage;
  // A fresh scene and texture list, so nothing of an earlier avatar stays;
  // when memory runs out the old ones are kept.
  if (!m_pRuntime->RenewScene()) return RendererStatus::OutOfMemory;
  const RendererStatus result = LoadAssets(assets);
  if (result != RendererStatus::Ok) {
    // The earlier avatar's script must not outlive its scene: the next
    // session would otherwise restart it over the new, half-loaded model.
    m_pRuntime->UnloadScript();
    m_scriptCopy.Release();
  }
  return result;
}

// Loads in order: model, textures, controller description, then script. The script bytes are
// copied into m_scriptCopy before binding, so End can reload them.
RendererStatus CAvatarRenderer::LoadAssets(const CAvatarImageAssets& assets) {
  if (m_pRuntime->LoadModel(assets.ModelView()) != RuntimeStatus::Ok) return RendererStatus::BadValue;
  const RendererStatus result = AddTextures(assets);
  if (result != RendererStatus::Ok) return result;
  if (m_pRuntime->LoadControllerConfig(&assets.Description()) != RuntimeStatus::Ok) return RendererStatus::BadValue;
  const CMemoryBlockRef& script = assets.ScriptView();
  if (m_pRuntime->LoadScript(script, 0) != RuntimeStatus::Ok) return RendererStatus::BadValue;
  // The copy is resized only when the length changes; an empty script leaves a zero-size copy and
  // skips memcpy.
  if (m_scriptCopy.Size() != script.Size()) {
    if (m_scriptCopy.Resize(script.Size()) == nullptr) return RendererStatus::OutOfMemory;
  }
  if (script.Size() != 0) std::memcpy(m_scriptCopy.Data(), script.ConstData(), script.Size());
  if (m_pRuntime->BindScript() != RuntimeStatus::Ok) return RendererStatus::BadValue;
  return RendererStatus::Ok;
}

void CAvatarRenderer::BeginRealTime(float frameDuration, bool voiceActivity) {
  if (!m_initialized) return;
  // Tells Reset to call End first.
  m_inSession = 1;
  m_pRuntime->BeginRealTime(frameDuration, voiceActivity ? 1 : 0);
}

void CAvatarRenderer::BeginMovie(uint32_t movieDuration, float frameDuration) {
  if (!m_initialized) return;
  m_inSession = 1;
  m_pRuntime->BeginMovie(movieDuration, frameDuration);
}

void CAvatarRenderer::End() {
  if (!m_initialized) return;
  m_inSession = 0;
  // Reloads and rebinds the saved script so the next session starts from its stored bytes; the
  // runtime's results are not checked.
  m_pRuntime->LoadScript(m_scriptCopy, 0);
  m_pRuntime->BindScript();
}

// Forwarded even before Init, with the runtime's status mapped.
RendererStatus CAvatarRenderer::RenderFrame() { return StatusOf(m_pRuntime->RenderFrame()); }

RendererStatus CAvatarRenderer::CopyFrame(uint8_t* destination) {
  if (!m_initialized) return RendererStatus::NotReady;
  return m_pRuntime->CopyFrame(destination) == RuntimeStatus::Ok ? RendererStatus::Ok : RendererStatus::Failed;
}

void CAvatarRenderer::Reset() {
  // Ends an open session first so its script is reloaded; the runtime object itself stays for a
  // later Init.
  if (m_inSession && m_initialized) End();
  m_inSession = 0;
  m_initialized = 0;
  m_pRuntime->Release();
}

RendererStatus CAvatarRenderer::GetFrameSize(uint32_t* bytes) const {
  if (bytes == nullptr) return RendererStatus::BadArgument;
  uint64_t size;
  switch (m_imageType) {
    // BGR24 rows are padded to a multiple of 4: width 5 gives 15 bytes, rounded to 16, so height 2
    // needs 32.
    case AIT_BGR24: size = static_cast<uint64_t>((3 * m_width + 3) / 4 * 4) * m_height; break;
    case AIT_BGRA32: size = static_cast<uint64_t>(m_width) * m_height * 4; break;
    // Rounded up on both axes so odd sizes are covered.
    case AIT_I420: size = ImageBytes(PF_I420, m_width, m_height); break;
    default: return RendererStatus::NoFormat;
  }
  // Sizes above 32 bits are refused rather than truncated.
  if (size > UINT32_MAX) return RendererStatus::BadValue;
  *bytes = static_cast<uint32_t>(size);
  return RendererStatus::Ok;
}

// Null before Init.
const uint8_t* CAvatarRenderer::FinishedFrame() { return m_initialized ? m_pRuntime->FinishedFrame() : nullptr; }
// These calls are forwarded to the runtime whether or not Init has run.
void CAvatarRenderer::SetTime(uint32_t time) { m_pRuntime->SetTime(time); }
void CAvatarRenderer::RunEvent(const char* name) { m_pRuntime->RunEvent(name); }
void CAvatarRenderer::SetViseme(uint32_t visemeId, float weight) { m_pRuntime->SetViseme(visemeId, weight); }
void CAvatarRenderer::SetInput(const char* name, float value) { m_pRuntime->SetInput(name, value); }
void CAvatarRenderer::Stop() { m_pRuntime->Stop(); }
bool CAvatarRenderer::IsStopped() { return m_pRuntime->IsStopped(); }
