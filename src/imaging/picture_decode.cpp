/*
 * Decodes encoded picture bytes into the cvipl 8-, 24- and 32-bit images, and converts such an
 * image into planes of chosen pixel formats, rescaled on request. FormOf picks at compile time the
 * temporary image type, pixel format, decoder and cubic scaler for each byte depth, so Load and
 * Convert are written once and the public overloads only forward to them. CPlanarImage::Decode
 * takes one of two paths: at the picture's own size, the decoder writes rows straight into the
 * plane through CPlaneRows; at any other size, the picture is decoded into an RGBA image and
 * passed to ConvertToPlanes to be scaled and converted.
 */
#include "imaging/picture_decode.h"

#include <new>
#include <type_traits>

#include "imaging/cvipl/resample.h"
#include "imaging/image_codec.h"
#include "imaging/pixel_converter.h"

namespace cvipl {

namespace {

// What differs between the 8-, 24- and 32-bit forms.
template <int kBytes>
struct FormOf {
  using Temporary = std::conditional_t<kBytes == 1, CGrayImage, std::conditional_t<kBytes == 3, CRgbImage, CRgbaImage>>;
  // Source format that ConvertPixels is given, fixed by the byte depth; e.g. kBytes 3 gives
  // PF_BGR24.
  static constexpr PixelFormat kFormat = kBytes == 1 ? PF_GRAY8 : kBytes == 3 ? PF_BGR24 : PF_BGRA32;

  // Every depth decodes with ICT_AUTO, so the format comes from the bytes themselves.
  static uint32_t Decode(CImageT<kBytes>& image, const uint8_t* data, uint32_t size) {
    if constexpr (kBytes == 1) return DecodeImage8ByType(image, data, size, ICT_AUTO);
    else if constexpr (kBytes == 3) return DecodeImage24ByType(image, data, size, ICT_AUTO);
    else return DecodeImage32ByType(image, data, size, ICT_AUTO);
  }

  static bool Scale(CImageT<kBytes>& out, const CImageT<kBytes>& in) {
    // Scales the whole input (the crop runs from 0,0 over its full size) to the size that out
    // already has, which the caller sets first.
    if constexpr (kBytes == 1) return CropScaleCubic(out, in, 0, 0, in.Width(), in.Height());
    else if constexpr (kBytes == 3) return CropScaleCubic24(out, in, 0, 0, in.Width(), in.Height());
    else return CropScaleCubic32(out, in, 0, 0, in.Width(), in.Height());
  }
};

template <int kBytes>
int32_t Load(CImageT<kBytes>& image, const CMemoryBlock& encoded) {
  // Maps the codec's unsigned result onto this module's negative statuses.
  return DecodeStatus(FormOf<kBytes>::Decode(image, encoded.ConstData(), encoded.Size()));
}

// Bytes of a plane of this format; 4:2:0 planes hold both chroma planes
// rounded up on both axes.
uint64_t PlaneBytes(PixelFormat format, uint32_t width, uint32_t height) {
  // Compares the format as a value: an I420 plane's size comes from ImageBytes, and every other
  // format takes row bytes times height.
  if (format == PF_I420) return ImageBytes(format, width, height);
  // The 64-bit product cannot wrap; e.g. 160000 row bytes x 40000 rows is 6.4e9, above UINT32_MAX,
  // which the caller then refuses as no memory.
  return uint64_t{RowBytes(format, width)} * height;
}

template <int kBytes>
int32_t Convert(const CImageT<kBytes>& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                const PixelFormat* formats, uint32_t count, bool flip) {
  using Form = FormOf<kBytes>;
  // Both are in/out, so neither may be null.
  if (width == nullptr || height == nullptr) return kPictureNotConverted;
  typename Form::Temporary scaled;
  const CImageT<kBytes>* source = &image;
  const uint32_t imageWidth = static_cast<uint32_t>(image.Width());
  const uint32_t imageHeight = static_cast<uint32_t>(image.Height());
  // Rescaling needs both sides non-zero and a change; e.g. a 640x480 image asked for 320x0 is left
  // as it is, and 640x480 comes back.
  if (*width != 0 && *height != 0 && (*width != imageWidth || *height != imageHeight)) {
    // Refused before ResetCreate, so an oversized request never attempts the allocation.
    if (*width > kMaxCodecSide || *height > kMaxCodecSide) return kImagingNoMemory;
    scaled.ResetCreate(static_cast<int32_t>(*width), static_cast<int32_t>(*height));
    if (!Form::Scale(scaled, image)) return kPictureNotConverted;
    source = &scaled;
  }
  *width = static_cast<uint32_t>(source->Width());
  *height = static_cast<uint32_t>(source->Height());
  // Checked after the size has been written back, so a caller gets the size even when the planes
  // are refused.
  if (count != 0 && (planes == nullptr || formats == nullptr)) return kPictureNotConverted;
  const uint32_t sourceStride = static_cast<uint32_t>(source->Stride());
  for (uint32_t i = 0; i < count; ++i) {
    const PixelFormat format = formats[i];
    CImagePlane& plane = planes[i];
    const uint64_t bytes = PlaneBytes(format, *width, *height);
    // Only formats up to PF_GRAY8 in the enumeration's order are converted; any later one ends the
    // loop with kPictureNotConverted.
    if (format > PF_GRAY8) return kPictureNotConverted;
    if (bytes > UINT32_MAX) return kImagingNoMemory;
    // Each plane owns its storage; on an early return, the planes before i keep their data and the
    // later ones are untouched.
    uint8_t* data = plane.storage.Resize(static_cast<uint32_t>(bytes));
    if (data == nullptr) {
      // The view is emptied so that it does not point at storage that failed to resize.
      plane.view.Set(nullptr, 0);
      return kImagingNoMemory;
    }
    plane.view.Set(data, static_cast<uint32_t>(bytes));
    plane.stride = RowBytes(format, *width);
    // Reads the source at its own stride and writes at the plane's; flip is passed on for the row
    // order.
    if (!ConvertPixels(Form::kFormat, format, source->Data(), data, *width, *height, sourceStride, flip)) {
      return kPictureNotConverted;
    }
  }
  return 0;
}

}  // namespace

// The image type picks the decoder's depth through Load.
int32_t LoadImageFromBlock(CImage8& image, const CMemoryBlock& encoded) { return Load(image, encoded); }
int32_t LoadImageFromBlock(CImage24& image, const CMemoryBlock& encoded) { return Load(image, encoded); }
int32_t LoadImageFromBlock(CImage32& image, const CMemoryBlock& encoded) { return Load(image, encoded); }

int32_t ConvertToPlanes(const CImage8& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                        const PixelFormat* formats, uint32_t count, bool flip) {
  return Convert(image, width, height, planes, formats, count, flip);
}
int32_t ConvertToPlanes(const CImage24& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                        const PixelFormat* formats, uint32_t count, bool flip) {
  return Convert(image, width, height, planes, formats, count, flip);
}
int32_t ConvertToPlanes(const CImage32& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                        const PixelFormat* formats, uint32_t count, bool flip) {
  return Convert(image, width, height, planes, formats, count, flip);
}

}  // namespace cvipl

namespace {

// The plane of a planar image as the rows of a decoder: top-down with flip
// on, bottom-up with it off. Remembers a failed allocation.
class CPlaneRows final : public CPictureRows {
public:
  // Keeps a reference, so the plane must outlive this object, which Decode holds on its stack.
  CPlaneRows(CImagePlane& plane, bool flip) : m_plane(plane), m_flip(flip) {}
  // Called by the decoder once the size is known; the plane is always BGRA32, whatever the source
  // format.
  bool Begin(uint32_t width, uint32_t height) override {
    const uint64_t bytes = uint64_t{RowBytes(PF_BGRA32, width)} * height;
    // A size beyond 32 bits counts as a failed allocation, so NoMemory reports both cases.
    uint8_t* data = bytes <= UINT32_MAX ? m_plane.storage.Resize(static_cast<uint32_t>(bytes)) : nullptr;
    if (data == nullptr) {
      m_noMemory = true;
      return false;
    }
    m_plane.view.Set(data, static_cast<uint32_t>(bytes));
    m_plane.stride = RowBytes(PF_BGRA32, width);
    m_width = width;
    m_height = height;
    return true;
  }
  uint8_t* Row(uint32_t y) override {
    // With flip on, decoder row y is plane row y; with it off, a height of 3 maps y = 0, 1, 2 to
    // 2, 1, 0. The result is only meaningful after Begin has set m_height.
    return m_plane.view.Data() + size_t{m_plane.stride} * (m_flip ? y : m_height - 1 - y);
  }
  bool NoMemory() const { return m_noMemory; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }

private:
  CImagePlane& m_plane;
  bool m_flip;
  bool m_noMemory = false;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

}  // namespace

int32_t CPlanarImage::Decode(const CMemoryBlock* encoded, uint32_t width, uint32_t height, bool flip) {
  // Returns before Clear, so a null block leaves the current contents in place.
  if (encoded == nullptr) return kImagingNullBlock;
  Clear();
  // Both handlers below clear the image, so a decode that throws leaves it empty.
  try {
    // Either side zero means the picture's own size.
    if (width == 0 || height == 0) {
      // The picture's own size: the decoder writes the plane itself, which
      // gives the bytes the decoded image and its conversion would give
      // without holding the picture twice.
      CPlaneRows rows(m_plane, flip);
      const uint32_t result = DecodeImage32Rows(rows, encoded->ConstData(), encoded->Size(), ICT_AUTO);
      if (result == kCodecOk) {
        m_width = rows.Width();
        m_height = rows.Height();
        return 0;
      }
      // Drops whatever part of the plane the decoder wrote before failing.
      Clear();
      // An allocation failure in Begin takes precedence over the decoder's own status.
      return rows.NoMemory() ? kImagingNoMemory : DecodeStatus(result);
    }
    cvipl::CRgbaImage picture;
    int32_t result = cvipl::LoadImageFromBlock(picture, *encoded);
    if (result < 0) return result;
    // The requested size goes into ConvertToPlanes through these fields, which hold the plane's
    // size afterwards.
    m_width = width;
    m_height = height;
    const PixelFormat format = PF_BGRA32;
    // One BGRA32 plane; a request equal to the picture's size converts without scaling.
    return cvipl::ConvertToPlanes(picture, &m_width, &m_height, &m_plane, &format, 1, flip);
  } catch (const cvipl::Error&) {
    // Memory for a rescaled copy ran out.
    Clear();
    return kImagingNoMemory;
  } catch (const std::bad_alloc&) {
    Clear();
    return kImagingNoMemory;
  }
}
