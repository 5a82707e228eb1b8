/*
 * Implements the path-based decoders and writers and the stream loaders and savers, most of them
 * thin wrappers over a few templates. DecodeFile reads the whole file into memory and gives it to
 * one of the in-memory decoders. WriteFile hands the picture to the image library, applies a
 * settings callback and writes the file, all inside RunWithLibraryMemory sized by
 * LibraryPictureBytes. LoadFromStream measures or takes a byte count, reads into an owned buffer
 * and decodes it, while SaveImageToStream encodes into a malloc'd buffer that WriteEncoded writes
 * and frees. Exceptions are caught at the public entries and turned into status codes.
 */
#include "imaging/picture_files.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "imaging/imaging_status.h"
#include "imaging/memory_block.h"
#include "imaging/picture_handover.h"

namespace {

// Type codes above this are refused before the file is read.
constexpr uint32_t kLastCodecType = ICT_JP2;

template <class Picture, class Decoder>
uint32_t DecodeFile(Picture& target, const char* path, uint32_t type, Decoder decode) {
  if (type > kLastCodecType) return kCodecBadType;
  std::vector<uint8_t> bytes;
  try {
    // Whatever exception reading the file throws, it is reported as a decode failure.
    bytes = ReadPictureFileBytes(path);
  } catch (...) {
    return kCodecDecodeFailed;
  }
  // The type is passed on to the decoder as given.
  return decode(target, bytes.data(), static_cast<uint32_t>(bytes.size()), type);
}

// Hands the picture over (through makeImage), applies the writer's settings
// and writes the file. The library's copy of the picture takes memory a
// decode in flight may need, so the writers pass the memory gate too.
template <class Picture, class MakeImage, class Configure>
uint32_t WriteFile(const Picture& picture, const char* path, bool emptyCheck, MakeImage makeImage,
                   Configure configure) {
  // Only a picture that is 0 x 0 counts as empty; e.g. a 0 x 5 picture is handed to the library.
  if (emptyCheck && picture.Width() == 0 && picture.Height() == 0) return kCodecEmpty;
  try {
    // The memory gate spans the hand-over, the settings and the write, and the library image is
    // destroyed when the lambda ends, inside the gate.
    RunWithLibraryMemory(LibraryPictureBytes(picture), [&] {
      Magick::Image image = makeImage(picture);
      configure(image);
      WritePictureFile(image, path);
    });
    return kCodecOk;
  } catch (...) {
    // Any exception, whether from the gate, the hand-over, the settings or the write, becomes
    // kCodecEncodeFailed.
    return kCodecEncodeFailed;
  }
}

// A template, so that it can be passed to WriteFile as a plain function for the 8- and 24-bit
// types.
template <class Picture>
Magick::Image HandOverColour(const Picture& picture) {
  return HandOverPicture(picture);
}

// A 32-bit picture has two hand-overs: one with the fourth byte as opacity, and one without it for
// the quality writer.
Magick::Image HandOverWithOpacity(const cvipl::CImage32& picture) { return HandOverPicture(picture, true); }
Magick::Image HandOverWithoutOpacity(const cvipl::CImage32& picture) { return HandOverPicture(picture, false); }

// Settings callback for the writers that keep the library's defaults.
void NoSettings(Magick::Image&) {}

// Quality, and the compression the codec rule gives the type.
auto QualitySettings(uint32_t quality, uint32_t type) {
  // Captures by value, because the callback runs later, inside WriteFile.
  return [quality, type](Magick::Image& image) {
    image.quality(quality);
    // The compression depends on the type and the quality together.
    switch (CodecCompressionFor(type, quality)) {
      case CodecCompression::Jpeg: image.compressType(MagickCore::JPEGCompression); break;
      case CodecCompression::Lzw: image.compressType(MagickCore::LZWCompression); break;
      case CodecCompression::None: image.compressType(MagickCore::NoCompression); break;
    }
  };
}

template <class Picture, class Decoder>
int32_t LoadFromStream(Picture& image, CStream& stream, uint32_t size, Decoder decode) {
  if (size == 0) {
    // Measures the rest of the stream: the current position, then the end, then a seek back so the
    // read starts where the caller left off; e.g. position 100 and end 1100 give 1000 bytes.
    uint32_t position = 0, end = 0;
    int32_t r = stream.Seek(0, 1, &position);
    if (r < 0) return r;
    r = stream.Seek(0, 2, &end);
    if (r < 0) return r;
    // The seek back takes a signed 32-bit offset, so a position above INT32_MAX could not be
    // restored.
    if (position > INT32_MAX) return kPictureNotDecoded;
    r = stream.Seek(static_cast<int32_t>(position), 0, nullptr);
    if (r < 0) return r;
    // A position past the end gives 0 bytes rather than a wrapped count.
    size = end > position ? end - position : 0;
  }
  // Applies to an explicit size as well as a measured one, before any buffer is allocated.
  if (size > kMaxPictureFileBytes) return kImagingNoMemory;
  COwnedMemoryBlock buffer(size);
  // A 0-byte buffer may have no data, so the null check is only made for a non-zero size.
  if (size != 0 && buffer.Data() == nullptr) return kImagingNoMemory;
  // Only the bytes that actually came are decoded: a short stream must not
  // hand the decoder an uninitialised tail.
  uint32_t got = 0;
  if (size != 0) {
    const int32_t r = stream.Read(buffer.Data(), size, &got);
    if (r < 0) return r;
    // Holds the count to the buffer even if the stream reports more than was asked for.
    if (got > size) got = size;
  }
  // An empty read still reaches the decoder, with 0 bytes.
  return DecodeStatus(decode(image, buffer.Data(), got, ICT_AUTO));
}

// Takes ownership of the encoder's buffer and frees it with std::free on both paths, so the caller
// must not free it again.
int32_t WriteEncoded(uint32_t result, uint8_t* bytes, uint32_t length, CStream& stream) {
  if (result != kCodecOk) {
    std::free(bytes);
    // Every encoder failure maps to kPictureNotDecoded, whatever its code.
    return kPictureNotDecoded;
  }
  // The stream's result is returned as it is; the written count is not asked for.
  const int32_t r = stream.Write(bytes, length, nullptr);
  std::free(bytes);
  return r;
}

}  // namespace

ImageCodecType FileTypeToCodec(uint32_t type) {
  switch (type) {
    case IFT_BMP: return ICT_BMP;
    case IFT_JPEG: return ICT_JPEG;
    case IFT_JP2: return ICT_JP2;
    case IFT_GIF: return ICT_GIF;
    case IFT_PSD: return ICT_PSD;
    case IFT_TIFF: return ICT_TIFF;
    case IFT_ICON: return ICT_ICON;
    case IFT_PCX: return ICT_PCX;
    case IFT_TGA: return ICT_TGA;
    case IFT_PDF: return ICT_PDF;
    // IFT_DEFAULT and any unlisted number fall through to ICT_AUTO.
    default: return ICT_AUTO;
  }
}

uint32_t DecodeImageFile8ByType(cvipl::CImage8& target, const char* path, uint32_t type) {
  return DecodeFile(target, path, type, DecodeImage8ByType);
}

uint32_t DecodeImageFile24ByType(cvipl::CImage24& target, const char* path, uint32_t type) {
  return DecodeFile(target, path, type, DecodeImage24ByType);
}

uint32_t DecodeImageFile32ByType(cvipl::CImage32& target, const char* path, uint32_t type) {
  return DecodeFile(target, path, type, DecodeImage32ByType);
}

uint32_t WriteImage8ToFile(const cvipl::CImage8& image, const char* path) {
  return WriteFile(image, path, true, HandOverColour<cvipl::CImage8>, NoSettings);
}

uint32_t WriteImage24ToFile(const cvipl::CImage24& image, const char* path) {
  return WriteFile(image, path, true, HandOverColour<cvipl::CImage24>, NoSettings);
}

uint32_t WriteImage32ToFile(const cvipl::CImage32& image, const char* path) {
  return WriteFile(image, path, true, HandOverWithOpacity, NoSettings);
}

uint32_t WriteImage32ToFileWithQuality(const cvipl::CImage32& image, const char* path, uint32_t quality,
                                       uint32_t type) {
  return WriteFile(image, path, true, HandOverWithoutOpacity, QualitySettings(quality, type));
}

uint32_t WriteImage24ToFileWithQuality(const cvipl::CImage24& image, const char* path, uint32_t quality,
                                       uint32_t type) {
  return WriteFile(image, path, true, HandOverColour<cvipl::CImage24>, QualitySettings(quality, type));
}

uint32_t WriteImage8ToFileWithQuality(const cvipl::CImage8& image, const char* path, uint32_t quality) {
  // Checked here because the gray-to-colour copy comes first and would otherwise run on an empty
  // picture.
  if (image.Width() == 0 && image.Height() == 0) return kCodecEmpty;
  try {
    cvipl::CRgbImage colour;
    // Any exception from the copy or the write is caught below as kCodecEncodeFailed.
    GrayToRgb(image, colour);
    // ICT_JPEG only chooses the compression rule; the file format still comes from the path.
    return WriteImage24ToFileWithQuality(colour, path, quality, ICT_JPEG);
  } catch (...) {
    return kCodecEncodeFailed;
  }
}

uint32_t WritePaletteImage(const cvipl::CImage24& image, const char* path) {
  return WriteFile(image, path, true, HandOverColour<cvipl::CImage24>, [](Magick::Image& picture) {
    picture.compressType(MagickCore::NoCompression);
    // Lab colour space for choosing the colours, no dithering, and quantize(false) skips measuring
    // the error; PaletteType then stores the result as a palette picture.
    picture.quantizeColorSpace(MagickCore::LabColorspace);
    picture.quantizeColors(256);
    picture.quantizeDither(false);
    picture.quantize(false);
    picture.type(MagickCore::PaletteType);
  });
}

bool WriteBlurredImage(const cvipl::CImage24& image, const char* path) {
  // With emptyCheck off, a 0 x 0 picture goes to the library instead of returning kCodecEmpty; the
  // comparison below inverts the status, so true means the write failed.
  return WriteFile(image, path, false, HandOverColour<cvipl::CImage24>, [](Magick::Image& picture) {
           picture.compressType(MagickCore::NoCompression);
           // A radius of 0 lets the library choose the radius from the sigma of 1.0.
           picture.blur(0.0, 1.0);
         }) != kCodecOk;
}

uint32_t WriteImageSequence(const ImageSequenceFrame* frames, int32_t count, const char* path) {
  // Every frame is checked before any library work, so a frame with no picture writes nothing.
  if (frames == nullptr || count < 1) return kCodecBadType;
  for (int32_t i = 0; i < count; ++i) {
    if (frames[i].picture == nullptr) return kCodecBadType;
  }
  try {
    uint64_t bytes = 0;
    // The gate is passed once for the sum of all frames, because every frame's library copy exists
    // at the same time until the write.
    for (int32_t i = 0; i < count; ++i) bytes += LibraryPictureBytes(*frames[i].picture);
    RunWithLibraryMemory(bytes, [&] {
      std::vector<Magick::Image> images;
      images.reserve(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        // Each frame becomes one image of the sequence, with its own delay.
        images.push_back(HandOverPicture(*frames[i].picture));
        images.back().animationDelay(frames[i].delay);
      }
      WritePictureFile(images, path);
    });
    return kCodecOk;
  } catch (const std::bad_alloc&) {
    // An allocation failure returns kCodecBadType, not kCodecEncodeFailed.
    return kCodecBadType;
  } catch (...) {
    return kCodecEncodeFailed;
  }
}

namespace cvipl {

int32_t LoadImageFromStream(CImage8& image, CStream& stream, uint32_t size) {
  return LoadFromStream(image, stream, size, DecodeImage8ByType);
}

int32_t LoadImageFromStream(CImage24& image, CStream& stream, uint32_t size) {
  return LoadFromStream(image, stream, size, DecodeImage24ByType);
}

int32_t LoadImageFromStream(CImage32& image, CStream& stream, uint32_t size) {
  return LoadFromStream(image, stream, size, DecodeImage32ByType);
}

int32_t SaveImageToStream(const CImage8& image, CStream& stream, uint32_t quality, uint32_t type) {
  try {
    CRgbImage colour;
    GrayToRgb(image, colour);
    // The cast selects the 24-bit overload for the colour copy.
    return SaveImageToStream(static_cast<const CImage24&>(colour), stream, quality, type);
  } catch (...) {
    // A failed colour copy reports kPictureNotDecoded, as a failed encode does.
    return kPictureNotDecoded;
  }
}

int32_t SaveImageToStream(const CImage24& image, CStream& stream, uint32_t quality, uint32_t type) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // The file type becomes a codec first; e.g. IFT_DEFAULT gives ICT_AUTO.
  const uint32_t result = EncodeImage24WithQuality(image, &bytes, &length, quality, FileTypeToCodec(type));
  return WriteEncoded(result, bytes, length, stream);
}

int32_t SaveImageToStream(const CImage32& image, CStream& stream, uint32_t quality, uint32_t type) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // The 32-bit image goes through EncodeImageByType, with the quality passed on as well.
  const uint32_t result = EncodeImageByType(image, &bytes, &length, quality, FileTypeToCodec(type));
  return WriteEncoded(result, bytes, length, stream);
}

}  // namespace cvipl
