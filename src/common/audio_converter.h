// PCM of any accepted layout (1 to 8 channels, 8/16/32-bit) mixed down to
// mono signed 16-bit and resampled by a rational ratio L/M with a polyphase
// windowed-sinc filter, in fixed blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

constexpr int32_t kResamplerTaps = 64;
// The coefficient table holds 64 x L values; L above this does not fit.
constexpr int32_t kResamplerMaxUp = 1024;

struct ResamplerState {
  // history[k] = ring[position + k], index 0 the newest: each sample is
  // written twice so the 64 taps are always contiguous.
  int16_t ring[2 * kResamplerTaps] = {};
  int32_t position = 0;
  // Phase-major copy of the interleaved table: phases[p * 64 + k] is
  // coefficient p + k x L, so one output reads 64 neighbours.
  std::vector<double> phases;
  uint32_t phaseCounter = 0;

  int16_t History(int32_t k) const { return ring[position + k]; }
};

// Largest d not above the larger argument that divides both (the larger
// argument itself when it is below 1).
int32_t GreatestCommonDivisor(int32_t a, int32_t b);
// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x);
// Fills count coefficients of a windowed-sinc low-pass for up factor L and
// down factor M (count = 64 x L), Kaiser window with beta = 5 pi.
void DesignWindowedSinc(double* table, int32_t up, int32_t count, int32_t down);
void KaiserWindow(double* table, int32_t count);
// Coefficients, history zeroed, phase counter 0. False when L is out of range
// or the table cannot be allocated.
bool InitResampler(ResamplerState& state, int32_t up, int32_t down);
// Pushes count samples through the filter; writes at most end - out samples.
// Returns the number of samples written.
int32_t ResampleBlock(ResamplerState& state, const int16_t* in, int32_t count, int32_t up,
                      int32_t down, int16_t* out, const int16_t* end);

// Sample routines: one mono sample per source frame.
using SampleRoutine = void (*)(const uint8_t* source, int32_t frames, int16_t* out);
void ConvertS8Mono(const uint8_t* source, int32_t frames, int16_t* out);
void ConvertS8Stereo(const uint8_t* source, int32_t frames, int16_t* out);
void ConvertU8Mono(const uint8_t* source, int32_t frames, int16_t* out);
void ConvertU8Stereo(const uint8_t* source, int32_t frames, int16_t* out);
void CopyS16Mono(const uint8_t* source, int32_t frames, int16_t* out);
void MixS16Stereo(const uint8_t* source, int32_t frames, int16_t* out);
void ConvertF32Mono(const uint8_t* source, int32_t frames, int16_t* out);
void ConvertF32Stereo(const uint8_t* source, int32_t frames, int16_t* out);
void MixDownGeneric(const uint8_t* source, int32_t frames, int32_t channels, int32_t bits,
                    uint8_t isSigned, int16_t* out);

class CAudioConverter {
public:
  CAudioConverter() = default;
  ~CAudioConverter() { Release(); }
  CAudioConverter(const CAudioConverter&) = delete;
  CAudioConverter& operator=(const CAudioConverter&) = delete;

  // Init with target rate 8000.
  int32_t InitTo8k(int32_t sourceRate, uint32_t bytesPerFrame, int32_t channels,
                   int32_t outputBlockBytes, uint8_t isSigned);
  // 0 when built; -10301 when the pair cannot be converted (no channels, a
  // frame size that is not whole samples of 8/16/32 bits, a rate outside
  // 1..96000, or L above 1024); -10305 when memory runs out. On failure the
  // converter is left unbuilt.
  int32_t Init(int32_t sourceRate, uint32_t bytesPerFrame, int32_t channels,
               int32_t outputBlockBytes, int32_t targetRate, uint8_t isSigned);
  // Takes whole source frames while the block buffer has room and resamples
  // each full block into out, as long as out can hold a whole block.
  void Convert(const uint8_t* in, int32_t inBytes, int16_t* out, int32_t outCapacityBytes,
               uint32_t* consumedBytes, uint32_t* producedBytes);
  // Resamples what is buffered (zero-padded, without padding the history).
  // Returns the bytes still pending afterwards.
  int32_t Flush(int16_t* out, int32_t outCapacityBytes, uint32_t* producedBytes);
  // Forgets buffered samples; the history and the phase counter stay.
  void DropPending() { m_buffered = 0; }
  void Release();

  bool IsBuilt() const { return m_blockFrames > 0; }
  int32_t Up() const { return m_up; }
  int32_t Down() const { return m_down; }
  int32_t BlockFrames() const { return m_blockFrames; }
  int32_t BlockSamples() const { return m_blockSamples; }
  int32_t Buffered() const { return m_buffered; }
  const ResamplerState* State() const { return m_state.get(); }

  // Whether a source rate can be brought to a target rate (L fits the table).
  static bool CanResample(int32_t sourceRate, int32_t targetRate);

private:
  void SelectSampleConverter();
  void MixDown(const uint8_t* source, int32_t frames, int16_t* out) const;
  int32_t EmitSamples(const int16_t* in, int32_t count, int16_t* out, const int16_t* end);

  std::unique_ptr<ResamplerState> m_state;
  int32_t m_up = 0;
  int32_t m_down = 0;
  uint8_t m_signed = 1;
  int32_t m_blockFrames = 0;
  int32_t m_blockSamples = 0;
  std::vector<int16_t> m_block;
  int32_t m_buffered = 0;
  int32_t m_bits = 0;
  int32_t m_bytesPerFrame = 0;
  int32_t m_channels = 0;
  SampleRoutine m_routine = nullptr;
};
