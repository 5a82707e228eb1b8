// TIFF: header and the first directory, whose entries (in ascending order
// of tag, each once) point at their values and at the strips or tiles. A
// JPEG picture's strips or tiles are JPEG streams, each walked and charged
// as a lone JPEG is (jpeg.cpp), against one budget for them all. Old-style
// JPEG (compression 6) is bounded by its area only: the TIFF library's
// reader of it takes only Huffman-coded sequential frames (it refuses any
// other frame marker while reading the header, before decoding) and
// decodes them in one scan, whose bytes pay for its content as a lone
// baseline JPEG's do.
#include "imaging/picture_check/format_checks.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace picture_check {

namespace {

uint64_t TiffTypeBytes(uint32_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

struct TiffReader {
  Bytes b;
  bool little, big;
  uint32_t U16(uint64_t at) const { return little ? b.Le16(at) : b.Be16(at); }
  uint32_t U32(uint64_t at) const { return little ? b.Le32(at) : b.Be32(at); }
  uint64_t U64(uint64_t at) const { return little ? b.Le64(at) : b.Be64(at); }
  uint64_t Offset(uint64_t at) const { return big ? U64(at) : U32(at); }
  // Element i of an array of SHORT, LONG or LONG8 values at `at`.
  uint64_t Element(uint32_t type, uint64_t at, uint64_t i) const {
    if (type == 3) return U16(at + 2 * i);
    if (type == 16) return U64(at + 8 * i);
    return U32(at + 4 * i);
  }
};

struct TiffArray {
  uint32_t type = 0;
  uint64_t count = 0, at = 0;
  bool Present() const { return count > 0 && (type == 3 || type == 4 || type == 16); }
};

// What the library's reader holds while it decodes, in bytes: its picture
// (with a colour table for palette pictures); a buffer of four bytes for
// every pixel of a strip, which it takes however it reads; and either two
// copies of a strip at the pixel's real size (samples x bits: 8 bytes a
// pixel for 16-bit RGBA, 16 for 32-bit), or a tile, or, without strips (and
// for group 3 fax and JPEG pictures), the whole picture at four bytes a
// pixel.
uint64_t TiffDecodeBytes(uint64_t width, uint64_t height, uint64_t pictureBytes, uint64_t rowBytes, uint64_t samples,
                         uint64_t sampleBits, uint64_t stripRows, bool tiled, uint64_t tileBytes, bool whole) {
  uint64_t widest = 1;
  while (widest < sampleBits) widest *= 2;
  const uint64_t bytes = width * height * pictureBytes +
                         4 * std::max({rowBytes, width * samples * widest, width * stripRows});
  if (whole) return bytes + 4 * width * height + 8 * width;
  if (tiled) return bytes + tileBytes;
  return bytes + 2 * stripRows * rowBytes + 8 * width;
}

// The compressions the library's TIFF reader takes (all those its TIFF
// library is built with). Each is bounded like the others, by the picture
// and the buffers its reader holds; only some have a least data size for
// a picture (see CheckTiff).
bool TiffCompressionRead(uint64_t compression) {
  static constexpr uint64_t kRead[] = {1,     2,     3,     4,     5,     6,     7,     8,     32766, 32771, 32773,
                                       32809, 32909, 32946, 34661, 34676, 34677, 34887, 34925, 50000, 50001};
  return std::find(std::begin(kRead), std::end(kRead), compression) != std::end(kRead);
}

// Bytes the strips or tiles hold. Zero when one lies past the bytes or
// two share bytes: every writer gives each strip its own data, and strips
// pointing at the same bytes make a large picture of a few (5,760 rows of
// an LZMA picture from one coded row of 46 bytes).
uint64_t TiffDataBytes(const TiffReader& r, const TiffArray& offsets, const TiffArray& counts, uint64_t n) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t at = r.Element(offsets.type, offsets.at, i), count = r.Element(counts.type, counts.at, i);
    if (!r.b.Has(at, count)) return 0;
    if (count > 0) ranges.emplace_back(at, at + count);
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t bytes = 0, end = 0;
  for (const auto& range : ranges) {
    if (range.first < end) return 0;
    bytes += range.second - range.first;
    end = range.second;
  }
  return bytes;
}

// The values of the first directory's tags that decide what the reader
// does.
struct TiffPicture {
  uint64_t width = 0, height = 0, samples = 1, sampleBits = 1, compression = 1, photometric = 0;
  uint64_t planar = 1, stripRows = 0, tileWidth = 0, tileHeight = 0;
  uint64_t chromaColumns = 0, chromaRows = 0;  // YCbCr subsampling, 0 when not given
  bool stripRowsGiven = false;
  bool stripRowsTag = false;  // of any type, even one the reader skips
};

// The first directory: where its entries lie and how they are laid out.
struct TiffDirectory {
  TiffReader r;
  uint64_t at = 0, entries = 0, countBytes = 2, entryBytes = 12, inlineBytes = 4;
  uint64_t Entry(uint64_t i) const { return at + countBytes + i * entryBytes; }
};

// Entry i of the directory: its tag and where its values lie (type 0 for a
// type the reader skips). False when they lie past the bytes.
bool EntryValues(const TiffDirectory& d, uint64_t i, uint32_t& tag, TiffArray& array) {
  const TiffReader& r = d.r;
  const uint64_t entry = d.Entry(i);
  tag = r.U16(entry);
  const uint32_t type = r.U16(entry + 2);
  const uint64_t count = r.big ? r.U64(entry + 4) : r.U32(entry + 4);
  const uint64_t valueAt = entry + (r.big ? 12 : 8);
  const uint64_t typeBytes = TiffTypeBytes(type);
  array = TiffArray{};
  if (typeBytes == 0) return true;
  if (count > r.b.size) return false;  // could never fit
  uint64_t at = valueAt;
  if (count * typeBytes > d.inlineBytes) {
    at = r.Offset(valueAt);
    if (!r.b.Has(at, count * typeBytes)) return false;
  }
  array = TiffArray{type, count, at};
  return true;
}

// Reads the header and finds the first directory, its entries within the
// bytes.
bool OpenTiff(const Bytes& b, TiffDirectory& d) {
  if (!b.Has(0, 8)) return false;
  TiffReader& r = d.r;
  r = TiffReader{b, b.U8(0) == 'I', false};
  if (!b.StartsWith("II", 2) && !b.StartsWith("MM", 2)) return false;
  const uint32_t version = r.U16(2);
  r.big = version == 43;
  if (version != 42 && !r.big) return false;
  if (r.big && (!b.Has(0, 16) || r.U16(4) != 8 || r.U16(6) != 0)) return false;
  d.countBytes = r.big ? 8 : 2;
  d.entryBytes = r.big ? 20 : 12;
  d.inlineBytes = r.big ? 8 : 4;
  d.at = r.Offset(4 + (r.big ? 4 : 0));
  if (d.at < (r.big ? 16u : 8u) || !b.Has(d.at, d.countBytes)) return false;
  d.entries = r.big ? r.U64(d.at) : r.U16(d.at);
  return d.entries != 0 && d.entries <= b.size / d.entryBytes &&
         b.Has(d.at + d.countBytes, d.entries * d.entryBytes + d.inlineBytes);
}

// The sampling a JPEG piece's first component must have: the YCbCr
// subsampling for a YCbCr picture of samples together, else none (the
// others are never subsampled). Without the tag the TIFF library takes a
// three-sample picture's from its first piece's stream, else 2 x 2.
uint32_t TiffJpegSampling(const TiffPicture& p, const JpegStream& first) {
  if (p.photometric != 6 || p.planar == 2) return 0x11;
  if (p.chromaColumns != 0) return static_cast<uint32_t>((p.chromaColumns << 4) | p.chromaRows);
  return p.samples == 3 ? first.sampling[0] : 0x22;
}

// Every strip or tile of a JPEG picture walked as the JPEG library reads it,
// after the tables the JPEGTables tag holds. The TIFF library refuses (or
// warns of, which fails the picture) a piece whose frame is not the piece's
// size, component count, precision and sampling, or that is progressive,
// only on coming to it, after decoding every piece before; so all are
// checked here. Their scans are charged together against the budget a lone
// JPEG has; `storeBytes` receives the largest coefficient store a piece
// makes the decoder keep (one piece is decoded at a time).
bool TiffJpegPiecesSound(const TiffReader& r, const TiffPicture& p, const TiffArray& tables, const TiffArray& offsets,
                         const TiffArray& counts, uint64_t pieces, uint64_t stripRows, uint64_t& storeBytes) {
  JpegStream stream;
  if (tables.count > 0 && (!ReadJpegStream(r.b.Slice(tables.at, tables.count), stream) || !stream.tablesOnly)) {
    return false;
  }
  const bool tiled = p.tileWidth != 0 || p.tileHeight != 0;
  const uint64_t planePieces = p.planar == 2 ? pieces / p.samples : pieces;
  uint64_t huffmanCost = 0, arithmeticCost = 0;
  uint32_t sampling = 0;
  storeBytes = 0;
  for (uint64_t i = 0; i < pieces; ++i) {
    const uint64_t at = r.Element(offsets.type, offsets.at, i), count = r.Element(counts.type, counts.at, i);
    if (!ReadJpegStream(r.b.Slice(at, count), stream) || stream.tablesOnly || stream.progressive) return false;
    if (i == 0) sampling = TiffJpegSampling(p, stream);
    // The piece's size: a whole tile, or the rows of the strip; a chroma
    // plane's at its subsampled size.
    const uint64_t row = (i % planePieces) * stripRows;
    uint64_t width = tiled ? p.tileWidth : p.width, height = tiled ? p.tileHeight : std::min(stripRows, p.height - row);
    if (i >= planePieces && p.photometric == 6) {
      width = CeilDiv(width, p.chromaColumns != 0 ? p.chromaColumns : 2);
      height = CeilDiv(height, p.chromaRows != 0 ? p.chromaRows : 2);
    }
    if (stream.width != width || stream.height != height || stream.precision != p.sampleBits ||
        stream.components != (p.planar == 2 ? 1 : p.samples) || stream.sampling[0] != sampling) {
      return false;
    }
    for (uint32_t c = 1; c < stream.components; ++c) {
      if (stream.sampling[c] != 0x11) return false;
    }
    huffmanCost += stream.huffmanCost;
    arithmeticCost += stream.arithmeticCost;
    if (!JpegScanCostWithin(huffmanCost, arithmeticCost)) return false;
    storeBytes = std::max(storeBytes, stream.storeBytes);
  }
  return true;
}

}  // namespace

bool CheckTiff(const Bytes& b, Plan& plan) {
  TiffDirectory d{TiffReader{b, true, false}};
  if (!OpenTiff(b, d)) return false;
  const TiffReader& r = d.r;
  const uint64_t entries = d.entries;
  TiffPicture p;
  TiffArray offsets, counts, jpegTables;
  uint32_t lastTag = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    uint32_t tag = 0;
    TiffArray array;
    if (!EntryValues(d, i, tag, array)) return false;
    // Tags in strictly ascending order, each once: the TIFF library warns
    // of any other order (failing the picture) and keeps the first of a
    // repeated tag where this walk would keep the last.
    if (i > 0 && tag <= lastTag) return false;
    lastTag = tag;
    if (tag == 278) p.stripRowsTag = true;
    if (array.type == 0) continue;  // unknown types are skipped by the reader
    const uint64_t first = array.Present() ? r.Element(array.type, array.at, 0) : 0;
    switch (tag) {
      case 256: p.width = first; break;
      case 257: p.height = first; break;
      case 258: p.sampleBits = first; break;
      case 259: p.compression = first; break;
      case 262: p.photometric = first; break;
      case 277: p.samples = first; break;
      case 278: p.stripRows = first; p.stripRowsGiven = true; break;
      case 284: p.planar = first; break;
      case 322: p.tileWidth = first; break;
      case 323: p.tileHeight = first; break;
      case 273: case 324: offsets = array; break;
      case 279: case 325: counts = array; break;
      case 347: jpegTables = array; break;
      case 530:
        if (array.Present() && array.type == 3 && array.count >= 2) {
          p.chromaColumns = first;
          p.chromaRows = r.Element(array.type, array.at, 1);
        }
        break;
      default: break;
    }
  }
  const uint64_t width = p.width, height = p.height, samples = p.samples, sampleBits = p.sampleBits;
  if (!SidesOk(width, height) || samples < 1 || samples > 32 || sampleBits < 1 || sampleBits > 64) return false;
  const uint64_t compression = p.compression;
  if (!TiffCompressionRead(compression)) return false;
  // A row of one plane (all samples when they lie together).
  const uint64_t rowBytes = CeilDiv(width * (p.planar == 2 ? 1 : samples) * sampleBits, 8);
  const bool tiled = p.tileWidth != 0 || p.tileHeight != 0;
  // The reader's row buffer is as many rows as a strip has, the whole
  // picture when no RowsPerStrip is given; a tiled picture without one is
  // read with RowsPerStrip 1, told to the reader beside the bytes (the
  // plan), so that it costs what the same picture in strips costs.
  uint64_t stripRows = p.stripRows == 0 || p.stripRows > height ? height : p.stripRows;
  const bool oneRowAStrip = tiled && !p.stripRowsTag;
  if (oneRowAStrip) stripRows = 1;
  const uint64_t tileBytes =
      tiled ? CeilDiv(p.tileWidth * (p.planar == 2 ? 1 : samples) * sampleBits, 8) * p.tileHeight : 0;
  // The reader decodes without strips (through a whole-picture buffer) when
  // none are declared, for group 3 fax and log-luminance pictures, and for
  // most JPEG ones, old or new.
  const bool whole = (!p.stripRowsGiven && !tiled) || compression == 3 || compression == 6 || compression == 7 ||
                     compression == 34676 || compression == 34677 || p.photometric == 32844 ||
                     p.photometric == 32845;
  // WebP and LERC strips or tiles are decoded whole into a buffer of their
  // own, four bytes a pixel at most (LERC: the samples at their size),
  // before the rows are taken from it.
  uint64_t codecBytes = 0;
  if (compression == 50001 || compression == 34887) {
    const uint64_t pixels = tiled ? p.tileWidth * p.tileHeight : width * stripRows;
    codecBytes = pixels * std::max<uint64_t>(4, CeilDiv(samples * sampleBits, 8));
  }
  if (tiled && !SidesOk(p.tileWidth, p.tileHeight)) return false;
  // Palette and gray pictures (1 to 16 bits, measured) take the index
  // beside the colour, and so does CMYK (its black: 10.01 bytes a pixel
  // measured with tools/reader-peak).
  uint64_t pictureBytes = p.photometric <= 1 || p.photometric == 3 || p.photometric == 5 ? kIndexed : kDirect;
  // A gray JPEG picture goes through the TIFF library's RGBA reader into a
  // picture without a colour index (measured: 8 bytes a pixel). Its
  // whole-picture buffer is eight rows longer than counted there (32 bytes
  // a column, not 8), and the TIFF library decodes into a strip or tile of
  // its own.
  const bool grayJpeg = compression == 7 && p.photometric <= 1;
  if (grayJpeg) {
    pictureBytes = kDirect;
    codecBytes = 24 * width + (tiled ? tileBytes : stripRows * rowBytes);
  }
  const uint64_t decodeBytes =
      TiffDecodeBytes(width, height, pictureBytes, rowBytes, samples, sampleBits, stripRows, tiled, tileBytes, whole) +
      codecBytes;
  if (decodeBytes >= kMaxDecodeBytes) return false;
  // Without the data's lengths the reader estimates them, warning (which
  // fails the picture) only once it has decoded it.
  if (!offsets.Present() || !counts.Present()) return false;
  // Every strip or tile the picture needs must be there.
  const uint64_t planes = p.planar == 2 ? samples : 1;
  const uint64_t pieces = tiled ? CeilDiv(width, p.tileWidth) * CeilDiv(height, p.tileHeight) * planes
                                : CeilDiv(height, stripRows) * planes;
  if (offsets.count < pieces || counts.count < pieces) return false;
  const uint64_t dataBytes = TiffDataBytes(r, offsets, counts, pieces);
  if (dataBytes == 0) return false;
  // A JPEG piece of several scans makes the decoder keep its coefficients
  // beside all the above.
  uint64_t jpegStoreBytes = 0;
  if (compression == 7 &&
      (!TiffJpegPiecesSound(r, p, jpegTables, offsets, counts, pieces, stripRows, jpegStoreBytes) ||
       decodeBytes + jpegStoreBytes >= kMaxDecodeBytes)) {
    return false;
  }
  plan.width = width;
  plan.height = height;
  plan.tiffStripRows = oneRowAStrip ? 1 : 0;
  // The least data the compression needs for the declared picture; the
  // others (LZMA, Zstandard, WebP, JBIG, LERC and the rest) can code a
  // plain picture of any size in a few bytes.
  const uint64_t rawBytes = CeilDiv(width * samples * sampleBits, 8) * height;
  switch (compression) {
    case 1: return dataBytes * 4 >= rawBytes;  // subsampled colour stores down to a third
    case 2: case 3: case 4: case 32771: return dataBytes * 8 + 1 >= height;  // fax: at least a bit a row
    case 5: return MaxLzwOutput(dataBytes, 8) >= rawBytes;
    case 7: return dataBytes * 8 * 256 >= width * height;  // JPEG: a bit per block of 16 x 16
    case 8: case 32946: return dataBytes * kDeflateMaxRatio + kDeflateSlack >= rawBytes;
    case 32773: return dataBytes * 64 + 128 >= rawBytes;  // PackBits: two bytes make 128
    default: return true;
  }
}

}  // namespace picture_check
