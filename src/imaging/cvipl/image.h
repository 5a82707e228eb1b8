// The cvipl image library: 1, 3 or 4 bytes per pixel in one 64-byte aligned
// buffer, a table of row pointers and a 3 x 3 transform. Bad indexes and
// failed allocations raise cvipl::Error.
#pragma once

#include <cstdint>

namespace cvipl {

class Error {
public:
  explicit Error(int32_t code) : m_code(code) {}
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  virtual ~Error() = default;
  int32_t Code() const { return m_code; }

private:
  int32_t m_code;
};

constexpr int32_t kErrArrayIndex = 4098;
constexpr int32_t kErrColumn = 4104;
constexpr int32_t kErrRow = 4106;
constexpr int32_t kErrNoMemory = 4110;
constexpr int32_t kErrBadBlock = 4112;
constexpr int32_t kErrPyramid = 4122;

[[noreturn]] void ThrowError(int32_t code);

// 64-byte aligned block; the pointer-sized word just below it holds the
// malloc pointer. Null for n = 0; throws 4110 when memory runs out.
uint8_t* AlignedMalloc(uint32_t n);
// Throws 4112 for a null block or one whose header word is null.
void AlignedFree(uint8_t* block);
// Same, and nulls the caller's pointer.
void AlignedFree(uint8_t** slot);

class CImageBase {
public:
  CImageBase() { ResetTransform(); }
  virtual ~CImageBase() = default;
  void ResetTransform();
  double* Transform() { return m_transform; }
  const double* Transform() const { return m_transform; }

protected:
  double m_transform[9];
};

template <int kBytes>
class CImageT;

// One row of an image: Pixel checks the column.
template <int kBytes>
struct CRowRef {
  const CImageT<kBytes>* image;
  uint8_t* row;
  uint8_t* Pixel(int32_t x) const;
};

template <int kBytes>
class CImageT : public CImageBase {
public:
  static constexpr int kBytesPerPixel = kBytes;

  CImageT() = default;
  // Over outside rows, as Attach.
  CImageT(int32_t width, int32_t height, int32_t padding, uint8_t* data) { Attach(width, height, padding, data); }
  ~CImageT() override;
  CImageT(const CImageT&) = delete;
  CImageT& operator=(const CImageT&) = delete;

  static int32_t DefaultPadding(int32_t width);

  int32_t Create(int32_t width, int32_t height);
  int32_t ResetCreate(int32_t width, int32_t height);
  int32_t Attach(int32_t width, int32_t height, int32_t padding, uint8_t* data);
  // Refers to a rectangle of the source; 3 (image empty) when it does not fit.
  int32_t AttachSub(const CImageT& source, int32_t x, int32_t y, int32_t width, int32_t height);
  void BuildRowTable();
  int32_t Release();
  int32_t Reset();
  // Sets every byte of every pixel to *value (rows only, not their padding). 0.
  int32_t Fill(const uint8_t* value);

  CRowRef<kBytes> Row(int32_t y) const;

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  int32_t Padding() const { return m_padding; }
  int32_t Stride() const { return m_width * kBytes + m_padding; }
  uint8_t* Data() const { return m_data; }
  bool External() const { return m_external; }
  uint8_t** Rows() const { return m_rows; }

private:
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_padding = 0;
  uint8_t* m_data = nullptr;
  bool m_external = false;
  uint8_t** m_rows = nullptr;
};

using CImage8 = CImageT<1>;
using CImage24 = CImageT<3>;
using CImage32 = CImageT<4>;

extern template class CImageT<1>;
extern template class CImageT<3>;
extern template class CImageT<4>;

// Typed images: reset (identity transform, release) before destruction.
class CGrayImage : public CImage8 {
public:
  using CImage8::CImage8;
  ~CGrayImage() override;
};

class CRgbImage : public CImage24 {
public:
  using CImage24::CImage24;
  ~CRgbImage() override;
};

class CRgbaImage : public CImage32 {
public:
  using CImage32::CImage32;
  ~CRgbaImage() override;
};

}  // namespace cvipl
