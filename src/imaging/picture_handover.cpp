/*
 * Moves cvipl pictures into library images and back with their row order reversed, and writes and
 * reads picture files through the engine's own file stream. HandOver fills a library image from
 * the picture's last stored row upward, and TakeBackPicture undoes that order. Writing takes the
 * format from the path, refuses anything that is not a raster coder or is denied by the coder
 * write policy, encodes into a memory blob, and only then writes the blob's bytes to the file.
 */
#include "imaging/picture_handover.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "imaging/file_stream.h"
#include "imaging/image_codec.h"

namespace {

// kBytes picks the picture type and map names the channel order of each source pixel; packet row y
// is filled from stored row h - 1 - y.
template <int kBytes>
Magick::Image HandOver(const cvipl::CImageT<kBytes>& picture, const char* map) {
  const int32_t w = picture.Width(), h = picture.Height();
  // The library asserts on an image without pixels.
  if (w <= 0 || h <= 0 || picture.Rows() == nullptr) throw std::runtime_error("picture without pixels");
  InitImageLibrary();
  Magick::Image image(Magick::Geometry(static_cast<size_t>(w), static_cast<size_t>(h)), Magick::Color(0, 0, 0));
  image.quiet(false);
  image.depth(8);
  // Makes the image's pixels its own before they are written directly.
  image.modifyImage();
  bool ok = true;
  // The loop stops at the first row the library refuses, so no rows are imported after a failure.
  for (int32_t y = 0; y < h && ok; ++y) {
    ok = MagickCore::ImportImagePixels(image.image(), 0, y, static_cast<size_t>(w), 1, map, MagickCore::CharPixel,
                                       picture.Rows()[h - 1 - y]) != MagickCore::MagickFalse;
  }
  if (!ok) throw std::runtime_error("pixels not taken");
  return image;
}

void WriteBytes(const Magick::Blob& blob, const std::string& fileName) {
  // Write takes a 32-bit length, so a longer blob could not be written whole. An empty blob means
  // the encoder produced nothing.
  if (blob.length() == 0 || blob.length() > UINT32_MAX) throw std::runtime_error("no output");
  CFileStream file;
  if (file.Open(fileName.c_str(), false, true) != 0) throw std::runtime_error("file not opened");
  if (file.Write(static_cast<const uint8_t*>(blob.data()), static_cast<uint32_t>(blob.length()), nullptr) != 0) {
    throw std::runtime_error("file not written");
  }
  if (file.Close() != 0) throw std::runtime_error("file not closed");
}

// Formats the engine's coder policy does not allow are refused before the
// library tries them (its refusal inside the blob writer loses memory).
void RequireWritableFormat(const std::string& format) {
  InitImageLibrary();
  std::string name;
  // Names are upper-cased first, so "png" and "PNG" get the same checks.
  for (char c : format) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!IsRasterCoder(name) || MagickCore::IsRightsAuthorized(MagickCore::CoderPolicyDomain,
                                                             MagickCore::WritePolicyRights,
                                                             name.c_str()) == MagickCore::MagickFalse) {
    throw std::runtime_error("format not allowed");
  }
}

}  // namespace

Magick::Image HandOverPicture(const cvipl::CImage24& picture) { return HandOver(picture, "BGR"); }
Magick::Image HandOverPicture(const cvipl::CImage8& picture) { return HandOver(picture, "I"); }
Magick::Image HandOverPicture(const cvipl::CImage32& picture, bool withOpacity) {
  // The fourth byte of the engine's pixels is the image library's opacity
  // (0 opaque), so "O" carries it unchanged.
  return HandOver(picture, withOpacity ? "BGRO" : "BGRP");
}

void TakeBackPicture(Magick::Image& image, cvipl::CImage24& target) {
  const size_t columns = image.columns(), rows = image.rows();
  // Rows are exported straight into the target's row buffers, so a size mismatch would run past
  // them.
  if (columns != static_cast<size_t>(target.Width()) || rows != static_cast<size_t>(target.Height())) {
    throw std::runtime_error("size differs");
  }
  for (size_t r = 0; r < rows; ++r) {
    image.write(0, static_cast<ssize_t>(r), columns, 1, "BGR", Magick::CharPixel, target.Rows()[rows - 1 - r]);
  }
}

PathFormat FormatOfPath(const char* path) {
  if (path == nullptr || *path == '\0') throw std::runtime_error("no path");
  const char* colon = std::strchr(path, ':');
  // A prefix needs at least two alphanumeric characters. "png:out/a" gives format "png" and file
  // "out/a". "C:/x.jpg" falls through to the extension, giving "jpg" and the whole path.
  if (colon != nullptr && colon - path >= 2) {
    bool name = true;
    for (const char* p = path; p < colon; ++p) name = name && std::isalnum(static_cast<unsigned char>(*p));
    if (name) return PathFormat{std::string(path, colon), std::string(colon + 1)};
  }
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  // The dot is searched for only after the last slash, so "a.d/file" names no format and throws.
  const char* dot = std::strrchr(base, '.');
  if (dot == nullptr || dot[1] == '\0') throw std::runtime_error("no format in the path");
  return PathFormat{std::string(dot + 1), std::string(path)};
}

void WritePictureFile(Magick::Image& image, const char* path) {
  const PathFormat target = FormatOfPath(path);
  RequireWritableFormat(target.format);
  // A bare prefix such as "png:" leaves an empty file name.
  if (target.fileName.empty()) throw std::runtime_error("no file name");
  image.magick(target.format);
  Magick::Blob blob;
  image.write(&blob);
  WriteBytes(blob, target.fileName);
}

void WritePictureFile(std::vector<Magick::Image>& frames, const char* path) {
  const PathFormat target = FormatOfPath(path);
  RequireWritableFormat(target.format);
  if (frames.empty() || target.fileName.empty()) throw std::runtime_error("nothing to write");
  for (Magick::Image& frame : frames) frame.magick(target.format);
  Magick::Blob blob;
  // adjoin is true, so all frames go into the one blob.
  Magick::writeImages(frames.begin(), frames.end(), &blob, true);
  WriteBytes(blob, target.fileName);
}

std::vector<uint8_t> ReadPictureFileBytes(const char* path) {
  CFileStream file;
  if (path == nullptr || file.Open(path, true, false) != 0) throw std::runtime_error("file not opened");
  std::vector<uint8_t> bytes;
  constexpr uint32_t kChunk = 1u << 20;
  for (;;) {
    const size_t have = bytes.size();
    // For a file of exactly kMaxPictureFileBytes, 256 full chunks are read and a further read
    // returns 0. A longer file trips this check or the final one.
    if (have >= kMaxPictureFileBytes + size_t{1}) throw std::runtime_error("file too large");
    bytes.resize(have + kChunk);
    uint32_t got = 0;
    if (file.Read(bytes.data() + have, kChunk, &got) != 0) throw std::runtime_error("file not read");
    bytes.resize(have + got);
    if (got < kChunk) break;
  }
  if (bytes.size() > kMaxPictureFileBytes) throw std::runtime_error("file too large");
  return bytes;
}
