/*
 * Checks NormalizeAudioFormat against a table of inputs for each format id and direction, showing
 * how it rewrites channels, rate, bits and bit rate while leaving the context words alone. A
 * second test shows that refused ids return an error and leave every field as given, and a third
 * pins the speech format.
 */
#include <gtest/gtest.h>

#include "common/audio_format.h"
#include "voxavatar.h"

namespace {

// Builds a record with only the four layout fields set; bitRate defaults to 0, so the id 0 rows
// show it being recomputed.
CAudioFormat Format(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t bitRate = 0) {
  CAudioFormat f;
  f.channels = channels;
  f.rate = rate;
  f.bitsPerSample = bits;
  f.bitRate = bitRate;
  return f;
}

struct NormalizeCase {
  AudioDirection direction;
  int32_t id;
  CAudioFormat in;
  uint32_t channels, rate, bits, bitRate;
};

TEST(AudioFormat, NormalizesEachIdAsTheTableSays) {
  const auto In = AudioDirection::Input;
  const auto Out = AudioDirection::Output;
  // Each row gives the direction, id and input record, then the expected channels, rate, bits and
  // bit rate. For id 0 the bit rate is bits times channels times rate, e.g. the first row gives 16
  // * 2 * 44100 = 1411200. Bits round up to 8, 16 or 32, channels stop at 8, the rate is held to
  // 5512..96000, and output drops to mono 16-bit. The other ids keep the given bit rate, except 2
  // and 3, which set 128000.
  const NormalizeCase cases[] = {
      {In, 0, Format(2, 44100, 16), 2, 44100, 16, 16 * 2 * 44100},
      {Out, 0, Format(2, 44100, 16), 1, 44100, 16, 16 * 44100},
      {In, 0, Format(1, 8000, 12), 1, 8000, 16, 16 * 8000},
      {In, 0, Format(1, 8000, 24), 1, 8000, 32, 32 * 8000},
      {In, 0, Format(1, 8000, 0), 1, 8000, 8, 8 * 8000},
      {In, 0, Format(1, 8000, 5), 1, 8000, 8, 8 * 8000},
      {In, 0, Format(10, 8000, 16), 8, 8000, 16, 16 * 8 * 8000},
      {In, 0, Format(1, 4000, 16), 1, 5512, 16, 16 * 5512},
      {In, 0, Format(1, 5512, 16), 1, 5512, 16, 16 * 5512},
      {In, 0, Format(1, 5513, 16), 1, 5513, 16, 16 * 5513},
      {In, 0, Format(1, 200000, 16), 1, 96000, 16, 16 * 96000},
      {In, 0, Format(1, 96000, 16), 1, 96000, 16, 16 * 96000},
      {Out, 0, Format(2, 44100, 24), 1, 44100, 16, 16 * 44100},
      {In, 2, Format(2, 44100, 8, 5), 1, 8000, 16, 128000},
      {Out, 3, Format(2, 44100, 8, 5), 1, 8000, 16, 128000},
      {In, 6, Format(2, 44100, 8, 77), 1, 8000, 16, 77},
      {In, 7, Format(2, 44100, 8, 77), 1, 8000, 16, 77},
      {In, 8, Format(2, 44100, 8, 77), 1, 16000, 16, 77},
      {In, 4, Format(1, 8000, 16, 128000), 1, 22050, 16, 128000},
      {In, 4, Format(1, 44100, 16, 24000), 1, 11025, 16, 24000},
      {In, 4, Format(1, 47000, 16, 200000), 1, 48000, 16, 200000},
      {In, 4, Format(5, 9511, 16, 40000), 2, 8000, 16, 40000},
      {Out, 4, Format(5, 9512, 16, 40000), 1, 11025, 16, 40000},
      {In, 4, Format(0, 4294967295u, 16, 40000), 1, 0, 16, 40000},
      {In, 5, Format(2, 10000, 16, 1), 1, 11025, 16, 1},
      {In, 5, Format(2, 5756, 16, 1), 1, 8000, 16, 1},
      {In, 5, Format(2, 5755, 16, 1), 1, 5512, 16, 1},
      {In, 5, Format(2, 4294967295u, 16, 1), 1, 0, 16, 1},
      {Out, 9, Format(2, 4000, 16, 1), 1, 8000, 16, 1},
      {In, 9, Format(3, 200000, 8, 1), 2, 96000, 16, 1},
      {In, 9, Format(0, 22050, 8, 1), 1, 22050, 16, 1},
  };
  for (const NormalizeCase& c : cases) {
    CAudioFormat f = c.in;
    // Nonzero values in the context words, so the checks below would catch the normaliser clearing
    // or overwriting them.
    f.sampleFlag = 1;
    f.settings[1] = 42;
    f.codecWord = 9;
    SCOPED_TRACE(testing::Message() << "id " << c.id << " rate " << c.in.rate << " ch " << c.in.channels);
    EXPECT_EQ(NormalizeAudioFormat(c.direction, c.id, f), KO_OK);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.bitRate, c.bitRate);
    // The context's words travel untouched.
    EXPECT_EQ(f.sampleFlag, 1);
    EXPECT_EQ(f.settings[1], 42u);
    EXPECT_EQ(f.codecWord, 9u);
  }
}

TEST(AudioFormat, RefusedIdsLeaveTheRecordAlone) {
  // Id 1 is refused as a bad format and every other listed id as unsupported, in both directions.
  for (int32_t id : {1, 10, -1, 1000}) {
    for (AudioDirection d : {AudioDirection::Input, AudioDirection::Output}) {
      CAudioFormat f = Format(3, 1234, 12, 99);
      EXPECT_EQ(NormalizeAudioFormat(d, id, f), id == 1 ? KO_ERR_FORMAT : KO_ERR_NOT_SUPPORTED);
      EXPECT_EQ(f.channels, 3u);
      EXPECT_EQ(f.rate, 1234u);
      EXPECT_EQ(f.bitsPerSample, 12u);
      EXPECT_EQ(f.bitRate, 99u);
    }
  }
}

TEST(AudioFormat, SpeechFormatIsMono16BitAt8k) {
  const CAudioFormat s = SpeechAudioFormat();
  EXPECT_EQ(s.channels, 1u);
  EXPECT_EQ(s.rate, 8000u);
  EXPECT_EQ(s.bitsPerSample, 16u);
  EXPECT_EQ(s.bitRate, 128000u);
}

}  // namespace
