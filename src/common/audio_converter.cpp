/*
 * Turns interleaved little-endian PCM frames into mono signed 16-bit samples and resamples them by
 * the reduced ratio L/M of target rate to source rate. Init checks the layout, divides both rates
 * by their greatest common divisor, picks a mix routine for the layout and sizes a block of source
 * frames whose resampled length fits the caller's output block. Convert gathers mixed frames into
 * that block and, once it is full and the output has room for all of it, pushes it through a
 * 64-tap polyphase Kaiser-windowed sinc filter. The filter's history ring and phase counter live
 * in a ResamplerState owned by the converter, so they carry over across Convert and Flush calls
 * until Init or Release.
 */
#include "common/audio_converter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "voxavatar.h"

namespace {

using std::numbers::pi;
// Used twice: for the window shape and, through BesselI0(kKaiserBeta), for the window's
// normalising denominator.
constexpr double kKaiserBeta = 5.0 * pi;  // 15.707963267948966
// An absolute limit on one series term, not one relative to the running sum.
constexpr double kBesselTermLimit = 0.000001;
// Upper bound CanResample applies to both the source and the target rate.
constexpr int32_t kMaxRate = 96000;

// Assembles the value byte by byte, so the result does not depend on host byte order or on the
// alignment of p.
inline int32_t ReadS16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Same little-endian assembly for a 32-bit float bit pattern.
inline float ReadF32(const uint8_t* p) {
  const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return std::bit_cast<float>(bits);
}

// Float samples are on the scale of a signed 32-bit integer; 65535 steps of
// that make one 16-bit step. Values beyond the 32-bit range (and NaN) are
// clipped instead of overflowing.
inline int16_t FloatToSample(double value) {
  // Truncating first lets the integer division below see a whole number; NaN fails t == t and
  // becomes 0. Example: 2147483647 / 65535 gives 32768, clamped to 32767, while -2147483648 gives
  // exactly -32768.
  double t = std::trunc(value);
  if (!(t == t)) t = 0.0;
  t = std::clamp(t, -2147483648.0, 2147483647.0);
  // Integer division truncates toward zero, so any value within ±65534 maps to 0.
  const int64_t scaled = static_cast<int64_t>(t) / 65535;
  return static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
}

// Signed bytes are read as int8; unsigned bytes are offset by 128, so 0x80 is silence.
inline int32_t EightBitValue(uint8_t byte, uint8_t isSigned) {
  return isSigned ? static_cast<int32_t>(static_cast<int8_t>(byte)) : static_cast<int32_t>(byte) - 128;
}

}  // namespace

// Runs Euclid on absolute values once the larger argument is at least 1; a zero argument yields
// the other, e.g. (0, 5) gives 5. Example (8000, 44100): remainders 4100, 3900, 200, 100, 0 give
// 100, so L = 80 and M = 441.
int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
  const int32_t larger = std::max(a, b);
  // Both arguments below 1: the larger comes back unchanged, e.g. (0, -3) gives 0.
  if (larger < 1) return larger;
  a = std::abs(a);
  b = std::abs(b);
  while (b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Sums (h^k/k!)^2 with h = x/2, starting from the k = 0 and k = 1 terms; each h^k/k! comes from
// the previous one by one multiply and one divide, so no factorial is ever formed. x = 0 skips the
// loop and returns 1.
double BesselI0(double x) {
  const double h = x / 2.0;
  double term = h * h;
  double sum = 1.0 + term;
  double power = h;  // h^k / k!
  for (int32_t k = 2; term > kBesselTermLimit; ++k) {
    power = power * h / k;
    term = power * power;
    sum += term;
  }
  return sum;
}

// Multiplies the table in place, so it must run after the sinc values are written. n runs from
// -count/2 to count/2 - 1: j = 0 gets I0(0)/I0(beta), the smallest weight, and the centre tap gets
// 1.
void KaiserWindow(double* table, int32_t count) {
  const double nn = static_cast<double>(count) * static_cast<double>(count);
  const double denominator = BesselI0(kKaiserBeta);
  for (int32_t j = 0; j < count; ++j) {
    const double n = static_cast<double>(j - count / 2);
    // Keeps the square root's argument from going below zero.
    const double inside = std::max(0.0, 1.0 - 4.0 * n * n / nn);
    table[j] *= BesselI0(kKaiserBeta * std::sqrt(inside)) / denominator;
  }
}

// The centre tap equals the limit of the sinc formula at n = 0, and the factor up restores the
// gain lost by inserting L - 1 zeros per input sample. Example 44100 to 8000: L = 80, cutoff
// 80/441, 5120 coefficients.
void DesignWindowedSinc(double* table, int32_t up, int32_t count, int32_t down) {
  // Only downsampling narrows the passband, to L/M of the source band; upsampling keeps cutoff 1.
  const double cutoff = down > up ? static_cast<double>(up) / down : 1.0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t n = j - count / 2;
    if (n == 0) {
      table[j] = cutoff;
    } else {
      table[j] = std::sin(pi * n * cutoff / up) * up / (pi * n);
    }
  }
  KaiserWindow(table, count);
}

// Designs the whole interleaved table, then regroups it phase by phase. Example L = 80: phase 3,
// tap 2 is table[3 + 2 x 80] = table[163].
bool InitResampler(ResamplerState& state, int32_t up, int32_t down) {
  // down has no upper bound here; CanResample limits it through the rates.
  if (up < 1 || up > kResamplerMaxUp || down < 1) return false;
  const int32_t count = kResamplerTaps * up;
  std::vector<double> table(static_cast<size_t>(count));
  DesignWindowedSinc(table.data(), up, count, down);
  state.phases.assign(static_cast<size_t>(count), 0.0);
  for (int32_t p = 0; p < up; ++p) {
    for (int32_t k = 0; k < kResamplerTaps; ++k) {
      state.phases[static_cast<size_t>(p) * kResamplerTaps + k] = table[p + static_cast<size_t>(k) * up];
    }
  }
  // A zeroed history means the first outputs ramp up from silence.
  std::fill(std::begin(state.ring), std::end(state.ring), int16_t{0});
  state.position = 0;
  state.phaseCounter = 0;
  return true;
}

// Each input sample advances an upsampled clock c by L modulo L x M, and an output falls wherever
// that clock is a multiple of M. Example L = 2, M = 3: c = 0 gives phase 0, c = 2 gives phase 1, c
// = 4 gives none, so three inputs give two outputs.
int32_t ResampleBlock(ResamplerState& state, const int16_t* in, int32_t count, int32_t up,
                      int32_t down, int16_t* out, const int16_t* end) {
  const uint32_t L = static_cast<uint32_t>(up);
  const uint32_t M = static_cast<uint32_t>(down);
  // Fits 32 bits: L is at most 1024 and M at most 96000, so the cycle is at most 98,304,000.
  const uint32_t cycle = L * M;
  int16_t* const start = out;
  uint32_t c = state.phaseCounter;
  for (int32_t i = 0; i < count; ++i) {
    // Shift the history: the new sample becomes index 0.
    state.position = state.position == 0 ? kResamplerTaps - 1 : state.position - 1;
    state.ring[state.position] = in[i];
    // The mirrored copy lets ring[position .. position + 63] be read without wrapping.
    state.ring[state.position + kResamplerTaps] = in[i];
    // Of the L phases c .. c+L-1, those divisible by M give an output.
    const uint32_t r = c % M;
    // Starts at the first offset j where c + j is a multiple of M, then steps by M.
    for (uint32_t j = r == 0 ? 0 : M - r; j < L; j += M) {
      // Outputs past end are not written, but the loop still runs, so history and phase stay in
      // step with the input.
      if (out >= end) continue;  // past the block's room: dropped
      // c only ever holds multiples of L (it starts at 0 and grows by L modulo L x M), so this
      // phase index equals j.
      const double* taps = &state.phases[static_cast<size_t>((c + j) % L) * kResamplerTaps];
      const int16_t* history = &state.ring[state.position];
      double y = 0.0;
      for (int32_t k = 0; k < kResamplerTaps; ++k) y += history[k] * taps[k];
      // Clips symmetrically to ±32767; in-range values are truncated toward zero by the cast.
      if (y > 32767.0) {
        *out++ = 32767;
      } else if (y < -32767.0) {
        *out++ = -32767;
      } else {
        *out++ = static_cast<int16_t>(y);
      }
    }
    // Widened to 64 bits before the modulo so c + L cannot wrap.
    c = static_cast<uint32_t>((static_cast<uint64_t>(c) + L) % cycle);
  }
  state.phaseCounter = c;
  return static_cast<int32_t>(out - start);
}

// Scales by 256: -128 becomes -32768 and 127 becomes 32512.
void ConvertS8Mono(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(static_cast<int8_t>(source[i]) * 256);
}

void ConvertS8Stereo(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t sum = static_cast<int8_t>(source[2 * i]) + static_cast<int8_t>(source[2 * i + 1]);
    // The average truncates toward zero: a sum of -3 gives -768 / 2 = -384.
    out[i] = static_cast<int16_t>(sum * 256 / 2);
  }
}

void ConvertU8Mono(const uint8_t* source, int32_t frames, int16_t* out) {
  // Offsets by 128 before scaling: 0 becomes -32768 and 255 becomes 32512.
  for (int32_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>((source[i] - 128) * 256);
}

void ConvertU8Stereo(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t sum = (source[2 * i] - 128) + (source[2 * i + 1] - 128);
    out[i] = static_cast<int16_t>(sum * 256 / 2);
  }
}

void CopyS16Mono(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(ReadS16(source + 2 * i));
}

void MixS16Stereo(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) {
    // The sum of two 16-bit values fits in int32; the average truncates toward zero.
    out[i] = static_cast<int16_t>((ReadS16(source + 4 * i) + ReadS16(source + 4 * i + 2)) / 2);
  }
}

void ConvertF32Mono(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) out[i] = FloatToSample(ReadF32(source + 4 * i));
}

void ConvertF32Stereo(const uint8_t* source, int32_t frames, int16_t* out) {
  for (int32_t i = 0; i < frames; ++i) {
    // Summed in double before halving, so two large floats do not overflow.
    const double sum = static_cast<double>(ReadF32(source + 8 * i)) + ReadF32(source + 8 * i + 4);
    out[i] = FloatToSample(sum * 0.5);
  }
}

// Fallback for layouts without a dedicated routine; a bit width other than 8, 16 or 32 writes
// nothing to out.
void MixDownGeneric(const uint8_t* source, int32_t frames, int32_t channels, int32_t bits,
                    uint8_t isSigned, int16_t* out) {
  if (channels < 1) return;
  const int32_t bytes = bits / 8;
  for (int32_t i = 0; i < frames; ++i) {
    const uint8_t* frame = source + static_cast<size_t>(i) * channels * bytes;
    if (bits == 8) {
      int32_t sum = 0;
      for (int32_t ch = 0; ch < channels; ++ch) sum += EightBitValue(frame[ch], isSigned);
      // Example: six channels all at 127 give 762 x 256 / 6 = 32512.
      out[i] = static_cast<int16_t>(sum * 256 / channels);
    } else if (bits == 16) {
      int32_t sum = 0;
      for (int32_t ch = 0; ch < channels; ++ch) sum += ReadS16(frame + 2 * ch);
      out[i] = static_cast<int16_t>(sum / channels);
    } else if (bits == 32) {
      double sum = 0.0;
      for (int32_t ch = 0; ch < channels; ++ch) sum += ReadF32(frame + 4 * ch);
      out[i] = FloatToSample(sum / channels);
    }
  }
}

// Example 44100 to 8000: gcd 100, L = 80, accepted; 44100 to 44099 gives L = 44099, refused.
bool CAudioConverter::CanResample(int32_t sourceRate, int32_t targetRate) {
  if (sourceRate < 1 || targetRate < 1 || sourceRate > kMaxRate || targetRate > kMaxRate) return false;
  return targetRate / GreatestCommonDivisor(targetRate, sourceRate) <= kResamplerMaxUp;
}

int32_t CAudioConverter::InitTo8k(int32_t sourceRate, uint32_t bytesPerFrame, int32_t channels,
                                  int32_t outputBlockBytes, uint8_t isSigned) {
  return Init(sourceRate, bytesPerFrame, channels, outputBlockBytes, 8000, isSigned);
}

int32_t CAudioConverter::Init(int32_t sourceRate, uint32_t bytesPerFrame, int32_t channels,
                              int32_t outputBlockBytes, int32_t targetRate, uint8_t isSigned) {
  // Releasing first means any failure below leaves the converter unbuilt.
  Release();
  if (channels < 1 || channels > 8 || bytesPerFrame == 0 || bytesPerFrame % channels != 0 ||
      outputBlockBytes < 2 || !CanResample(sourceRate, targetRate)) {
    return KO_ERR_FORMAT;
  }
  // Example: 6 bytes over 2 channels is 24 bits, which the next check refuses.
  const int32_t bits = static_cast<int32_t>(bytesPerFrame * 8 / channels);
  if (bits != 8 && bits != 16 && bits != 32) return KO_ERR_FORMAT;
  try {
    m_state = std::make_unique<ResamplerState>();
    m_signed = isSigned;
    m_channels = channels;
    m_bytesPerFrame = static_cast<int32_t>(bytesPerFrame);
    m_bits = bits;
    m_buffered = 0;
    // Must follow the assignments of m_channels, m_bits and m_signed, which it reads.
    SelectSampleConverter();
    const int32_t g = GreatestCommonDivisor(targetRate, sourceRate);
    m_up = targetRate / g;
    m_down = sourceRate / g;
    if (!InitResampler(*m_state, m_up, m_down)) {
      Release();
      return KO_ERR_FORMAT;
    }
    const int32_t outSamples = outputBlockBytes / 2;
    auto samplesFor = [this](int32_t frames) {
      return static_cast<int32_t>(static_cast<double>(frames) * m_up / m_down + 0.5);
    };
    // The number of source frames that yields about outSamples outputs. Example: a 320-byte block
    // is 160 samples; at L = 80, M = 441 that is 882 frames, which map back to exactly 160.
    int32_t frames = static_cast<int32_t>(static_cast<double>(outSamples) * m_down / m_up + 0.5);
    // Rounding can ask one sample more than the output block holds; such a
    // block would never fit and the converter would stall, so take one
    // frame less.
    while (frames > 1 && samplesFor(frames) > outSamples) --frames;
    // Holds at least one element even when frames is 0.
    m_block.assign(static_cast<size_t>(std::max(frames, 1)), int16_t{0});
    // Frames of 0 (e.g. L = 12, M = 1 and 5 output samples round to 0 frames) leave IsBuilt false,
    // and the return below reports a format error.
    m_blockSamples = frames > 0 ? samplesFor(frames) : 0;
    m_blockFrames = frames;
  } catch (const std::bad_alloc&) {
    Release();
    return KO_ERR_OUT_OF_MEMORY;
  }
  return m_blockFrames > 0 ? KO_OK : KO_ERR_FORMAT;
}

// m_up, m_down and the layout fields keep their values; IsBuilt looks only at m_blockFrames.
void CAudioConverter::Release() {
  m_buffered = 0;
  m_routine = nullptr;
  m_blockFrames = 0;
  m_blockSamples = 0;
  m_block = {};
  m_state.reset();
}

// Mono and stereo at 8, 16 or 32 bits get a dedicated routine; any other channel count leaves it
// null and MixDown uses the generic path.
void CAudioConverter::SelectSampleConverter() {
  m_routine = nullptr;
  if (m_channels == 1) {
    if (m_bits == 8) m_routine = m_signed ? ConvertS8Mono : ConvertU8Mono;
    if (m_bits == 16) m_routine = CopyS16Mono;
    if (m_bits == 32) m_routine = ConvertF32Mono;
  } else if (m_channels == 2) {
    if (m_bits == 8) m_routine = m_signed ? ConvertS8Stereo : ConvertU8Stereo;
    if (m_bits == 16) m_routine = MixS16Stereo;
    if (m_bits == 32) m_routine = ConvertF32Stereo;
  }
}

void CAudioConverter::MixDown(const uint8_t* source, int32_t frames, int16_t* out) const {
  if (m_routine) {
    m_routine(source, frames, out);
  } else {
    MixDownGeneric(source, frames, m_channels, m_bits, m_signed, out);
  }
}

int32_t CAudioConverter::EmitSamples(const int16_t* in, int32_t count, int16_t* out, const int16_t* end) {
  // Equal rates reduce to L = M = 1: a plain copy bounded by the room, with the filter state
  // untouched.
  if (m_up == m_down) {
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(end - out));
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(int16_t));
    return n;
  }
  return ResampleBlock(*m_state, in, count, m_up, m_down, out, end);
}

void CAudioConverter::Convert(const uint8_t* in, int32_t inBytes, int16_t* out, int32_t outCapacityBytes,
                              uint32_t* consumedBytes, uint32_t* producedBytes) {
  uint32_t consumed = 0;
  uint32_t produced = 0;
  // Input shorter than one whole frame is not consumed at all.
  if (IsBuilt() && in != nullptr && out != nullptr && inBytes >= m_bytesPerFrame) {
    // An odd byte capacity rounds down to whole samples.
    int32_t capacity = std::max(outCapacityBytes, 0) / 2;
    do {
      // take is 0 when the block is already full from an earlier call, so that block is emitted
      // first.
      const int32_t take = std::min(m_blockFrames - m_buffered, inBytes / m_bytesPerFrame);
      if (take > 0) {
        MixDown(in, take, m_block.data() + m_buffered);
        const int32_t bytes = take * m_bytesPerFrame;
        in += bytes;
        inBytes -= bytes;
        consumed += static_cast<uint32_t>(bytes);
        m_buffered += take;
      }
      if (m_buffered == m_blockFrames) {
        // Breaking leaves the full block buffered and the rest of the input unconsumed for a later
        // call.
        if (capacity < m_blockSamples) break;  // the full block waits for room
        // Capacity was checked to be at least m_blockSamples, so this end never passes the
        // caller's room.
        const int32_t written = EmitSamples(m_block.data(), m_blockFrames, out, out + m_blockSamples);
        out += written;
        capacity -= written;
        produced += static_cast<uint32_t>(written) * 2;
        m_buffered = 0;
      }
    } while (inBytes >= m_bytesPerFrame);
  }
  // Both counts are written even when nothing was done, as zeros.
  if (consumedBytes) *consumedBytes = consumed;
  if (producedBytes) *producedBytes = produced;
}

int32_t CAudioConverter::Flush(int16_t* out, int32_t outCapacityBytes, uint32_t* producedBytes) {
  uint32_t produced = 0;
  if (IsBuilt() && m_buffered > 0 && out != nullptr && outCapacityBytes >= 2) {
    m_buffered = std::min(m_buffered, m_blockFrames);
    std::fill(m_block.begin() + m_buffered, m_block.end(), int16_t{0});
    const int32_t capacity = outCapacityBytes / 2;
    const int32_t fits =
        static_cast<int32_t>(static_cast<double>(m_down) * outCapacityBytes / (2.0 * m_up) + 0.5);
    const int32_t count = std::min(m_buffered, fits);
    if (count >= 1) {
      produced = static_cast<uint32_t>(EmitSamples(m_block.data(), count, out, out + capacity)) * 2;
      m_buffered -= count;
      // Frames not flushed move to the front of the block for the next call.
      std::memmove(m_block.data(), m_block.data() + count, static_cast<size_t>(m_buffered) * sizeof(int16_t));
    }
  }
  if (producedBytes) *producedBytes = produced;
  if (!IsBuilt()) return 0;
  // Estimated output bytes for what is still buffered. Example: 190 frames at L = 80, M = 441 give
  // round(34.47) = 34 samples, 68 bytes.
  return static_cast<int32_t>(static_cast<double>(m_buffered) * m_up / m_down + 0.5) * 2;
}
