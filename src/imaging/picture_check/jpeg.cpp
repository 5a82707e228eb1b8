// JPEG: markers and length-prefixed segments; after each start of scan,
// entropy-coded data up to the next marker.
#include "imaging/picture_check/format_checks.h"

#include <algorithm>
#include <iterator>

namespace picture_check {

namespace {

// The image library's JPEG reader stops a picture at its 1024th scan (its
// progress handler), after decoding every scan before it; the decoder itself
// sets no limit.
constexpr uint32_t kMaxJpegScans = 1023;

bool IsJpegFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct JpegComponent {
  uint32_t id, h, v;
  bool coded;  // some scan codes it
};

// The picture's size at m / 8 as the decoder computes it.
uint64_t JpegScaled(uint64_t side, uint32_t eighths) { return CeilDiv(side * eighths, 8); }

// Memory of the decoder's whole-picture coefficient store: 64 coefficients
// of two bytes per block of every component, the blocks rounded up to whole
// units. The decoder keeps one for a progressive picture and for a picture
// of several scans, and for every component as soon as a scan codes fewer
// components than the frame has.
uint64_t JpegCoefficientBytes(uint64_t width, uint64_t height, const JpegComponent* components, uint32_t count,
                              uint32_t hMax, uint32_t vMax) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t columns = CeilDiv(CeilDiv(width * components[i].h, hMax * 8ull), components[i].h) * components[i].h;
    const uint64_t rows = CeilDiv(CeilDiv(height * components[i].v, vMax * 8ull), components[i].v) * components[i].v;
    bytes += columns * rows * 128;
  }
  return bytes;
}

// Blocks of a component in a scan that codes it alone: its own size in
// blocks, not rounded to whole units.
uint64_t JpegComponentBlocks(uint64_t width, uint64_t height, const JpegComponent& c, uint32_t hMax, uint32_t vMax) {
  return CeilDiv(CeilDiv(width * c.h, hMax), 8) * CeilDiv(CeilDiv(height * c.v, vMax), 8);
}

// Blocks of a component in a scan that codes several: whole units of h x v
// blocks.
uint64_t JpegInterleavedBlocks(uint64_t width, uint64_t height, const JpegComponent& c, uint32_t hMax, uint32_t vMax) {
  return CeilDiv(width, 8ull * hMax) * CeilDiv(height, 8ull * vMax) * c.h * c.v;
}

// The most blocks an interleaved scan's unit may have (the decoder's limit).
constexpr uint32_t kMaxBlocksInUnit = 10;

// The highest bit a scan may code a coefficient down to (Al; the decoder's
// limit).
constexpr uint32_t kMaxApproximationBit = 13;

// A scan of a progressive picture, as the decoder reads its header.
struct JpegScanHeader {
  uint32_t start, end, high, low;  // band Ss..Se, bits Ah and Al
  constexpr bool Dc() const { return start == 0; }
  constexpr bool Refines() const { return high != 0; }
};

// What decoding costs, whatever the bytes: one table for every coding and
// kind of scan, each weight beside the figure that chose it. A scan costs
// the decoder a pass over the blocks of the components it codes, and work
// on each coefficient of its band, in picoseconds a block. The figures are
// tools/jpeg-scan-cost's: the library's decoder reading the coefficients
// (no pixels) of a 2048 x 2048 gray picture coded by cjpeg with each scan
// script, best of 7, in nanoseconds a block; "flat" is one mid gray, "the
// photograph" a noisy photograph at quality 100 (95 where named).
enum JpegScanKind : uint32_t { kSequentialScan, kDcFirstScan, kDcRefineScan, kAcFirstScan, kAcRefineScan, kScanKinds };

struct JpegScanWeight {
  uint64_t pass;
  uint64_t perCoefficient;
};

// Huffman coding spends at least a bit on all a block holds beyond what
// the headers force (a coefficient, a correction bit, the end of a band),
// so its bytes pay for its content; charged is what the scans cost on
// empty blocks (flat), which no byte pays for.
constexpr JpegScanWeight kHuffmanScan[kScanKinds] = {
    {14000, 0},   // sequential, in a picture that keeps a store: flat baseline 13.3
    {14000, 0},   // DC first: flat DC-only picture 13.8
    {6000, 0},    // DC refinement: ten more DC scans (Al 10 down to 0) add 60.7
    {5000, 0},    // AC first: 63 one-coefficient scans add 304 (4.8 each); a whole band in runs of empty blocks 3.9
    {7800, 340},  // AC refinement: 62 one-coefficient refinements add 504 (8.1 each), a 1..63 refinement 29.2
};

// Arithmetic coding has no floor of bits: a picture of a few hundred bytes
// can make the decoder take every decision of every block. Its scans are
// charged what they cost full (the photograph), per coefficient of the band
// the decoder works through: 1..Se for a refinement, which looks for the
// block's last coefficient from Se down.
constexpr JpegScanWeight kArithmeticScan[kScanKinds] = {
    {165000, 95000},  // sequential (DC and the 63 AC): the DC and AC first scans' sum (photograph baseline 5553)
    {153000, 0},      // DC first: photograph DC-only 152.6
    {12000, 0},       // DC refinement: flat, ten more DC scans add 119 (photograph 9)
    {12000, 95000},   // AC first: photograph 1..63 band 5964 (94.5 a coefficient); flat one-coefficient scans 11.7
    {19000, 21000},   // AC refinement: flat one-coefficient refinements 18.9 each; the photograph's five 1..63
                      // refinements (3-bit DC, 5-bit AC script) 1,364 at most each (its other scans counted free)
};

constexpr uint64_t JpegScanCost(bool arithmetic, uint32_t kind, uint64_t band) {
  const JpegScanWeight& w = (arithmetic ? kArithmeticScan : kHuffmanScan)[kind];
  return w.pass + w.perCoefficient * band;
}

// The kind of a scan and the coefficients of its band it is charged for.
constexpr JpegScanKind ScanKindOf(const JpegScanHeader& scan, bool progressive) {
  if (!progressive) return kSequentialScan;
  if (scan.Dc()) return scan.Refines() ? kDcRefineScan : kDcFirstScan;
  return scan.Refines() ? kAcRefineScan : kAcFirstScan;
}

constexpr uint64_t ChargedBand(const JpegScanHeader& scan, bool progressive, bool arithmetic) {
  if (!progressive) return 63;
  if (scan.Dc()) return 0;
  if (scan.Refines() && arithmetic) return scan.end;
  return uint64_t{scan.end} - scan.start + 1;
}

constexpr uint64_t ScriptCost(std::initializer_list<JpegScanHeader> script, bool arithmetic) {
  uint64_t cost = 0;
  for (const JpegScanHeader& scan : script) {
    cost += JpegScanCost(arithmetic, ScanKindOf(scan, true), ChargedBand(scan, true, arithmetic));
  }
  return cost;
}

// The most blocks the coefficient store holds (two bytes for each of 64
// coefficients a block).
constexpr uint64_t kStoreBlocks = kMaxDecodeBytes / 128;

// What a Huffman-coded picture's scans may cost: what the deepest
// progression ordinary writers offer costs at the store bound (cjpeg and
// jpegtran scripts of 3-bit DC and 5-bit AC successive approximation: 10
// scans, flat 185.8 a block against the default progression's 87.7). A
// script of a scan per coefficient over as many blocks (flat 318-522) is
// refused.
constexpr uint64_t kMaxHuffmanScanCost =
    ScriptCost({{0, 0, 0, 3}, {0, 0, 3, 2}, {0, 0, 2, 1}, {0, 0, 1, 0}, {1, 63, 0, 5}, {1, 63, 5, 4},
                {1, 63, 4, 3}, {1, 63, 3, 2}, {1, 63, 2, 1}, {1, 63, 1, 0}},
               false) *
    kStoreBlocks;

// What an arithmetic-coded picture's scans may cost: what a Huffman-coded
// photograph at the store bound costs, in the default progression (the
// photograph at quality 95: 1,072 a block). Charged full (6,150 a block
// sequential, 8,858 in the default progression), arithmetic pictures are
// read up to about a sixth to an eighth of the store's blocks.
constexpr uint64_t kMaxArithmeticScanCost = 1072000 * kStoreBlocks;

// Whether a progressive scan's header is one the decoder takes: a DC scan
// codes coefficient 0 alone, an AC scan a band within 1..63 of one
// component; a refinement codes the bit below the one before (Al = Ah - 1);
// no scan codes down to a bit above kMaxApproximationBit. The decoder
// refuses any other only when it comes to the scan, after decoding every
// scan before it.
bool ProgressiveScanSound(const JpegScanHeader& scan, uint32_t components) {
  if (scan.Dc() ? scan.end != 0 : scan.end < scan.start || scan.end > 63 || components != 1) return false;
  if (scan.Refines() && scan.low + 1 != scan.high) return false;
  return scan.low <= kMaxApproximationBit;
}

// The successive-approximation state of every coefficient of every
// component, as the decoder keeps it: the lowest bit sent so far, -1 before
// any scan sent it. A scan must take each coefficient of its band on from
// where the last one left it (a first scan from nothing, or from a
// coefficient sent whole; a refinement from the bit above its own), and an
// AC scan must come after the component's DC; the decoder warns of any
// other order, which fails the picture, only once it has decoded every scan
// before.
class JpegProgression {
public:
  JpegProgression() {
    for (auto& bits : m_bits) std::fill(std::begin(bits), std::end(bits), -1);
  }
  // Takes the scan's band of component i on; false when it is out of order.
  bool Take(uint32_t i, const JpegScanHeader& scan) {
    int8_t* bits = m_bits[i];
    if (!scan.Dc() && bits[0] < 0) return false;
    for (uint32_t k = scan.start; k <= scan.end; ++k) {
      if (static_cast<int32_t>(scan.high) != std::max<int32_t>(bits[k], 0)) return false;
      bits[k] = static_cast<int8_t>(scan.low);
    }
    return true;
  }

private:
  int8_t m_bits[4][64];
};

// A refinement scan of a band of AC coefficients makes the decoder visit
// every coefficient of the band in every block of its component, however
// few bytes the scan has (a run of empty blocks is coded in two bytes).
// Encoders refine a component's whole band at most three times (one pass
// per bit of successive approximation they use); a picture may take that
// much for nothing, and any picture this many visits (about a tenth of a
// second); further visits must come with the scans' bytes, a block's band
// for every bit, about what decoding the bits costs.
constexpr uint64_t kFreeRefinementPasses = 3;
constexpr uint64_t kFreeRefinementSteps = uint64_t{1} << 26;
constexpr uint64_t kRefinementStepsPerBit = 64;

// An AC coefficient of 8-bit samples has at most this many bits (the
// transform's range, the least quantiser being 1): a scan coding or
// refining bit 10 or above codes nothing any picture has.
constexpr uint32_t kAcCoefficientBits = 10;

// The component counts the library's reader takes (gray, colour, CMYK); it
// refuses others only once the decoder has read the whole picture.
bool JpegComponentsRead(uint32_t count) { return count == 1 || count == 3 || count == 4; }

// The reductions the library's JPEG reader can ask of the decoder: its size
// hint asks for 1 / d, which the decoder serves as ceil(8 / d) / 8.
constexpr uint32_t kJpegEighths[] = {8, 4, 3, 2, 1};

}  // namespace

bool ReadJpegStream(const Bytes& b, JpegStream& stream) {
  stream = JpegStream{};
  if (!b.Has(0, 2) || b.U8(0) != 0xFF || b.U8(1) != 0xD8) return false;
  uint64_t at = 2, entropyBytes = 0, minEntropyBits = 0, width = 0, height = 0;
  uint64_t refinementSteps = 0, refinementBytes = 0, scanCost = 0;
  JpegProgression progression;
  uint32_t scans = 0, componentCount = 0, hMax = 1, vMax = 1, precision = 8;
  JpegComponent components[4] = {};
  bool frame = false, progressive = false, huffman = false, partialScan = false, refinementScan = false;
  for (;;) {
    if (!b.Has(at, 2) || b.U8(at) != 0xFF) return false;
    while (b.Has(at, 2) && b.U8(at + 1) == 0xFF) ++at;  // fill bytes
    if (!b.Has(at, 2)) return false;
    const uint32_t marker = b.U8(at + 1);
    at += 2;
    if (marker == 0xD9) break;
    if (marker == 0x00 || marker == 0xD8) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (!b.Has(at, 2)) return false;
    const uint64_t length = b.Be16(at);
    if (length < 2 || !b.Has(at, length)) return false;
    if (IsJpegFrame(marker)) {
      if (frame || length < 8) return false;
      height = b.Be16(at + 3);
      width = b.Be16(at + 5);
      componentCount = b.U8(at + 7);
      precision = b.U8(at + 2);
      if (!SidesOk(width, height) || componentCount < 1 || componentCount > 4 || length != 8 + 3 * componentCount) {
        return false;
      }
      for (uint32_t i = 0; i < componentCount; ++i) {
        const uint32_t h = b.U8(at + 9 + 3 * i) >> 4, v = b.U8(at + 9 + 3 * i) & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        components[i] = {b.U8(at + 8 + 3 * i), h, v, false};
        hMax = std::max(h, hMax);
        vMax = std::max(v, vMax);
      }
      // Huffman coding spends at least one bit on every block of every
      // component (its DC difference). Arithmetic coding has no such floor.
      huffman = marker <= 0xC2;
      if (huffman) {
        for (uint32_t i = 0; i < componentCount; ++i) {
          minEntropyBits += JpegComponentBlocks(width, height, components[i], hMax, vMax);
        }
      }
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      frame = true;
    }
    if (marker == 0xDA) {
      // The scan's components, by id: one to four of the frame's, each
      // once, the header exactly as long as they need (as the decoder
      // takes them).
      if (!frame || length < 3 || ++scans > kMaxJpegScans) return false;
      const uint32_t count = b.U8(at + 2);
      if (count == 0 || count > 4 || length != 6 + 2 * uint64_t{count}) return false;
      const uint64_t spectrum = at + 3 + 2 * uint64_t{count};
      const JpegScanHeader scan{b.U8(spectrum), b.U8(spectrum + 1), b.U8(spectrum + 2) >> 4, b.U8(spectrum + 2) & 15};
      if (progressive && !ProgressiveScanSound(scan, count)) return false;
      const bool acBitPast = scan.low >= kAcCoefficientBits || scan.high > kAcCoefficientBits;
      if (progressive && precision == 8 && !scan.Dc() && acBitPast) return false;
      // Each id names a component as the decoder finds it: the first of
      // the frame's whose place in this scan's list is still empty (so a
      // frame that repeats an id is read in its order), never one the scan
      // already has.
      int32_t inScan[4] = {-1, -1, -1, -1};
      uint32_t unitBlocks = 0;
      const JpegScanKind kind = ScanKindOf(scan, progressive);
      const uint64_t band = ChargedBand(scan, progressive, !huffman);
      for (uint32_t s = 0; s < count; ++s) {
        const uint32_t id = b.U8(at + 3 + 2 * s);
        uint32_t i = 0;
        while (i < componentCount && !(components[i].id == id && inScan[i] < 0)) ++i;
        if (i == componentCount || std::find(inScan, inScan + s, static_cast<int32_t>(i)) != inScan + s) return false;
        inScan[s] = static_cast<int32_t>(i);
        JpegComponent& c = components[i];
        c.coded = true;
        unitBlocks += c.h * c.v;
        const uint64_t blocks = count == 1 ? JpegComponentBlocks(width, height, c, hMax, vMax)
                                           : JpegInterleavedBlocks(width, height, c, hMax, vMax);
        scanCost += blocks * JpegScanCost(!huffman, kind, band);
        if (progressive && !progression.Take(i, scan)) return false;
        if (progressive && scan.Refines() && !scan.Dc()) {
          refinementSteps += JpegComponentBlocks(width, height, c, hMax, vMax) * (uint64_t{scan.end} - scan.start + 1);
          refinementScan = true;
        }
      }
      if (count > 1 && unitBlocks > kMaxBlocksInUnit) return false;
      // Refused as soon as the scans so far cost too much: arithmetic
      // streams always, Huffman ones once they keep a store (a second
      // scan, or progressive).
      const bool keepsStore = progressive || scans > 1;
      if (!JpegScanCostWithin(huffman && keepsStore ? scanCost : 0, huffman ? 0 : scanCost)) return false;
      partialScan = partialScan || count < componentCount;
    }
    at += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: 0xFF is followed by a stuffed zero, a restart
    // marker, fill, or the marker that ends the scan.
    const uint64_t start = at;
    for (;;) {
      const void* found = at < b.size ? std::memchr(b.data + at, 0xFF, b.size - at) : nullptr;
      if (found == nullptr) return false;
      at = static_cast<uint64_t>(static_cast<const uint8_t*>(found) - b.data);
      if (!b.Has(at, 2)) return false;
      const uint32_t next = b.U8(at + 1);
      if (next == 0xFF) {
        ++at;
      } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
      } else {
        break;
      }
    }
    entropyBytes += at - start;
    if (refinementScan) refinementBytes += at - start;
    refinementScan = false;
  }
  // Tables alone (what the TIFF JPEGTables tag holds): segments up to the
  // end of image, no frame.
  if (!frame) {
    stream.tablesOnly = true;
    return true;
  }
  if (scans == 0 || entropyBytes * 8 < minEntropyBits) return false;
  // A component no scan codes leaves the picture unfinished, and costs the
  // decoder its whole coefficient store for nothing.
  for (uint32_t i = 0; i < componentCount; ++i) {
    if (!components[i].coded) return false;
  }
  uint64_t allBlocks = 0;
  for (uint32_t i = 0; i < componentCount; ++i) allBlocks += JpegComponentBlocks(width, height, components[i], hMax, vMax);
  if (refinementSteps > kFreeRefinementSteps + kFreeRefinementPasses * 63 * allBlocks +
                            refinementBytes * 8 * kRefinementStepsPerBit) {
    return false;
  }
  // The decoder keeps the whole coefficient store for a progressive
  // stream and one of several scans (the scans' cost was bounded above).
  const bool keepsStore = progressive || scans > 1 || partialScan;
  stream.width = width;
  stream.height = height;
  stream.components = componentCount;
  stream.precision = precision;
  for (uint32_t i = 0; i < componentCount; ++i) stream.sampling[i] = (components[i].h << 4) | components[i].v;
  stream.progressive = progressive;
  stream.arithmetic = !huffman;
  stream.huffmanCost = huffman && keepsStore ? scanCost : 0;
  stream.arithmeticCost = huffman ? 0 : scanCost;
  stream.storeBytes = keepsStore ? JpegCoefficientBytes(width, height, components, componentCount, hMax, vMax) : 0;
  return true;
}

bool JpegScanCostWithin(uint64_t huffmanCost, uint64_t arithmeticCost) {
  if (arithmeticCost == 0) return huffmanCost <= kMaxHuffmanScanCost;
  if (huffmanCost == 0) return arithmeticCost <= kMaxArithmeticScanCost;
  // Both codings (streams of a TIFF): each takes its share of its limit.
  return static_cast<double>(huffmanCost) / kMaxHuffmanScanCost +
             static_cast<double>(arithmeticCost) / kMaxArithmeticScanCost <=
         1.0;
}

bool CheckJpeg(const Bytes& b, Plan& plan) {
  JpegStream stream;
  if (!ReadJpegStream(b, stream) || stream.tablesOnly || !JpegComponentsRead(stream.components)) return false;
  const uint64_t width = stream.width, height = stream.height;
  // The least reduction whose picture fits the kept size and whose decode
  // (the library's picture at the reduced size, and the coefficient store
  // at full size when the picture needs one) fits the memory bound. One
  // component comes out gray: laid out in colour, then with a colour
  // table; four (CMYK) keep a fourth channel beside the colour.
  const uint64_t pixelBytes = stream.components == 1 ? kDirectThenIndexed : stream.components == 4 ? kIndexed : kDirect;
  for (uint32_t eighths : kJpegEighths) {
    const uint64_t area = JpegScaled(width, eighths) * JpegScaled(height, eighths);
    if (area <= kMaxPictureArea && area * pixelBytes + stream.storeBytes < kMaxDecodeBytes) {
      plan.width = width;
      plan.height = height;
      plan.jpegEighths = eighths;
      return true;
    }
  }
  return false;
}

}  // namespace picture_check
