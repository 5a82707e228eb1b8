/*
 * Turns RIFF/WAVE bytes into a WavAudio, reads its samples as doubles in -1..1, mixes them to
 * mono, resamples them with a windowed-sinc filter, and converts them to the layouts EngineAudio
 * takes. ParseWav checks the format once, so the converters only recheck the block size before
 * indexing. CWavWriter writes 16-bit PCM in a strict order: Open writes a header with zero size
 * fields, Write appends frames and counts bytes, and Close seeks back to fill in the sizes.
 */
#include "support/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Every multi-byte WAV field is little-endian, whatever the host's byte order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The largest float below 2^31.
constexpr float kFloatInt32Max = 2147483520.0f;

// Returns false so that callers can write `return Fail(...)`; a null error pointer just drops the
// message.
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// One stored sample as a value in -1..1 (floats as they are, NaN as 0).
double SampleValue(const WavAudio& wav, const uint8_t* p) {
  // 8-bit samples are unsigned with 128 as silence, so byte 0 gives -1.0 and 255 gives 0.9921875;
  // wider integers are signed.
  switch (wav.bitsPerSample) {
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0;
    case 16: return static_cast<int16_t>(Le16(p)) / 32768.0;
    // The three bytes go into the top of a 32-bit word, so the sample's sign lands in bit 31 and
    // dividing by 2^31 scales it like a 32-bit sample.
    case 24: {
      const uint32_t top = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                           (static_cast<uint32_t>(p[2]) << 24);
      return static_cast<int32_t>(top) / 2147483648.0;
    }
    default:
      // A 32-bit slot is an IEEE float only under the float tag, else a signed integer; infinities
      // also become 0.
      if (wav.formatTag == kWavFormatFloat) {
        float f;
        uint32_t bits = Le32(p);
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? f : 0.0;
      }
      return static_cast<int32_t>(Le32(p)) / 2147483648.0;
  }
}

// The resampler's low-pass: sinc times a Blackman window over kSincZeros
// zero crossings each side, tabulated kSincSteps times per crossing.
constexpr int kSincZeros = 12;
constexpr int kSincSteps = 512;

// Built once on first use (a function-local static). The size 12 * 512 + 2 leaves the last two
// entries at zero, so interpolating at the filter's edge fades to zero and index i + 1 stays in
// range.
const std::vector<double>& SincTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kSincZeros * kSincSteps + 2);
    for (size_t i = 0; i < t.size(); ++i) {
      const double u = static_cast<double>(i) / kSincSteps;
      if (u >= kSincZeros) continue;
      const double sinc = i == 0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
      // At w = 0 the Blackman window is 0.42 + 0.5 + 0.08 = 1, and at w = 1 it is 0.42 - 0.5 +
      // 0.08 = 0.
      const double w = u / kSincZeros;  // 0 at the centre, 1 at the edge
      t[i] = sinc * (0.42 + 0.5 * std::cos(M_PI * w) + 0.08 * std::cos(2.0 * M_PI * w));
    }
    return t;
  }();
  return table;
}

}  // namespace

// Walks the chunks after the 12-byte RIFF header and returns at the first data chunk; a format
// chunk must come before it. `out` is written only on success.
bool ParseWav(const uint8_t* bytes, size_t size, WavAudio* out, std::string* error) {
  if (bytes == nullptr || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF/WAVE file");
  WavAudio wav;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t* chunk = bytes + pos;
    const uint32_t declared = Le32(chunk + 4);
    // A data chunk that declares more than the file holds is cut to what is there, which is how
    // CWavWriter's capped size field reads back; any other short chunk fails.
    const size_t available = size - pos - 8;
    const bool isData = std::memcmp(chunk, "data", 4) == 0;
    if (declared > available && !isData) return Fail(error, "truncated chunk");
    const size_t length = declared > available ? available : declared;
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16) return Fail(error, "format chunk too short");
      wav.formatTag = Le16(body);
      wav.channels = Le16(body + 2);
      wav.rate = Le32(body + 4);
      wav.blockAlign = Le16(body + 12);
      wav.bitsPerSample = Le16(body + 14);
      if (wav.formatTag == kWavFormatExtensible) {
        if (length < 40) return Fail(error, "extensible format chunk too short");
        // For extensible files the real encoding is taken from the sub-format, so the PCM and
        // float checks below see it.
        wav.formatTag = Le16(body + 24);  // first two bytes of the sub-format GUID
      }
      haveFormat = true;
    } else if (isData) {
      if (!haveFormat) return Fail(error, "data chunk before the format chunk");
      if (wav.formatTag != kWavFormatPcm && wav.formatTag != kWavFormatFloat)
        return Fail(error, "unsupported sample encoding " + std::to_string(wav.formatTag));
      if (wav.formatTag == kWavFormatFloat && wav.bitsPerSample != 32)
        return Fail(error, "only 32-bit float samples are supported");
      const uint16_t b = wav.bitsPerSample;
      if (b != 8 && b != 16 && b != 24 && b != 32)
        return Fail(error, "unsupported sample size " + std::to_string(b) + " bits");
      if (wav.channels == 0) return Fail(error, "no channels");
      if (wav.rate == 0) return Fail(error, "sample rate 0");
      // For example, stereo 16-bit needs a block size of 2 * 2 = 4 bytes.
      if (wav.blockAlign != static_cast<uint32_t>(wav.channels) * (b / 8))
        return Fail(error, "block size does not match channels and sample size");
      // A partial last frame is dropped: 1001 bytes with blocks of 4 keep 1000.
      const size_t whole = length - length % wav.blockAlign;
      wav.data.assign(body, body + whole);
      *out = std::move(wav);
      return true;
    }
    // Chunks are padded to an even length.
    const size_t advance = 8 + length + (length & 1);
    // A padded chunk that would run past the end stops the walk, which ends in "no data chunk".
    if (advance > size - pos) break;
    pos += advance;
  }
  return Fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

// Appends to `bytes` without clearing it, in 64 KiB reads; false when the file does not open or a
// read fails.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  // errno still says why a read failed when this returns.
  const int error = errno;
  std::fclose(f);
  errno = error;
  return ok;
}

bool ReadWavFile(const std::string& path, WavAudio* out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return Fail(error, "cannot open or read " + path);
  return ParseWav(bytes.data(), bytes.size(), out, error);
}

// Each frame's channels are averaged. A block size that disagrees with channels and sample size
// gives an empty result, not a read past the data.
std::vector<double> WavMono(const WavAudio& wav) {
  const uint32_t sampleBytes = wav.bitsPerSample / 8;
  if (wav.channels == 0 || sampleBytes == 0 || wav.blockAlign != wav.channels * sampleBytes) return {};
  const uint64_t frames = wav.Frames();
  std::vector<double> mono(frames);
  const uint8_t* in = wav.data.data();
  for (uint64_t f = 0; f < frames; ++f) {
    double sum = 0.0;
    for (uint32_t c = 0; c < wav.channels; ++c) sum += SampleValue(wav, in + (f * wav.channels + c) * sampleBytes);
    mono[f] = sum / wav.channels;
  }
  return mono;
}

// Each channel is filtered on its own into interleaved 32-bit float frames, and the frame count
// rounds down. From 16000 Hz to 8000 Hz, edge = 0.9 * 8000 / 16000 = 0.45 and reach = 12 / 0.45,
// about 26.7 input samples either side of each output point.
bool ResampleWav(const WavAudio& wav, uint32_t rate, WavAudio* out, std::string* error) {
  const uint32_t sampleBytes = wav.bitsPerSample / 8;
  if (wav.channels == 0 || sampleBytes == 0 || wav.blockAlign != wav.channels * sampleBytes || wav.rate == 0 ||
      wav.rate > kWavMaxResampleRate)
    return Fail(error, "inconsistent WAV format");
  if (rate == 0 || rate > kWavMaxResampleRate)
    return Fail(error, "cannot resample to " + std::to_string(rate) + " Hz");
  const uint64_t inFrames = wav.Frames();
  const uint64_t outFrames = inFrames * rate / wav.rate;
  // The band edge in cycles per input sample, doubled: 0.9 of the lower rate's Nyquist frequency.
  const double edge = 0.9 * std::min(wav.rate, rate) / wav.rate;
  const double reach = kSincZeros / edge;  // input samples each side of the output point
  const std::vector<double>& table = SincTable();

  WavAudio result;
  result.formatTag = kWavFormatFloat;
  result.channels = wav.channels;
  result.rate = rate;
  result.bitsPerSample = 32;
  result.blockAlign = static_cast<uint16_t>(wav.channels * 4);
  result.data.resize(outFrames * result.blockAlign);
  std::vector<double> channel(inFrames);
  for (uint32_t c = 0; c < wav.channels; ++c) {
    for (uint64_t f = 0; f < inFrames; ++f)
      channel[f] = SampleValue(wav, wav.data.data() + (f * wav.channels + c) * sampleBytes);
    for (uint64_t j = 0; j < outFrames; ++j) {
      // The output frame's position in input samples: at 16000 to 8000 Hz, frame j sits at input
      // 2j.
      const double x = static_cast<double>(j) * wav.rate / rate;
      const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(x - reach)));
      const int64_t last = std::min<int64_t>(static_cast<int64_t>(inFrames) - 1, static_cast<int64_t>(x + reach));
      double sum = 0.0, weights = 0.0;
      for (int64_t k = first; k <= last; ++k) {
        // This maps the distance onto the table. One input sample at edge 0.45 gives u = 230.4,
        // which blends entries 230 and 231; taps past the table are skipped.
        const double u = std::fabs(x - static_cast<double>(k)) * edge * kSincSteps;
        const size_t i = static_cast<size_t>(u);
        if (i + 1 >= table.size()) continue;
        const double w = table[i] + (table[i + 1] - table[i]) * (u - static_cast<double>(i));
        sum += w * channel[k];
        weights += w;
      }
      // Dividing by the weights keeps a constant exactly, also near the ends.
      const float v = static_cast<float>(weights > 0.0 ? sum / weights : 0.0);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      PutLe32(&result.data[(j * wav.channels + c) * 4], bits);
    }
  }
  *out = std::move(result);
  return true;
}

// Up to kEngineMaxChannels channels keep their layout and move to 8, 16 or 32-bit samples. More
// channels are mixed down to 16-bit mono.
bool PrepareEngineAudio(const WavAudio& wav, EngineAudio* out, std::string* error) {
  const uint32_t sampleBytes = wav.bitsPerSample / 8;
  if (wav.channels == 0 || sampleBytes == 0 || wav.blockAlign != wav.channels * sampleBytes)
    return Fail(error, "inconsistent WAV format");
  EngineAudio audio;
  audio.rate = wav.rate;
  const size_t samples = wav.data.size() / sampleBytes;
  const uint8_t* in = wav.data.data();

  if (wav.channels > kEngineMaxChannels) {
    // Mix down to 16-bit mono: the engine analyses mono speech anyway.
    audio.channels = 1;
    audio.bits = 16;
    const std::vector<double> mono = WavMono(wav);
    audio.bytes.resize(mono.size() * 2);
    for (size_t f = 0; f < mono.size(); ++f) {
      // Scaled by 32767 and clamped, so -1.0 becomes -32767, not -32768.
      long v = std::lround(mono[f] * 32767.0);
      v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
      PutLe16(&audio.bytes[f * 2], static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    *out = std::move(audio);
    return true;
  }

  audio.channels = wav.channels;
  switch (wav.bitsPerSample) {
    case 8:
      audio.bits = 8;
      audio.bytes.resize(samples);
      // Flipping the top bit turns unsigned into signed: 0x80 (silence) becomes 0 and 0x00 becomes
      // -128.
      for (size_t i = 0; i < samples; ++i) audio.bytes[i] = static_cast<uint8_t>(in[i] ^ 0x80);
      break;
    case 16:
      audio.bits = 16;
      audio.bytes = wav.data;
      break;
    case 24:
      audio.bits = 16;
      audio.bytes.resize(samples * 2);
      // Keeps the two high bytes of each 24-bit sample and drops the low one.
      for (size_t i = 0; i < samples; ++i) {
        audio.bytes[i * 2] = in[i * 3 + 1];
        audio.bytes[i * 2 + 1] = in[i * 3 + 2];
      }
      break;
    case 32:
      audio.bits = 32;
      audio.bytes.resize(samples * 4);
      for (size_t i = 0; i < samples; ++i) {
        float f;
        // Both branches give floats on a 2^31 full scale. Integer samples keep their value as near
        // as a float can hold it.
        if (wav.formatTag == kWavFormatFloat) {
          // Full scale is 2^31; the top is held just below it so the value
          // still converts to a 32-bit integer.
          double v = SampleValue(wav, in + i * 4);
          v = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
          f = static_cast<float>(v * 2147483648.0);
          // 1.0 * 2^31 rounds to 2147483648, one past the int32 range, so it is pulled down here.
          if (f > kFloatInt32Max) f = kFloatInt32Max;
        } else {
          f = static_cast<float>(static_cast<int32_t>(Le32(in + i * 4)));
        }
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutLe32(&audio.bytes[i * 4], bits);
      }
      break;
    default: return Fail(error, "unsupported sample size");
  }
  *out = std::move(audio);
  return true;
}

// Any open file is closed and its sizes written first. The 44-byte header leaves the RIFF and data
// sizes zero for Close to fill in, and the byte rate is rate * channels * 2.
bool CWavWriter::Open(const std::string& path, uint32_t rate, uint16_t channels) {
  Close();
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) return false;
  m_dataBytes = 0;
  m_failed = false;
  uint8_t header[44] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutLe16(header + 20, kWavFormatPcm);
  PutLe16(header + 22, channels);
  PutLe32(header + 24, rate);
  PutLe32(header + 28, rate * channels * 2u);
  PutLe16(header + 32, static_cast<uint16_t>(channels * 2));
  PutLe16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  if (std::fwrite(header, 1, sizeof header, m_file) != sizeof header) m_failed = true;
  return !m_failed;
}

// Bytes are written as given, so they must already be interleaved 16-bit little-endian frames.
// They are counted even when the write fails, and after a failure every later call returns false.
bool CWavWriter::Write(const void* data, size_t bytes) {
  if (m_file == nullptr) return false;
  if (bytes == 0) return true;
  if (std::fwrite(data, 1, bytes, m_file) != bytes) m_failed = true;
  m_dataBytes += bytes;
  return !m_failed;
}

// An odd data length gets one zero pad byte, counted in the RIFF size but not in the data size.
// For example, 1001 data bytes give a RIFF size of 1038 and a data size of 1001. With no file
// open, this only reports whether an earlier step failed.
bool CWavWriter::Close() {
  if (m_file == nullptr) return !m_failed;
  // A RIFF size field holds 32 bits; longer output keeps the largest sizes
  // (readers then take the data to the end of the file).
  const uint64_t limit = std::numeric_limits<uint32_t>::max() - 36;
  const uint32_t data = static_cast<uint32_t>(m_dataBytes > limit ? limit : m_dataBytes);
  if (m_dataBytes & 1) {
    const uint8_t pad = 0;
    if (std::fwrite(&pad, 1, 1, m_file) != 1) m_failed = true;
  }
  uint8_t size[4];
  PutLe32(size, data + 36 + static_cast<uint32_t>(m_dataBytes & 1));
  if (std::fseek(m_file, 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, m_file) != 4) m_failed = true;
  PutLe32(size, data);
  if (std::fseek(m_file, 40, SEEK_SET) != 0 || std::fwrite(size, 1, 4, m_file) != 4) m_failed = true;
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  return !m_failed;
}
