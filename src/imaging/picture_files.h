// Picture files named by a path, file writers that process the picture on
// the way, and pictures loaded and saved through a CStream. Pictures are
// held bottom-up as in the in-memory codecs, and the results are theirs:
// 0 done, 1 bad type or arguments, 3 empty picture, 5 decoding failed,
// 6 writing failed. Paths are opened as plain files only: the image
// library never sees them, so pipes, descriptors and the like are not
// reachable through them.
#pragma once

#include <cstdint>

#include "imaging/stream.h"
#include "imaging/cvipl/image.h"
#include "imaging/image_codec.h"

// Numbering of file types of the stream functions.
enum ImageFileType : uint32_t {
  IFT_BMP = 1,
  IFT_JPEG = 2,
  IFT_JP2 = 3,
  IFT_GIF = 4,
  IFT_PSD = 5,
  IFT_TIFF = 6,
  IFT_DEFAULT = 7,  // written as BMP
  IFT_ICON = 8,
  IFT_PCX = 9,
  IFT_TGA = 10,
  IFT_PDF = 11,
};

// The codec of a file type; unknown types (and 7) give 0, written as BMP.
// No file type gives PNG.
ImageCodecType FileTypeToCodec(uint32_t type);

// Decoders from a file: type 0 recognises the format from the content,
// types 1 to 11 force it. 1 for a type above 11; 7 (kCodecNoMemory) when
// decoding ran out of the image library's memory with nothing else in
// flight, the picture needing more than there is; 5 for every other
// failure, a file that cannot be read among them.
uint32_t DecodeImageFile8ByType(cvipl::CImage8& target, const char* path, uint32_t type);
uint32_t DecodeImageFile24ByType(cvipl::CImage24& target, const char* path, uint32_t type);
uint32_t DecodeImageFile32ByType(cvipl::CImage32& target, const char* path, uint32_t type);

// Writers to a file in the format the path names (its extension, or a
// format name and colon before it). 3 for a 0 x 0 picture, 6 on failure.
uint32_t WriteImage8ToFile(const cvipl::CImage8& image, const char* path);
uint32_t WriteImage24ToFile(const cvipl::CImage24& image, const char* path);
// All four bytes, the fourth as the library's opacity.
uint32_t WriteImage32ToFile(const cvipl::CImage32& image, const char* path);
// The type selects the compression only (as the quality encoders do).
uint32_t WriteImage32ToFileWithQuality(const cvipl::CImage32& image, const char* path, uint32_t quality,
                                       uint32_t type);
uint32_t WriteImage24ToFileWithQuality(const cvipl::CImage24& image, const char* path, uint32_t quality,
                                       uint32_t type);
// Gray copied to 24 bits and written with JPEG compression.
uint32_t WriteImage8ToFileWithQuality(const cvipl::CImage8& image, const char* path, uint32_t quality);
// Reduced to at most 256 colours (Lab, no dithering) as a palette picture.
uint32_t WritePaletteImage(const cvipl::CImage24& image, const char* path);
// Blurred with sigma 1.0; false when written, true on failure.
bool WriteBlurredImage(const cvipl::CImage24& image, const char* path);

// One frame of a sequence: its picture and display time in hundredths of a
// second.
struct ImageSequenceFrame {
  const cvipl::CImage24* picture;
  uint32_t delay;
};
// All frames joined in one file. 0 written; 1 no frames (count below 1, a
// frame without a picture) or out of memory; 6 the library failed.
uint32_t WriteImageSequence(const ImageSequenceFrame* frames, int32_t count, const char* path);

namespace cvipl {

// Reads size bytes (0: the rest of the stream) and decodes them, the format
// recognised from the content. 0, -12 (no buffer, more than the file limit,
// or more of the image library's memory than there is), -2301 (not a
// picture), or the stream's negative result.
int32_t LoadImageFromStream(CImage8& image, CStream& stream, uint32_t size);
int32_t LoadImageFromStream(CImage24& image, CStream& stream, uint32_t size);
int32_t LoadImageFromStream(CImage32& image, CStream& stream, uint32_t size);

// Encodes in the codec of the file type and writes the bytes. 0, -2301 (not
// encoded), or the stream's negative result.
int32_t SaveImageToStream(const CImage8& image, CStream& stream, uint32_t quality, uint32_t type);
int32_t SaveImageToStream(const CImage24& image, CStream& stream, uint32_t quality, uint32_t type);
int32_t SaveImageToStream(const CImage32& image, CStream& stream, uint32_t quality, uint32_t type);

}  // namespace cvipl
