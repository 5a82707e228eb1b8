// PSD: header, then colour-mode data, resources and layers, each led
// by its length, then the merged picture.
#include "imaging/picture_check/format_checks.h"

#include <algorithm>

namespace picture_check {

namespace {

// Bytes the library's run-length decoder makes of one row of `count` coded
// bytes, as it counts them: it stops at the row's length, when fewer than
// two coded bytes remain at the start of a run, or when a run's bytes run
// out. A row that makes less than its length fails the whole picture, but
// only after the rows before it were decoded, and then the library falls
// back on reading every layer.
uint64_t PsdRowOutput(const Bytes& b, uint64_t at, uint64_t count, uint64_t rowBytes) {
  uint64_t made = 0, left = count;
  while (left > 1 && made < rowBytes) {
    --left;
    const uint32_t header = b.U8(at++);
    if (header == 128) continue;
    if (header > 128) {  // one byte repeated 257 - header times
      if (left == 0) return made;
      --left;
      ++at;
      made = std::min<uint64_t>(made + 257 - header, rowBytes);
      continue;
    }
    const uint64_t literal = std::min<uint64_t>({header + 1ull, left, rowBytes - made});
    made += literal;
    left -= literal;
    at += literal;
    if (literal < header + 1ull) return made;
  }
  return made;
}

// Run-length coded rows: the table of the rows' coded lengths (2 or 4 bytes
// each), then the rows. Every row must decode to its full length from
// bytes present, within the decoder's own cap on a coded row.
bool PsdRunLengthRowsOk(const Bytes& b, uint64_t at, uint64_t rows, uint64_t rowBytes, bool large, uint64_t* end) {
  const uint64_t entryBytes = large ? 4 : 2;
  if (!b.Has(at, rows * entryBytes)) return false;
  uint64_t data = at + rows * entryBytes;
  for (uint64_t row = 0; row < rows; ++row) {
    const uint64_t count = large ? b.Be32(at + row * entryBytes) : b.Be16(at + row * entryBytes);
    if (count > rowBytes + 2048 || !b.Has(data, count)) return false;
    if (PsdRowOutput(b, data, count, rowBytes) != rowBytes) return false;
    data += count;
  }
  if (end != nullptr) *end = data;
  return true;
}

// The reader decodes every channel of a picture over its whole area, those
// it keeps and those it drops alike (spot and other extra channels), each
// a pass over the picture: a picture may have as many channel samples as
// four channels of the largest picture the memory bound allows, so that
// a few channels make a large picture and many only a small one (56 at
// 5792 x 5792 took four seconds for nothing).
constexpr uint64_t kMaxChannelSamples = 4 * (kMaxDecodeBytes / kDirect);

// Whether the image resources say the file holds no real merged picture
// (the version information resource, 0x0421, with a zero flag): the library
// then builds the picture from every layer.
bool PsdMergedPictureMissing(const Bytes& resources) {
  uint64_t at = 0;
  while (resources.Has(at, 12) && resources.TagAt(at, "8BIM")) {
    const uint32_t id = resources.Be16(at + 4);
    const uint64_t nameBytes = (resources.U8(at + 6) + 2) & ~uint64_t{1};  // Pascal string, padded to even
    if (!resources.Has(at + 6 + nameBytes, 4)) return false;
    const uint64_t dataBytes = resources.Be32(at + 6 + nameBytes);
    const uint64_t data = at + 10 + nameBytes;
    if (!resources.Has(data, dataBytes)) return false;
    if (id == 0x0421 && dataBytes > 4 && resources.U8(data + 4) == 0) return true;
    at = data + ((dataBytes + 1) & ~uint64_t{1});
  }
  return false;
}

// Bytes of a row of `width` samples of one channel as the library reads
// them: a bit a sample for bitmaps, else `packetBytes` a sample.
uint64_t PsdRowBytes(uint64_t width, uint32_t depth, uint64_t packetBytes) {
  return depth == 1 ? CeilDiv(width, 8) * packetBytes : width * packetBytes;
}

// The bytes of a sample as the library reads them: by the depth, but two
// whenever it keeps the picture with a colour table of more than 256
// colours (16-bit gray, bitmap and duotone pictures; and any picture but a
// duotone or 32-bit one whose colour-mode data holds more than 256 colours,
// even at 8 bits).
uint64_t PsdPacketBytes(uint32_t mode, uint32_t depth, uint64_t colourModeBytes) {
  uint64_t colours = 0;
  if ((mode == 0 || mode == 1 || mode == 8) && depth != 32) colours = depth < 16 ? 256 : 65536;
  if (colourModeBytes != 0 && mode != 8 && depth != 32) colours = colourModeBytes / 3;
  if (colours > 256) return 2;
  return depth > 16 ? 4 : depth > 8 ? 2 : 1;
}

// Bytes a pixel of the merged picture as the reader lays it out: `peak`
// while it reads the header, `held` after. It lays the picture out in
// colour, then afresh, both held for the moment, each time the layout's
// kind changes: to Lab or gray colours, to CMYK (the black in the index
// channel) and to a colour table. A gray, bitmap or duotone picture below
// 32 bits changes twice (a table of grays, then gray colours): 20 bytes a
// pixel measured; a CMYK or RGB one with colour-mode data 20 and 18.
struct PsdLayout {
  uint64_t peak, held;
};
PsdLayout PsdMergedLayout(uint32_t mode, uint32_t depth, uint64_t colourModeBytes) {
  PsdLayout layout{kDirect, kDirect};
  const auto relayout = [&layout](uint64_t next) {
    layout.peak = std::max(layout.peak, layout.held + next);
    layout.held = next;
  };
  bool table = false;
  if (mode == 9) relayout(kDirect);  // Lab
  if (mode == 4) {
    relayout(kIndexed);
  } else if (mode == 0 || mode == 1 || mode == 8) {
    if (depth != 32) {
      relayout(kIndexed);
      table = true;
    }
    relayout(layout.held);  // gray colours
  }
  if (colourModeBytes != 0 && mode != 8 && depth != 32 && !table) relayout(kIndexed);
  return layout;
}

// What reading the layers lays out beside the merged picture, in bytes:
// every layer's picture (CMYK ones with the index channel, laid out first
// without it), and for a layer with a mask the mask's picture and a copy of
// the layer while the mask is applied.
struct PsdLayerCost {
  uint64_t held = 0;       // the layers' pictures, all held until merged
  uint64_t transient = 0;  // the most one layer lays out besides, for a moment while it is read
};

// The layer and mask section: the layer part's length, the layer count, the
// layer records, then every layer's channels (compression, then pixels).
// When `read` (the library builds the picture from the layers) every layer
// is decoded into a picture of its own: `cost` receives what they lay out,
// and every channel's data must be able to fill its rows. `pictures`
// receives how many layers have a picture (an area) at all.
bool CheckPsdLayers(const Bytes& b, uint32_t mode, uint32_t depth, uint64_t packetBytes, bool large, bool read,
                    uint32_t* pictures, PsdLayerCost* cost) {
  *pictures = 0;
  const uint64_t lengthBytes = large ? 8 : 4;
  if (b.size == 0) return true;
  if (!b.Has(0, lengthBytes)) return false;
  const uint64_t layerBytes = large ? b.Be64(0) : b.Be32(0);
  if (!b.Has(lengthBytes, layerBytes)) return false;
  if (layerBytes == 0) return true;
  const Bytes layer = b.Slice(lengthBytes, layerBytes);
  if (!layer.Has(0, 2)) return false;
  const int32_t signedLayers = static_cast<int16_t>(layer.Be16(0));
  const uint32_t layers = static_cast<uint32_t>(signedLayers < 0 ? -signedLayers : signedLayers);
  struct Channel {
    uint64_t bytes, rows, rowBytes;
  };
  std::vector<Channel> channels;
  uint64_t at = 2, channelBytes = 0, layerArea = 0, channelSamples = 0;
  const uint64_t channelInfo = large ? 10 : 6;
  const uint64_t layerPixelBytes = mode == 4 ? kIndexed : kDirect;
  const uint64_t layerRelayout = mode == 4 ? kDirect : 0;
  for (uint32_t i = 0; i < layers; ++i) {
    if (!layer.Has(at, 18)) return false;
    const int64_t top = static_cast<int32_t>(layer.Be32(at)), left = static_cast<int32_t>(layer.Be32(at + 4));
    const int64_t bottom = static_cast<int32_t>(layer.Be32(at + 8)), right = static_cast<int32_t>(layer.Be32(at + 12));
    const uint32_t count = layer.Be16(at + 16);
    if (bottom < top || right < left || count > 56) return false;
    const uint64_t width = static_cast<uint64_t>(right - left), height = static_cast<uint64_t>(bottom - top);
    if ((width > 0 || height > 0) && !SidesOk(width, height)) return false;
    const bool picture = width > 0 && height > 0;
    if (picture) ++*pictures;
    layerArea += width * height;
    at += 18;
    // Channel records, blend signature and key, four single bytes, then the
    // length of the extra data (mask, blending ranges, name).
    if (!layer.Has(at, count * channelInfo + 16)) return false;
    bool userMask = false;
    for (uint32_t c = 0; c < count; ++c) {
      const uint64_t bytes = large ? layer.Be64(at + c * channelInfo + 2) : layer.Be32(at + c * channelInfo + 2);
      channelBytes += bytes;
      if (channelBytes > layer.size) return false;
      // Mask channels (ids below -1) cover the mask's own rectangle.
      const int32_t id = static_cast<int16_t>(layer.Be16(at + c * channelInfo));
      const bool mask = id < -1;
      userMask = userMask || id == -2;
      channels.push_back({bytes, mask ? 0 : height, PsdRowBytes(width, depth, packetBytes)});
      if (!mask) channelSamples += width * height;
    }
    at += count * channelInfo + 12;
    const uint64_t extraBytes = layer.Be32(at);
    if (!layer.Has(at + 4, extraBytes)) return false;
    // The mask's rectangle leads the extra data; the reader lays a user
    // mask out as a picture of its own (a gray one has a colour table),
    // then a copy of the layer to apply it.
    uint64_t transient = picture ? width * height * layerRelayout : 0;
    if (picture && userMask && extraBytes >= 4 + 18 && layer.Be32(at + 4) >= 18) {
      const int64_t maskTop = static_cast<int32_t>(layer.Be32(at + 8));
      const int64_t maskLeft = static_cast<int32_t>(layer.Be32(at + 12));
      const int64_t maskBottom = static_cast<int32_t>(layer.Be32(at + 16));
      const int64_t maskRight = static_cast<int32_t>(layer.Be32(at + 20));
      if (maskBottom > maskTop && maskRight > maskLeft) {
        const uint64_t maskWidth = static_cast<uint64_t>(maskRight - maskLeft);
        const uint64_t maskHeight = static_cast<uint64_t>(maskBottom - maskTop);
        if (!SidesOk(maskWidth, maskHeight)) return false;
        transient = std::max(transient, maskWidth * maskHeight * kIndexed + width * height * layerPixelBytes);
      }
    }
    cost->held += width * height * layerPixelBytes;
    cost->transient = std::max(cost->transient, transient);
    at += 4 + extraBytes;
  }
  if (!layer.Has(at, channelBytes)) return false;
  if (!read) return true;
  if (!DecodeFits(layerArea, 1, layerPixelBytes) || channelSamples > kMaxChannelSamples) return false;
  for (const Channel& channel : channels) {
    const Bytes data = layer.Slice(at, channel.bytes);
    at += channel.bytes;
    if (channel.rows == 0) continue;
    if (!data.Has(0, 2)) return false;
    const uint32_t compression = data.Be16(0);
    if (compression == 0 && !data.Has(2, channel.rows * channel.rowBytes)) return false;
    if (compression == 1 && !PsdRunLengthRowsOk(data, 2, channel.rows, channel.rowBytes, large, nullptr)) {
      return false;
    }
    if (compression > 3) return false;
  }
  return true;
}

}  // namespace

bool CheckPsd(const Bytes& b, Plan& plan) {
  if (!b.StartsWith("8BPS", 4) || !b.Has(0, 26)) return false;
  const uint32_t version = b.Be16(4), channels = b.Be16(12), depth = b.Be16(22), mode = b.Be16(24);
  if ((version != 1 && version != 2) || channels < 1 || channels > 56) return false;
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
  // The reader refuses an RGB, Lab or indexed picture of fewer than three
  // channels (an indexed one of more too), and a CMYK one of fewer than four.
  const uint32_t leastChannels = mode == 4 ? 4 : mode == 0 || mode == 1 || mode == 8 ? 1 : 3;
  if (channels < leastChannels || (mode == 2 && channels > 3)) return false;
  const uint64_t height = b.Be32(14), width = b.Be32(18);
  if (!SidesOk(width, height)) return false;
  uint64_t at = 26;
  if (!b.Has(at, 4) || !b.Has(at + 4, b.Be32(at))) return false;  // colour-mode data
  const uint64_t colourModeBytes = b.Be32(at);
  if (colourModeBytes / 3 > 65536) return false;
  const uint64_t packetBytes = PsdPacketBytes(mode, depth, colourModeBytes);
  at += 4 + colourModeBytes;
  if (!b.Has(at, 4) || !b.Has(at + 4, b.Be32(at))) return false;  // image resources
  const bool mergedMissing = PsdMergedPictureMissing(b.Slice(at + 4, b.Be32(at)));
  at += 4 + b.Be32(at);
  const bool large = version == 2;
  const uint64_t lengthBytes = large ? 8 : 4;
  if (!b.Has(at, lengthBytes)) return false;
  const uint64_t layerBytes = large ? b.Be64(at) : b.Be32(at);
  if (!b.Has(at + lengthBytes, layerBytes)) return false;
  // The reader lays out the merged picture in colour, then again for each
  // change of layout (PsdMergedLayout); an RGB picture with a layer section
  // was measured twice in colour, and the other modes are held to at least
  // a layout in colour and one with a colour table.
  const PsdLayout layout = PsdMergedLayout(mode, depth, colourModeBytes);
  const uint64_t pixelBytes =
      std::max(layout.peak, mode != 3 ? kDirectThenIndexed : layerBytes != 0 ? kDirectTwice : kDirect);
  if (!DecodeFits(width, height, pixelBytes) || width * height * channels > kMaxChannelSamples) return false;
  uint32_t layerPictures = 0;
  PsdLayerCost layers;
  if (!CheckPsdLayers(b.Slice(at + lengthBytes, layerBytes), mode, depth, packetBytes, large, mergedMissing,
                      &layerPictures, &layers)) {
    return false;
  }
  // Built from its layers, the picture is merged on a canvas of its size
  // laid out as the merged picture is, with that picture and every layer
  // still held: 28 bytes a pixel for a gray picture of one layer of its
  // size, 24 for RGB, 30 for CMYK, measured. What a layer lays out for a
  // moment comes before the canvas.
  const uint64_t merged =
      layers.held + std::max(width * height * 2 * layout.held, width * height * layout.held + layers.transient);
  const bool fromLayers = mergedMissing && layerPictures > 0;
  if (fromLayers && merged >= kMaxDecodeBytes) return false;
  plan.decodeBytes = std::max(width * height * pixelBytes, fromLayers ? merged : 0);
  at += lengthBytes + layerBytes;
  if (!b.Has(at, 2)) return false;
  const uint32_t compression = b.Be16(at);
  at += 2;
  plan.width = width;
  plan.height = height;
  // Said missing, the merged picture is built from the layers; but when no
  // layer has a picture the library reads the merged one all the same.
  if (mergedMissing && layerPictures > 0) return compression <= 3;
  // The merged picture must decode whole: the library reads only raw and
  // run-length pictures, and falls back on every layer when it fails.
  const uint64_t rowBytes = PsdRowBytes(width, depth, packetBytes);
  if (compression == 0) return b.Has(at, rowBytes * height * channels);
  return compression == 1 && PsdRunLengthRowsOk(b, at, height * channels, rowBytes, large, nullptr);
}

}  // namespace picture_check
