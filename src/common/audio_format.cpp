/*
 * Rewrites a requested format record according to its format id and direction: PCM input keeps up
 * to 8 channels and rounds bit depth up to 8, 16 or 32; PCM output is forced to mono 16-bit; and
 * both clamp the rate to 5512..96000 and recompute the bit rate. The coded ids get fixed rates, or
 * rates snapped through half-open range tables, with id 4 first letting its bit rate raise or
 * lower the requested rate.
 */
#include "common/audio_format.h"

#include <algorithm>

#include "voxavatar.h"

namespace {

// Rows are checked in order. Example: 10000 falls in [9512, 11512) of the id 4 table and becomes
// 11025.
struct RateRow {
  uint32_t low;   // inclusive
  uint32_t high;  // exclusive
  uint32_t rate;
};

// Rates a coded format of id 4 can carry, keyed by the requested rate.
constexpr RateRow kId4Rates[] = {
    {0, 9512, 8000},      {9512, 11512, 11025},  {11512, 14000, 12000},
    {14000, 19025, 16000}, {19025, 23025, 22050}, {23025, 28000, 24000},
    {28000, 38050, 32000}, {38050, 46050, 44100}, {46050, 4294967295u, 48000},
};

// The same for id 5.
constexpr RateRow kId5Rates[] = {
    {0, 5756, 5512},       {5756, 9512, 8000},          {9512, 16537, 11025},
    {16537, 33075, 22050}, {33075, 4294967295u, 44100},
};

template <size_t N>
uint32_t SnapRate(const RateRow (&table)[N], uint32_t rate) {
  for (const RateRow& row : table) {
    if (rate >= row.low && rate < row.high) return row.rate;
  }
  return 0;  // only 4294967295 falls outside every row
}

// Rounds up to the next supported width: 0 gives 8, 24 gives 32.
uint32_t RoundPcmBits(uint32_t bits) {
  if (bits <= 8) return 8;
  if (bits <= 16) return 16;
  return 32;
}

uint32_t ClampPcmRate(uint32_t rate) {
  // Any rate up to 5512, including 0, becomes 5512.
  if (rate < kPcmMinRate + 1) return kPcmMinRate;
  if (rate >= kPcmMaxRate) return kPcmMaxRate;
  return rate;
}

// Coded stereo-capable formats keep one or two channels on input.
uint32_t CodedChannels(AudioDirection direction, uint32_t channels) {
  // Output is always mono; input with 0 or 1 channels becomes 1, and 2 or more become 2.
  if (direction == AudioDirection::Output) return 1;
  return channels < 2 ? 1 : 2;
}

}  // namespace

CAudioFormat SpeechAudioFormat() {
  CAudioFormat format;
  format.channels = 1;
  format.rate = kSpeechRate;
  format.bitsPerSample = 16;
  format.bitRate = 16 * kSpeechRate;
  return format;
}

int32_t NormalizeAudioFormat(AudioDirection direction, int32_t formatId, CAudioFormat& format) {
  if (formatId < 0 || formatId > kAudioFormatLastId) return KO_ERR_NOT_SUPPORTED;
  switch (formatId) {
    case kAudioFormatPcm:
      if (direction == AudioDirection::Input) {
        // A channel count of 0 stays 0 here, and so does the bit rate computed below.
        format.channels = std::min(format.channels, kPcmMaxChannels);
        format.bitsPerSample = RoundPcmBits(format.bitsPerSample);
      } else {
        format.channels = 1;
        format.bitsPerSample = 16;
      }
      format.rate = ClampPcmRate(format.rate);
      // Example: stereo 16-bit at 44100 gives 1,411,200.
      format.bitRate = format.bitsPerSample * format.channels * format.rate;
      return KO_OK;
    case kAudioFormatNone:
      return KO_ERR_FORMAT;
    case 2:
    case 3:
    case 6:
    case 7:
      format.channels = 1;
      format.bitsPerSample = 16;
      format.rate = kSpeechRate;
      // Ids 6 and 7 keep whatever bit rate was requested.
      if (formatId <= 3) format.bitRate = 16 * kSpeechRate;
      return KO_OK;
    case 4:
      // Examples: bit rate 128000 at 8000 Hz is raised to 22050; bit rate 20000 at 44100 Hz drops
      // to 11025; both then snap to 22050 and 11025.
      if (format.bitRate > 160000) {
        format.rate = std::max(format.rate, 44100u);
      } else if (format.bitRate > 64000) {
        format.rate = std::max(format.rate, 22050u);
      }
      if (format.bitRate < 32000 && format.rate > 24000) format.rate = 11025;
      format.rate = SnapRate(kId4Rates, format.rate);
      format.channels = CodedChannels(direction, format.channels);
      format.bitsPerSample = 16;
      return KO_OK;
    case 5:
      format.channels = 1;
      format.bitsPerSample = 16;
      format.rate = SnapRate(kId5Rates, format.rate);
      return KO_OK;
    case 8:
      format.channels = 1;
      format.bitsPerSample = 16;
      format.rate = 16000;
      return KO_OK;
    // Only id 9 reaches here: the range check excludes everything outside 0..9, and ids 0..8 each
    // have a case.
    default:  // 9
      format.channels = CodedChannels(direction, format.channels);
      format.rate = std::clamp(format.rate, kSpeechRate, kPcmMaxRate);
      format.bitsPerSample = 16;
      return KO_OK;
  }
}
