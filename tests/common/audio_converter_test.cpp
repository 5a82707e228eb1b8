/*
 * Tests the path that brings host audio to the 8 kHz speech rate: the per-layout mix-down routines
 * that turn frames into mono 16-bit samples, the polyphase resampler with its windowed-sinc table,
 * and CAudioConverter, which picks the up and down factors, buffers whole input frames into blocks
 * and emits whole output blocks. Convert and Flush report bytes consumed and produced through
 * pointers. Later tests drive tones through the whole chain to check length, level and alias
 * suppression.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "audio_test_util.h"
#include "common/audio_converter.h"
#include "voxavatar.h"

namespace {

using audiotest::Tone;

// Packs the floats into their native bytes, four each, as the float routines read them.
std::vector<uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  size_t i = 0;
  for (float v : values) std::memcpy(&bytes[4 * i++], &v, 4);
  return bytes;
}

TEST(AudioSampleRoutines, MixDownByLayout) {
  int16_t out[4] = {};
  const uint8_t s8[] = {0x80, 0x7F, 0x01, 0xFF};
  // Signed 8-bit samples are scaled by 256: 0x80 is -128 and gives -32768, 0xFF is -1 and gives
  // -256.
  ConvertS8Mono(s8, 4, out);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], 127 * 256);
  EXPECT_EQ(out[3], -256);
  // Unsigned samples are offset by 128 first, so 0x80 is silence and 0x7F gives -256.
  ConvertU8Mono(s8, 4, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -256);
  ConvertS8Stereo(s8, 2, out);
  // Stereo averages the pair after scaling: (-128 + 127) × 256 / 2 = -128, and the frame 1, -1
  // gives 0.
  EXPECT_EQ(out[0], (-128 + 127) * 256 / 2);
  EXPECT_EQ(out[1], 0);
  ConvertU8Stereo(s8, 2, out);
  EXPECT_EQ(out[0], ((0x80 - 128) + (0x7F - 128)) * 256 / 2);

  const uint8_t s16[] = {0x01, 0x00, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F};  // 1, -2, -32768, 32767
  CopyS16Mono(s16, 4, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], -32768);
  MixS16Stereo(s16, 2, out);
  EXPECT_EQ(out[0], 0);  // (1 - 2) / 2 truncates toward zero
  // The second frame, -32768 and 32767, sums to -1 and also truncates to 0.
  EXPECT_EQ(out[1], -0);

  const auto f = Floats({65535.0f, 1.0f, -131070.0f, 1e20f});
  ConvertF32Mono(f.data(), 4, out);
  // The expectations match scaling by 1/65536 with rounding: 65535 gives 0.99998 and rounds to 1,
  // -131070 gives -1.99997 and rounds to -2, and 1 rounds to 0.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], -2);
  EXPECT_EQ(out[3], 32767);  // beyond the 32-bit scale: clipped
  const auto fs = Floats({65535.0f * 3, 65535.0f, -1e30f, -1e30f, std::nanf(""), 1.0f});
  ConvertF32Stereo(fs.data(), 3, out);
  // The first frame sums to 262140, half of it is 131070, which scales to 1.99997 and rounds to 2.
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], -32768);  // clipped
  EXPECT_EQ(out[2], 0);       // NaN counts as silence
}

TEST(AudioSampleRoutines, GenericMixDownMatchesTheNamedRoutines) {
  // 3 channels of each width, plus a 2-channel case against its fast routine.
  const uint8_t s8[] = {0x80, 0x80, 0x7F, 0x10, 0x20, 0x30};
  int16_t out[2];
  // The arguments are frames, channels and bits, then a flag: 1 reads 8-bit samples as signed, 0
  // offsets them by 128, so 0x80 becomes 0 and 0x7F becomes -1.
  MixDownGeneric(s8, 2, 3, 8, 1, out);
  EXPECT_EQ(out[0], (-128 - 128 + 127) * 256 / 3);
  EXPECT_EQ(out[1], (0x10 + 0x20 + 0x30) * 256 / 3);
  MixDownGeneric(s8, 2, 3, 8, 0, out);
  // (0 + 0 − 1) × 256 / 3 is -85.3, truncated to -85.
  EXPECT_EQ(out[0], (0 + 0 - 1) * 256 / 3);

  const auto tone = Tone(48000, 2, 16, 500, 1000.0, 0.9);
  std::vector<int16_t> a(500), b(500);
  MixS16Stereo(tone.data(), 500, a.data());
  MixDownGeneric(tone.data(), 500, 2, 16, 1, b.data());
  EXPECT_EQ(a, b);
  const auto ftone = Tone(48000, 2, 32, 500, 1000.0, 0.9);
  ConvertF32Stereo(ftone.data(), 500, a.data());
  // With 32 bits the generic routine reads floats and matches ConvertF32Stereo sample for sample.
  MixDownGeneric(ftone.data(), 500, 2, 32, 1, b.data());
  EXPECT_EQ(a, b);

  const auto f3 = Floats({65535.0f, 65535.0f, 65535.0f * 4});
  MixDownGeneric(f3.data(), 1, 3, 32, 1, out);
  // (65535 + 65535 + 262140) / 3 = 131070, which scales to 1.99997 and rounds to 2.
  EXPECT_EQ(out[0], 2);
}

TEST(AudioResampler, GreatestCommonDivisorAndBessel) {
  EXPECT_EQ(GreatestCommonDivisor(8000, 44100), 100);
  EXPECT_EQ(GreatestCommonDivisor(8000, 5513), 1);
  EXPECT_EQ(GreatestCommonDivisor(8000, 8000), 8000);
  // Two zeros give 0 rather than failing.
  EXPECT_EQ(GreatestCommonDivisor(0, 0), 0);
  EXPECT_NEAR(BesselI0(0.0), 1.0, 0.0);
  EXPECT_NEAR(BesselI0(1.0), 1.2660658777520082, 1e-6);
  EXPECT_NEAR(BesselI0(2.0), 2.2795853023360673, 1e-6);
  // The series stops at the first term of at most 1e-6.
  EXPECT_NEAR(BesselI0(15.707963267948966), 673451.0657562588, 1e-6);
}

TEST(AudioResampler, WindowedSincIsSymmetricLowPassWithUnitPhaseGain) {
  // The table holds N = 64 × L taps, 64 for each of the L phases.
  const int32_t L = 80, M = 441, N = 64 * L;
  std::vector<double> table(N);
  DesignWindowedSinc(table.data(), L, N, M);
  // The centre tap is L/M, 80/441 ≈ 0.181.
  EXPECT_DOUBLE_EQ(table[N / 2], 80.0 / 441.0);
  for (int32_t n = 1; n < N / 2; ++n) EXPECT_NEAR(table[N / 2 + n], table[N / 2 - n], 1e-12);
  EXPECT_NEAR(table[0], 0.0, 1e-7);  // the window's edge
  // Every phase passes DC at unit gain, so all L phases sum to L.
  const double total = std::accumulate(table.begin(), table.end(), 0.0);
  EXPECT_NEAR(total, L, 0.01 * L);
}

TEST(AudioResampler, ClipsToSymmetricRange) {
  ResamplerState state;
  ASSERT_TRUE(InitResampler(state, 1, 1));
  std::fill(state.phases.begin(), state.phases.end(), 0.0);
  // Zeroing every coefficient but the first makes the single-phase filter multiply each input by
  // 2.
  state.phases[0] = 2.0;
  const int16_t in[] = {20000, -20000, 1000, -1001};
  int16_t out[4];
  ASSERT_EQ(ResampleBlock(state, in, 4, 1, 1, out, out + 4), 4);
  EXPECT_EQ(out[0], 32767);
  // Clipping is symmetric: -40000 stops at -32767, not -32768.
  EXPECT_EQ(out[1], -32767);
  EXPECT_EQ(out[2], 2000);
  EXPECT_EQ(out[3], -2002);
}

TEST(AudioResampler, PhaseCounterKeepsTheExactRatio) {
  ResamplerState state;
  ASSERT_TRUE(InitResampler(state, 320, 441));
  std::vector<int16_t> in(441 * 3, 1000);
  std::vector<int16_t> out(2000);
  // One full cycle of 320 x 441 = 141,120 phases per 441 inputs.
  int32_t written = ResampleBlock(state, in.data(), 441, 320, 441, out.data(), out.data() + out.size());
  // 441 inputs at 320/441 give exactly 320 outputs and bring the counter back to 0.
  EXPECT_EQ(written, 320);
  EXPECT_EQ(state.phaseCounter, 0u);
  written = ResampleBlock(state, in.data(), 100, 320, 441, out.data(), out.data() + out.size());
  written += ResampleBlock(state, in.data(), 341 + 441, 320, 441, out.data(), out.data() + out.size());
  // 100 + 782 = 882 inputs, two full cycles, give 640 outputs however the input is split.
  EXPECT_EQ(written, 640);
  EXPECT_EQ(state.phaseCounter, 0u);
  // Samples past the end are dropped but the counter still advances.
  written = ResampleBlock(state, in.data(), 441, 320, 441, out.data(), out.data() + 10);
  EXPECT_EQ(written, 10);
  EXPECT_EQ(state.phaseCounter, 0u);
  // An up factor of 1025 is refused.
  EXPECT_FALSE(InitResampler(state, 1025, 1));
}

// up and down are the reduced factors; blockFrames is the input frames gathered per block and
// blockSamples the 8 kHz samples each block gives.
struct InitCase {
  int32_t rate;
  int32_t channels;
  int32_t up, down, blockFrames, blockSamples;
};

TEST(AudioConverter, InitToSpeechRateByTheWorkedExamples) {
  // For 44100 Hz, gcd(44100, 8000) = 100 gives 80/441, and 64 × 441 / 80 = 352.8 rounds to 353
  // frames; for 5568 Hz the factors 125/87 give 44.5, rounding to 45 frames, but 45 × 125 / 87 =
  // 64.7, so 44 frames and 63 samples are used.
  const InitCase cases[] = {
      {44100, 2, 80, 441, 353, 64}, {22050, 1, 160, 441, 176, 64}, {11025, 1, 320, 441, 88, 64},
      {16000, 1, 1, 2, 128, 64},    {48000, 2, 1, 6, 384, 64},     {5512, 1, 1000, 689, 44, 64},
      {8000, 2, 1, 1, 64, 64},      {96000, 8, 1, 12, 768, 64},
      // Rounding would give 65 samples a block, which never fits; one frame less.
      {5568, 1, 125, 87, 44, 63},   {5700, 1, 80, 57, 45, 63},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.rate);
    CAudioConverter conv;
    // Frames are 16-bit, 2 bytes a channel; every case passes 128 and gets at most 64 samples a
    // block.
    ASSERT_EQ(conv.InitTo8k(c.rate, 2 * c.channels, c.channels, 128, 1), KO_OK);
    EXPECT_EQ(conv.Up(), c.up);
    EXPECT_EQ(conv.Down(), c.down);
    EXPECT_EQ(conv.BlockFrames(), c.blockFrames);
    EXPECT_EQ(conv.BlockSamples(), c.blockSamples);
  }
}

TEST(AudioConverter, RefusesWhatItCannotBuild) {
  CAudioConverter conv;
  EXPECT_EQ(conv.InitTo8k(5513, 2, 1, 128, 1), KO_ERR_FORMAT);   // L = 8000
  EXPECT_EQ(conv.InitTo8k(44101, 2, 1, 128, 1), KO_ERR_FORMAT);
  EXPECT_EQ(conv.Init(5512, 2, 1, 706, 44100, 1), KO_ERR_FORMAT);  // L = 11025
  EXPECT_EQ(conv.InitTo8k(8000, 0, 0, 128, 1), KO_ERR_FORMAT);
  EXPECT_EQ(conv.InitTo8k(8000, 3, 1, 128, 1), KO_ERR_FORMAT);    // 24-bit frames
  EXPECT_EQ(conv.InitTo8k(0, 2, 1, 128, 1), KO_ERR_FORMAT);
  // Failed inits leave the converter unbuilt.
  EXPECT_FALSE(conv.IsBuilt());
  EXPECT_TRUE(CAudioConverter::CanResample(44100, 8000));
  EXPECT_FALSE(CAudioConverter::CanResample(8000, 5513));
  // Every input rate whose divisor with 8000 is at least 8 can be brought
  // to the speech rate; the others cannot.
  for (int32_t rate = 5512; rate <= 96000; rate += 37) {
    // gcd ≥ 8 is the same as an up factor 8000 / gcd of at most 1000.
    EXPECT_EQ(CAudioConverter::CanResample(rate, 8000), GreatestCommonDivisor(rate, 8000) >= 8) << rate;
  }
}

TEST(AudioConverter, TakesWholeFramesAndEmitsWholeBlocks) {
  CAudioConverter conv;
  ASSERT_EQ(conv.InitTo8k(44100, 4, 2, 128, 1), KO_OK);
  const auto tone = Tone(44100, 2, 16, 2000, 440.0, 0.5);
  int16_t out[64];
  uint32_t consumed = 0, produced = 0;
  // 1411 bytes hold 352 whole 4-byte frames plus 3 bytes; only 1408 are taken, and 352 frames are
  // one short of the 353-frame block.
  conv.Convert(tone.data(), 1411, out, 128, &consumed, &produced);
  EXPECT_EQ(consumed, 1408u);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(conv.Buffered(), 352);
  conv.Convert(tone.data() + 1408, 3, out, 128, &consumed, &produced);
  EXPECT_EQ(consumed, 0u);  // below one frame
  conv.Convert(tone.data() + 1408, 4, out, 128, &consumed, &produced);
  // One more frame completes the block, which comes out as 64 samples, 128 bytes.
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(produced, 128u);  // the 65th sample of the first block is dropped
  EXPECT_EQ(conv.Buffered(), 0);

  // A full buffer waits when the output cannot take a whole block.
  CAudioConverter other;
  ASSERT_EQ(other.InitTo8k(44100, 4, 2, 128, 1), KO_OK);
  // 2824 bytes are 706 frames, two blocks; the 128-byte output holds only one, so the second stays
  // buffered.
  other.Convert(tone.data(), 1412 * 2, out, 128, &consumed, &produced);
  EXPECT_EQ(consumed, 1412u * 2);
  EXPECT_EQ(produced, 128u);
  EXPECT_EQ(other.Buffered(), 353);
  other.Convert(tone.data(), 4, out, 100, &consumed, &produced);
  // 100 bytes cannot hold a 64-sample block, so no input is taken either.
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(consumed, 0u);
}

TEST(AudioConverter, EightKiloHertzStereoAveragesWithoutFiltering) {
  CAudioConverter conv;
  // At 8000 Hz both factors are 1, so each output is just (l + r) / 2.
  ASSERT_EQ(conv.InitTo8k(8000, 4, 2, 128, 1), KO_OK);
  std::vector<uint8_t> in(64 * 4);
  for (int i = 0; i < 64; ++i) {
    const int16_t l = static_cast<int16_t>(i * 100), r = static_cast<int16_t>(-i * 31);
    std::memcpy(&in[4 * i], &l, 2);
    std::memcpy(&in[4 * i + 2], &r, 2);
  }
  int16_t out[64];
  uint32_t consumed = 0, produced = 0;
  conv.Convert(in.data(), static_cast<int32_t>(in.size()), out, 128, &consumed, &produced);
  ASSERT_EQ(produced, 128u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], (i * 100 - i * 31) / 2);
}

TEST(AudioConverter, FlushResamplesOnlyWhatIsBuffered) {
  CAudioConverter conv;
  ASSERT_EQ(conv.InitTo8k(16000, 2, 1, 128, 1), KO_OK);
  const auto tone = Tone(16000, 1, 16, 100, 440.0, 0.5);
  int16_t out[64];
  uint32_t consumed = 0, produced = 0;
  conv.Convert(tone.data(), 200, out, 128, &consumed, &produced);
  EXPECT_EQ(conv.Buffered(), 100);
  // 100 frames are below the 128-frame block, so only Flush turns them into output, counted in
  // bytes.
  EXPECT_EQ(conv.Flush(out, 128, &produced), 0);
  EXPECT_EQ(produced, 100u);  // 100 inputs halved
  EXPECT_EQ(conv.Buffered(), 0);
  // With nothing buffered a second flush produces nothing.
  EXPECT_EQ(conv.Flush(out, 128, &produced), 0);
  EXPECT_EQ(produced, 0u);
  // A small output takes part of the buffer; the rest stays pending.
  conv.Convert(tone.data(), 200, out, 128, &consumed, &produced);
  EXPECT_EQ(conv.Flush(out, 40, &produced), 60);  // 40 inputs taken, 60 left give 30 samples
  EXPECT_EQ(produced, 40u);
  EXPECT_EQ(conv.Buffered(), 60);
}

// Feeds the whole input through Convert, then flushes until a flush produces nothing; produced
// counts bytes, hence the halving.
std::vector<int16_t> ConvertAll(CAudioConverter& conv, const std::vector<uint8_t>& in) {
  std::vector<int16_t> speech;
  int16_t out[64];
  for (size_t at = 0; at < in.size();) {
    uint32_t consumed = 0, produced = 0;
    conv.Convert(in.data() + at, static_cast<int32_t>(in.size() - at), out, 128, &consumed, &produced);
    speech.insert(speech.end(), out, out + produced / 2);
    at += consumed;
    // Stops when a call makes no progress, such as a tail shorter than one frame, which would
    // otherwise loop forever.
    if (consumed == 0 && produced == 0) break;
  }
  // produced starts at 1 only to enter the loop.
  for (uint32_t produced = 1; produced > 0;) {
    conv.Flush(out, 128, &produced);
    speech.insert(speech.end(), out, out + produced / 2);
  }
  return speech;
}

// A sine through every speech-rate conversion keeps its frequency and level
// (the 64-tap design rolls off a little early at the highest rates).
TEST(AudioConverter, ToneSurvivesConversionToTheSpeechRate) {
  for (int32_t rate : {5512, 11025, 16000, 22050, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    CAudioConverter conv;
    ASSERT_EQ(conv.InitTo8k(rate, 2, 1, 128, 1), KO_OK);
    // One second of a 1 kHz tone at half scale, which should give about 8000 samples.
    const auto speech = ConvertAll(conv, Tone(rate, 1, 16, static_cast<uint32_t>(rate), 1000.0, 0.5));
    EXPECT_NEAR(static_cast<double>(speech.size()), 8000.0, 20.0);
    // The RMS leaves out the first and last 200 samples of the output.
    const double rms = audiotest::Rms(speech, 200, speech.size() - 200);
    // A sine of amplitude 0.5 × 32767 has RMS 0.5 × 32767 / √2, so the level must be within 0.6 dB
    // of that.
    EXPECT_NEAR(20.0 * std::log10(rms / (0.5 * 32767 / std::sqrt(2.0))), 0.0, 0.6);
    // Over a short window the tone is pure.
    EXPECT_NEAR(audiotest::ToneLevel(speech, 1000, 1256, 1000.0, 8000.0), 0.5 * 32767, 0.07 * 32767);
    // Energy at 2500 Hz, away from the tone, must stay below 1% of full scale.
    EXPECT_LT(audiotest::ToneLevel(speech, 1000, 1256, 2500.0, 8000.0), 0.01 * 32767);
  }
}

TEST(AudioConverter, AliasesAreSuppressedWhenDownsampling) {
  // 6 kHz at 48 kHz lies above the 4 kHz limit of the speech rate.
  CAudioConverter conv;
  ASSERT_EQ(conv.InitTo8k(48000, 2, 1, 128, 1), KO_OK);
  const auto speech = ConvertAll(conv, Tone(48000, 1, 16, 48000, 6000.0, 0.5));
  // Unfiltered, a 6 kHz tone sampled at 8 kHz would fold to 8000 − 6000 = 2000 Hz; the output RMS
  // must stay below 1% of full scale.
  EXPECT_LT(audiotest::Rms(speech, 200, speech.size()), 0.01 * 32767);
}

}  // namespace
