#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/audio_stream.h"
#include "support/camera_view.h"
#include "support/frame_writers.h"
#include "support/wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutChunk(Bytes& b, const char* id, const Bytes& body, uint32_t declared) {
  b.insert(b.end(), id, id + 4);
  Put32(b, declared);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

struct WavLayout {
  uint16_t tag = kWavFormatPcm;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  bool extensible = false;
  int blockAlign = -1;  // -1: consistent
};

Bytes FormatBody(const WavLayout& s) {
  Bytes f;
  Put16(f, s.extensible ? kWavFormatExtensible : s.tag);
  Put16(f, s.channels);
  Put32(f, s.rate);
  const uint16_t align = s.blockAlign >= 0 ? static_cast<uint16_t>(s.blockAlign) : s.channels * (s.bits / 8);
  Put32(f, s.rate * align);
  Put16(f, align);
  Put16(f, s.bits);
  if (s.extensible) {
    Put16(f, 22);
    Put16(f, s.bits);
    Put32(f, 0);
    Put16(f, s.tag);  // sub-format GUID: tag, then the fixed tail
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
  }
  return f;
}

Bytes MakeWav(const WavLayout& s, const Bytes& data, uint32_t dataDeclared = 0xFFFFFFFEu) {
  Bytes body;
  body.insert(body.end(), {'W', 'A', 'V', 'E'});
  PutChunk(body, "fmt ", FormatBody(s), static_cast<uint32_t>(FormatBody(s).size()));
  PutChunk(body, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'}, 5);  // odd length: padded
  PutChunk(body, "data", data, dataDeclared == 0xFFFFFFFEu ? static_cast<uint32_t>(data.size()) : dataDeclared);
  Bytes wav = {'R', 'I', 'F', 'F'};
  Put32(wav, static_cast<uint32_t>(body.size()));
  wav.insert(wav.end(), body.begin(), body.end());
  return wav;
}

Bytes FloatBytes(const std::vector<float>& values) {
  Bytes b;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Put32(b, bits);
  }
  return b;
}

EngineAudio Prepare(const WavLayout& s, const Bytes& data) {
  Bytes file = MakeWav(s, data);
  WavAudio wav;
  std::string error;
  EXPECT_TRUE(ParseWav(file.data(), file.size(), &wav, &error)) << error;
  EngineAudio audio;
  EXPECT_TRUE(PrepareEngineAudio(wav, &audio, &error)) << error;
  return audio;
}

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/vox_host_" + std::to_string(getpid()) + "_" + name;
}

// Removes a test's file however the test ends (an ASSERT returns early).
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() { std::remove(path.c_str()); }
};

Bytes ReadAll(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

TEST(WavReader, SamplesBecomeTheEngineLayout) {
  struct Case {
    const char* name;
    WavLayout layout;
    Bytes in;
    uint32_t bits, channels;
    Bytes out;
  };
  const float top = 2147483520.0f;  // largest float below 2^31
  const Case cases[] = {
      {"u8 to s8", {kWavFormatPcm, 1, 8000, 8}, {0x00, 0x80, 0xFF, 0x7F}, 8, 1, {0x80, 0x00, 0x7F, 0xFF}},
      {"s16 stereo unchanged", {kWavFormatPcm, 2, 44100, 16}, {1, 2, 3, 4, 5, 6, 7, 8}, 16, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"s24 to s16", {kWavFormatPcm, 1, 48000, 24}, {0x56, 0x34, 0x12, 0xFF, 0xFF, 0x80}, 16, 1, {0x34, 0x12, 0xFF, 0x80}},
      {"s32 to float", {kWavFormatPcm, 1, 8000, 32}, {1, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 32, 1,
       FloatBytes({1.0f, -65536.0f})},
      {"float scaled by 2^31", {kWavFormatFloat, 1, 22050, 32},
       FloatBytes({0.5f, -1.0f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}), 32, 1,
       FloatBytes({1073741824.0f, -2147483648.0f, top, top, 0.0f})},
      {"extensible s16", {kWavFormatPcm, 1, 16000, 16, true}, {9, 8, 7, 6}, 16, 1, {9, 8, 7, 6}},
      {"extensible float", {kWavFormatFloat, 1, 16000, 32, true}, FloatBytes({0.25f}), 32, 1,
       FloatBytes({536870912.0f})},
  };
  for (const auto& c : cases) {
    EngineAudio audio = Prepare(c.layout, c.in);
    EXPECT_EQ(audio.bits, c.bits) << c.name;
    EXPECT_EQ(audio.channels, c.channels) << c.name;
    EXPECT_EQ(audio.rate, c.layout.rate) << c.name;
    EXPECT_EQ(audio.bytes, c.out) << c.name;
  }
}

TEST(WavReader, ManyChannelsAreMixedToMono) {
  WavLayout layout{kWavFormatPcm, 10, 8000, 16};
  Bytes data;
  for (int c = 0; c < 10; ++c) Put16(data, c < 5 ? 16384 : 0);  // average 8192 (0.25)
  for (int c = 0; c < 10; ++c) Put16(data, 0x8000);             // full negative
  EngineAudio audio = Prepare(layout, data);
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.bits, 16u);
  ASSERT_EQ(audio.bytes.size(), 4u);
  EXPECT_EQ(static_cast<int16_t>(audio.bytes[0] | (audio.bytes[1] << 8)), 8192);
  EXPECT_EQ(static_cast<int16_t>(audio.bytes[2] | (audio.bytes[3] << 8)), -32767);
}

TEST(WavReader, OversizedDataChunkIsCutToWholeFrames) {
  WavLayout layout{kWavFormatPcm, 2, 8000, 16};
  Bytes data = {1, 2, 3, 4, 5, 6, 7};  // one whole frame and a partial one
  Bytes file = MakeWav(layout, data, 0xFFFFFFFFu);
  file.pop_back();  // the pad byte MakeWav added
  WavAudio wav;
  std::string error;
  ASSERT_TRUE(ParseWav(file.data(), file.size(), &wav, &error)) << error;
  EXPECT_EQ(wav.data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(wav.Frames(), 1u);
}

TEST(WavReader, MalformedOrUnsupportedFilesAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes noFormat = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(noFormat, "data", {0, 0}, 2);
  Bytes shortFormat = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(shortFormat, "fmt ", Bytes(10, 1), 10);
  Bytes truncated = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(truncated, "fmt ", FormatBody({}), 400);
  const Case cases[] = {
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"too short", {'R', 'I', 'F', 'F'}},
      {"data before format", noFormat},
      {"short format chunk", shortFormat},
      {"truncated chunk", truncated},
      {"12-bit", MakeWav({kWavFormatPcm, 1, 8000, 12}, {0, 0})},
      {"64-bit float", MakeWav({kWavFormatFloat, 1, 8000, 64}, Bytes(8, 0))},
      {"ADPCM", MakeWav({2, 1, 8000, 4}, {0, 0})},
      {"no channels", MakeWav({kWavFormatPcm, 0, 8000, 16}, {0, 0})},
      {"rate 0", MakeWav({kWavFormatPcm, 1, 0, 16}, {0, 0})},
      {"block size mismatch", MakeWav({kWavFormatPcm, 2, 8000, 16, false, 3}, {0, 0, 0})},
  };
  for (const auto& c : cases) {
    WavAudio wav;
    std::string error;
    EXPECT_FALSE(ParseWav(c.file.data(), c.file.size(), &wav, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(WavReader, BundledSpeechClipIsShortMonoSpeech) {
  WavAudio wav;
  std::string error;
  ASSERT_TRUE(ReadWavFile(std::string(VOX_SOURCE_DIR) + "/assets/speech/hello.wav", &wav, &error)) << error;
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.rate, 16000u);
  EXPECT_EQ(wav.bitsPerSample, 16u);
  const double seconds = static_cast<double>(wav.Frames()) / wav.rate;
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 10.0);
}

TEST(WavWriter, WritesAReadableFile) {
  const std::string path = TempPath("out.wav");
  CWavWriter writer;
  ASSERT_TRUE(writer.Open(path, 11025, 1));
  const Bytes first = {1, 0, 2, 0}, second = {3, 0};
  EXPECT_TRUE(writer.Write(first.data(), first.size()));
  EXPECT_TRUE(writer.Write(nullptr, 0));  // the engine's empty end-of-stream calls
  EXPECT_TRUE(writer.Write(second.data(), second.size()));
  EXPECT_TRUE(writer.Close());
  Bytes file = ReadAll(path);
  ASSERT_EQ(file.size(), 44u + 6);
  WavAudio wav;
  std::string error;
  ASSERT_TRUE(ParseWav(file.data(), file.size(), &wav, &error)) << error;
  EXPECT_EQ(wav.rate, 11025u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.bitsPerSample, 16u);
  EXPECT_EQ(wav.data, (Bytes{1, 0, 2, 0, 3, 0}));
  EXPECT_EQ(file[4] | (file[5] << 8), 36 + 6);
  std::remove(path.c_str());
}

TEST(FrameWriters, FrameSizesAndRates) {
  EXPECT_EQ(I420FrameBytes(176, 144), 176u * 144 * 3 / 2);
  EXPECT_EQ(I420FrameBytes(3, 3), 9u + 4 + 4);
  EXPECT_EQ(I420FrameBytes(175, 97), 175u * 97 + 2 * 88 * 49);
  EXPECT_EQ(Bgr24FrameBytes(175, 144), 76032u);
  const struct {
    double fps;
    uint32_t num, den;
  } rates[] = {{25, 25, 1}, {29.97, 2997, 100}, {12.5, 25, 2}, {15, 15, 1}, {0, 0, 1}, {-3, 0, 1}};
  for (const auto& r : rates) {
    FrameRate got = RationalFrameRate(r.fps);
    EXPECT_EQ(got.num, r.num) << r.fps;
    EXPECT_EQ(got.den, r.den) << r.fps;
  }
}

TEST(FrameWriters, Y4mStreamLayout) {
  const std::string path = TempPath("clip.y4m");
  const uint32_t w = 3, h = 3;  // odd sides: 2 x 2 chroma planes
  Bytes frame(I420FrameBytes(w, h));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  CY4mWriter writer;
  ASSERT_TRUE(writer.Open(path, w, h, RationalFrameRate(29.97)));
  EXPECT_TRUE(writer.WriteFrame(frame.data(), frame.size(), false));
  EXPECT_TRUE(writer.WriteFrame(frame.data(), frame.size(), true));
  EXPECT_FALSE(writer.WriteFrame(frame.data(), frame.size() - 1, false));
  EXPECT_EQ(writer.Frames(), 2u);
  ASSERT_TRUE(writer.Close());

  const std::string header = "YUV4MPEG2 W3 H3 F2997:100 Ip A1:1 C420jpeg\n";
  Bytes expected(header.begin(), header.end());
  const std::string mark = "FRAME\n";
  expected.insert(expected.end(), mark.begin(), mark.end());
  expected.insert(expected.end(), frame.begin(), frame.end());
  expected.insert(expected.end(), mark.begin(), mark.end());
  // Flipped: each plane's rows in reverse order.
  const Bytes flipped = {6, 7, 8, 3, 4, 5, 0, 1, 2, 11, 12, 9, 10, 15, 16, 13, 14};
  expected.insert(expected.end(), flipped.begin(), flipped.end());
  EXPECT_EQ(ReadAll(path), expected);
  std::remove(path.c_str());
}

TEST(FrameWriters, Y4mLumaReadsBackWhatWasWritten) {
  const uint32_t w = 3, h = 3;
  Bytes first(I420FrameBytes(w, h)), second(I420FrameBytes(w, h));
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<uint8_t>(i);
    second[i] = static_cast<uint8_t>(100 + i);
  }
  const std::string header = "YUV4MPEG2 W3 H3 F60:1 Ip A1:1 C420jpeg XCOMMENT\n";
  Bytes stream(header.begin(), header.end());
  for (const Bytes* frame : {&first, &second}) {
    const std::string mark = frame == &first ? "FRAME\n" : "FRAME Ixyz\n";  // frame parameters are skipped
    stream.insert(stream.end(), mark.begin(), mark.end());
    stream.insert(stream.end(), frame->begin(), frame->end());
  }
  Y4mLuma y4m;
  std::string error;
  ASSERT_TRUE(ParseY4mLuma(stream.data(), stream.size(), &y4m, &error)) << error;
  EXPECT_EQ(y4m.width, 3u);
  EXPECT_EQ(y4m.height, 3u);
  EXPECT_EQ(y4m.rate.num, 60u);
  EXPECT_EQ(y4m.rate.den, 1u);
  ASSERT_EQ(y4m.frames.size(), 2u);
  EXPECT_EQ(y4m.frames[0], (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(y4m.frames[1], (Bytes{100, 101, 102, 103, 104, 105, 106, 107, 108}));
  // A cut last frame is left out.
  ASSERT_TRUE(ParseY4mLuma(stream.data(), stream.size() - 1, &y4m, &error)) << error;
  EXPECT_EQ(y4m.frames.size(), 1u);
}

TEST(FrameWriters, Y4mReaderStreamsFrameByFrame) {
  const std::string path = TempPath("camera.y4m");
  const RemovedAtEnd removed{path};
  Bytes first(I420FrameBytes(4, 2), 7), second(I420FrameBytes(4, 2), 9);
  {
    CY4mWriter writer;
    ASSERT_TRUE(writer.Open(path, 4, 2, FrameRate{15, 1}));
    second = {9, 1, 9, 9, 2, 9, 9, 9, 3, 9, 9, 9};  // 4 x 2 luma, 2 x 1 chroma twice
    ASSERT_TRUE(writer.WriteFrame(first.data(), first.size(), false));
    ASSERT_TRUE(writer.WriteFrame(second.data(), second.size(), false));
    ASSERT_TRUE(writer.Close());
  }
  CY4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.Header().width, 4u);
  EXPECT_EQ(reader.Header().height, 2u);
  EXPECT_EQ(reader.Header().rate.num, 15u);
  Bytes frame;
  ASSERT_TRUE(reader.ReadFrame(&frame));
  EXPECT_EQ(frame, first);
  // Bottom row first: each plane's rows reversed (the chroma planes have one).
  ASSERT_TRUE(reader.ReadFrame(&frame, true));
  EXPECT_EQ(frame, (Bytes{2, 9, 9, 9, 9, 1, 9, 9, 3, 9, 9, 9}));
  EXPECT_FALSE(reader.ReadFrame(&frame));
  CY4mReader missing;
  EXPECT_FALSE(missing.Open(TempPath("none.y4m"), &error));
  Y4mHeader header;
  EXPECT_FALSE(ParseY4mHeader("YUV4MPEG2 W3 H3 F25:1 C411", &header, &error));
  EXPECT_EQ(error,
            "colour space 411 is not 8-bit 4:2:0, 4:2:2, 4:4:4 or mono; make a 4:2:0 copy with: "
            "ffmpeg -i IN -pix_fmt yuv420p OUT.y4m");
}

// Clips of 4:2:2, 4:4:4 and gray frames, as webcams and ffmpeg write them,
// come out of the reader as 4:2:0: the luma as stored, each chroma sample
// the rounded mean of the block it covers (cut at odd sides), gray with
// neutral chroma. Frames of 3 x 3 pixels: the 4:2:0 chroma planes are 2 x 2.
TEST(FrameWriters, Y4mReaderTurnsOtherChromaInto420) {
  const Bytes luma{10, 11, 12, 13, 14, 15, 16, 17, 18};
  const struct {
    const char* tag;
    Bytes chroma;  // both planes as stored
    Bytes expected;  // both 4:2:0 planes
  } cases[] = {
      {"C420jpeg", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      // 2 x 3 per plane: rows 0 and 1 meet, row 2 stands alone.
      {"C422", {10, 20, 30, 41, 50, 60, 100, 100, 0, 1, 7, 7}, {20, 31, 50, 60, 50, 51, 7, 7}},
      // 3 x 3 per plane: 2 x 2, 1 x 2, 2 x 1 and 1 x 1 blocks.
      {"C444", {0, 2, 4, 6, 8, 10, 12, 14, 16, 200, 200, 9, 200, 201, 9, 0, 3, 255},
       {4, 7, 13, 16, 200, 9, 2, 255}},
      {"Cmono", {}, {128, 128, 128, 128, 128, 128, 128, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string path = TempPath("chroma.y4m");
    const RemovedAtEnd removed{path};
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "YUV4MPEG2 W3 H3 F30000:1001 It A1:1 %s XYSCSS=ANY\n", c.tag);
      for (int frame = 0; frame < 2; ++frame) {
        std::fprintf(f, "FRAME\n");
        std::fwrite(luma.data(), 1, luma.size(), f);
        if (!c.chroma.empty()) std::fwrite(c.chroma.data(), 1, c.chroma.size(), f);
      }
      ASSERT_EQ(std::fclose(f), 0);
    }
    CY4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    Bytes expected = luma;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    Bytes frame;
    ASSERT_TRUE(reader.ReadFrame(&frame));
    EXPECT_EQ(frame, expected);
    // Bottom row first: the 4:2:0 planes' rows reversed.
    ASSERT_TRUE(reader.ReadFrame(&frame, true));
    const Bytes flipped{16, 17, 18, 13, 14, 15, 10, 11, 12, expected[11], expected[12], expected[9], expected[10],
                        expected[15], expected[16], expected[13], expected[14]};
    EXPECT_EQ(frame, flipped);
    EXPECT_FALSE(reader.ReadFrame(&frame));
    // The luma of the same stream reads alike.
    Y4mLuma y4m;
    ASSERT_TRUE(ReadY4mLuma(path, &y4m, &error)) << error;
    ASSERT_EQ(y4m.frames.size(), 2u);
    EXPECT_EQ(y4m.frames[1], luma);
  }
}

// A short stream whose header declares the largest frame: the reader holds
// memory for the bytes that are there, not for the frame declared (which
// would be 402 MB zero-filled before a byte is read).
TEST(FrameWriters, Y4mReaderHoldsOnlyTheBytesPresent) {
  const std::string path = TempPath("huge.y4m");
  const RemovedAtEnd removed{path};
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "YUV4MPEG2 W%u H%u F25:1 C420jpeg\nFRAME\n", kY4mMaxSide, kY4mMaxSide);
    const Bytes body(1000, 128);
    ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), f), body.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  CY4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  Bytes frame;
  EXPECT_FALSE(reader.ReadFrame(&frame));
  EXPECT_EQ(frame.size(), 1000u);
  EXPECT_LE(frame.capacity(), 2 * kY4mReadPiece);

  // A frame of several pieces still reads whole.
  const uint32_t width = 1600, height = 1000;
  Bytes big(I420FrameBytes(width, height));
  ASSERT_GT(big.size(), 2 * kY4mReadPiece);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 4099);
  {
    CY4mWriter writer;
    ASSERT_TRUE(writer.Open(path, width, height, FrameRate{25, 1}));
    ASSERT_TRUE(writer.WriteFrame(big.data(), big.size(), false));
    ASSERT_TRUE(writer.Close());
  }
  CY4mReader whole;
  ASSERT_TRUE(whole.Open(path, &error)) << error;
  ASSERT_TRUE(whole.ReadFrame(&frame));
  EXPECT_TRUE(frame == big);
}

TEST(FrameWriters, Y4mLumaRefusesOtherStreams) {
  const char* headers[] = {
      "YUV4MPEG W3 H3 F25:1\n",           // no magic
      "YUV4MPEG2 W3 H3 F25:1 C411\n",     // not 4:2:0, 4:2:2, 4:4:4 or mono
      "YUV4MPEG2 W3 H3 F25:1 C420p10\n",  // not 8-bit
      "YUV4MPEG2 W0 H3 F25:1\n",          // no width
      "YUV4MPEG2 W16385 H3 F25:1\n",      // too wide
      "YUV4MPEG2 W3 H3 F25:0\n",          // no rate
      "YUV4MPEG2 W3 H3 Fx\n",             // bad rate
      "YUV4MPEG2 W99999999999 H3 F25:1\n",  // too many digits
      "YUV4MPEG2 W3 H3 F25:1",             // no end of line
      "YUV4MPEG2 W3 H3 F25:1\nFRAMX\n",    // no frame mark
  };
  for (const char* h : headers) {
    Y4mLuma y4m;
    std::string error;
    EXPECT_FALSE(ParseY4mLuma(reinterpret_cast<const uint8_t*>(h), std::strlen(h), &y4m, &error)) << h;
    EXPECT_FALSE(error.empty()) << h;
  }
}

TEST(WavResampler, KeepsToneAndLengthAndRemovesWhatCannotBeCarried) {
  // One second of mono float audio at `from` Hz: a tone of hz Hz.
  auto tone = [](uint32_t from, double hz) {
    std::vector<float> v(from);
    for (uint32_t i = 0; i < from; ++i) v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / from));
    WavAudio wav;
    std::string error;
    const Bytes file = MakeWav({kWavFormatFloat, 1, from, 32}, FloatBytes(v));
    EXPECT_TRUE(ParseWav(file.data(), file.size(), &wav, &error)) << error;
    return wav;
  };
  // Amplitude of the output at hz, away from the ends: twice the mean of
  // the product with the reference sine and cosine.
  auto amplitude = [](const WavAudio& wav, double hz) {
    const std::vector<double> x = WavMono(wav);
    double s = 0, c = 0;
    const size_t first = x.size() / 10, last = x.size() - x.size() / 10;
    for (size_t i = first; i < last; ++i) {
      s += x[i] * std::sin(2 * M_PI * hz * i / wav.rate);
      c += x[i] * std::cos(2 * M_PI * hz * i / wav.rate);
    }
    return 2 * std::hypot(s, c) / static_cast<double>(last - first);
  };
  const struct {
    uint32_t from, to;
    double hz;
    double kept;  // amplitude after resampling (0.5 in)
  } cases[] = {
      {4000, 5512, 1000, 0.5},    // upward: the tone stays
      {192000, 96000, 30000, 0.5},  // downward, below the new band edge
      {192000, 96000, 60000, 0.0},  // above the new Nyquist rate: removed, not folded to 36 kHz
  };
  for (const auto& c : cases) {
    WavAudio out;
    std::string error;
    ASSERT_TRUE(ResampleWav(tone(c.from, c.hz), c.to, &out, &error)) << error;
    EXPECT_EQ(out.rate, c.to);
    EXPECT_EQ(out.channels, 1u);
    EXPECT_EQ(out.bitsPerSample, 32u);
    EXPECT_EQ(out.formatTag, kWavFormatFloat);
    EXPECT_EQ(out.Frames(), c.to);  // one second
    EXPECT_NEAR(amplitude(out, c.hz), c.kept, 0.01) << c.from << " " << c.hz;
    EXPECT_NEAR(amplitude(out, 36000), 0.0, 0.01) << c.from << " " << c.hz;
  }
  // A constant stays exactly where it is, ends included; channels stay apart.
  Bytes stereo;
  for (int i = 0; i < 400; ++i) {
    Put16(stereo, 16384);
    Put16(stereo, static_cast<uint16_t>(-8192));
  }
  WavAudio in, out;
  std::string error;
  const Bytes file = MakeWav({kWavFormatPcm, 2, 8000, 16}, stereo);
  ASSERT_TRUE(ParseWav(file.data(), file.size(), &in, &error));
  ASSERT_TRUE(ResampleWav(in, 11025, &out, &error)) << error;
  ASSERT_EQ(out.Frames(), 551u);
  for (uint64_t f = 0; f < out.Frames(); ++f) {
    float l, r;
    std::memcpy(&l, &out.data[f * 8], 4);
    std::memcpy(&r, &out.data[f * 8 + 4], 4);
    ASSERT_FLOAT_EQ(l, 0.5f) << f;
    ASSERT_FLOAT_EQ(r, -0.25f) << f;
  }
  EXPECT_FALSE(ResampleWav(in, 0, &out, &error));
  EXPECT_FALSE(ResampleWav(in, kWavMaxResampleRate + 1, &out, &error));
}

TEST(FrameWriters, PpmFromPaddedBgrRows) {
  const std::string path = TempPath("frame.ppm");
  // 2 x 2 picture, rows of 6 bytes padded to 8.
  const Bytes frame = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  ASSERT_TRUE(WritePpm(path, frame.data(), frame.size(), 2, 2, false));
  const std::string header = "P6\n2 2\n255\n";
  Bytes expected(header.begin(), header.end());
  for (uint8_t v : {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}) expected.push_back(v);
  EXPECT_EQ(ReadAll(path), expected);

  ASSERT_TRUE(WritePpm(path, frame.data(), frame.size(), 2, 2, true));
  expected.resize(header.size());
  for (uint8_t v : {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}) expected.push_back(v);
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_FALSE(WritePpm(path, frame.data(), frame.size() - 2, 2, 2, false));
  std::remove(path.c_str());
}

// An engine stand-in that takes whole 128-byte blocks only, as the audio
// pipeline does without a converter, and records what reached it.
struct BlockEngine {
  Bytes received;
  std::vector<uint32_t> sizes;
  int32_t failAtCall = -1;
  uint32_t extra = 0;  // claims this many bytes more than it took

  int32_t operator()(const uint8_t* data, uint32_t size, uint32_t* consumed) {
    sizes.push_back(size);
    if (failAtCall >= 0 && static_cast<int32_t>(sizes.size()) - 1 == failAtCall) return -10304;
    *consumed = size - size % 128;
    if (data != nullptr) received.insert(received.end(), data, data + *consumed);
    *consumed += extra;
    return size == 0 ? 0 : 10301;
  }
};

TEST(AudioStreaming, UnconsumedBytesAreSentAgainFirst) {
  Bytes audio(1000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 13);
  BlockEngine engine;
  std::vector<uint64_t> progress;
  StreamOutcome outcome = StreamAudio(
      audio.data(), audio.size(), 300, [&](const uint8_t* d, uint32_t s, uint32_t* c) { return engine(d, s, c); },
      [&](uint64_t taken) { progress.push_back(taken); });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.closed);
  EXPECT_EQ(outcome.taken, 896u);
  EXPECT_EQ(outcome.dropped, 104u);  // under one block: never taken
  // 300 new bytes per call behind what was left (44, 88, 4), then the last
  // 100 bytes; the 104-byte tail goes once more alone before the close.
  EXPECT_EQ(engine.sizes, (std::vector<uint32_t>{300, 344, 388, 104, 104, 0}));
  EXPECT_EQ(engine.received, Bytes(audio.begin(), audio.begin() + 896));
  EXPECT_EQ(progress.back(), 896u);
}

TEST(AudioStreaming, ErrorsAndBadCountsStopOrAreClamped) {
  Bytes audio(1024, 1);
  {
    BlockEngine engine;
    engine.failAtCall = 1;
    StreamOutcome outcome = StreamAudio(audio.data(), audio.size(), 256,
                                        [&](const uint8_t* d, uint32_t s, uint32_t* c) { return engine(d, s, c); });
    EXPECT_EQ(outcome.status, -10304);
    EXPECT_FALSE(outcome.closed);  // no closing call after a failure
    EXPECT_EQ(engine.sizes.size(), 2u);
  }
  {
    BlockEngine engine;
    engine.extra = 1000;  // a count beyond what was given is held to the size
    StreamOutcome outcome = StreamAudio(audio.data(), audio.size(), 200,
                                        [&](const uint8_t* d, uint32_t s, uint32_t* c) { return engine(d, s, c); });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.taken, 1024u);
  }
  {
    // An engine that never takes anything is given up on, not fed for ever.
    Bytes big(3u << 20, 0);
    uint64_t calls = 0;
    StreamOutcome outcome = StreamAudio(big.data(), big.size(), 1u << 18, [&](const uint8_t*, uint32_t, uint32_t*) {
      ++calls;
      return 10301;
    });
    EXPECT_EQ(outcome.status, kStreamStalled);
    EXPECT_LE(calls, 6u);
  }
}

TEST(CameraView, FitAndArmLengthWindowPerCameraSize) {
  // Camera size -> tracking size, eye distances found (camera pixels), the
  // arm's-length window and where that face lands in the tracking picture.
  const struct {
    uint32_t w, h, tw, th;
    double leastEye, mostEye;
    CameraWindow window;
    double armEye;
  } cases[] = {
      {640, 480, 176, 144, 65.45, 250.9, {80, 44, 480, 392}, 22.06},
      {320, 240, 176, 144, 32.73, 125.5, {40, 22, 240, 196}, 22.06},
      {352, 288, 176, 144, 36.0, 138.0, {44, 36, 264, 216}, 22.06},
      {176, 144, 176, 144, 18.0, 69.0, {22, 18, 132, 108}, 22.06},
      {1280, 720, 176, 144, 130.91, 501.8, {200, 0, 880, 720}, 24.06},
      // Below 128 x 96 the smaller tracking size; a window brings the face
      // nearer but not into range; at 128 x 96 no window helps.
      {120, 90, 128, 96, 16.88, 42.75, {14, 8, 90, 72}, 15.04},
      {128, 96, 176, 144, 13.09, 50.18, {0, 0, 128, 96}, 16.54},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const CameraFit fit = FitCamera(c.w, c.h);
    EXPECT_EQ(fit.trackingWidth, c.tw);
    EXPECT_EQ(fit.trackingHeight, c.th);
    EXPECT_NEAR(fit.leastEye, c.leastEye, 0.01);
    EXPECT_NEAR(fit.mostEye, c.mostEye, 0.1);
    const CameraWindow window = ArmLengthWindow(c.w, c.h);
    EXPECT_EQ(window.x, c.window.x);
    EXPECT_EQ(window.y, c.window.y);
    EXPECT_EQ(window.width, c.window.width);
    EXPECT_EQ(window.height, c.window.height);
    EXPECT_NEAR(ArmLengthTrackingEye(c.w, window), c.armEye, 0.01);
    // The window keeps the face in the search's range (18 px and up) where
    // the camera has the pixels for it.
    if (c.w >= 176) {
      EXPECT_GE(ArmLengthTrackingEye(c.w, window), 18.0);
    }
  }
}

TEST(CameraView, WindowCutOfPlanarFrames) {
  // A 6 x 4 frame whose samples count up per plane; the 2 x 2 window at
  // (2, 2) and its one chroma sample in each plane.
  Bytes frame(6 * 4 + 2 * 3 * 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  Bytes out;
  ASSERT_TRUE(CutI420Window(frame.data(), 6, 4, {2, 2, 2, 2}, &out));
  EXPECT_EQ(out, (Bytes{14, 15, 20, 21, 24 + 4, 30 + 4}));
  // The whole frame is the frame.
  ASSERT_TRUE(CutI420Window(frame.data(), 6, 4, {0, 0, 6, 4}, &out));
  EXPECT_EQ(out, frame);
  // Odd offsets or a window reaching past the frame are refused, out untouched.
  for (const CameraWindow bad : {CameraWindow{1, 0, 2, 2}, CameraWindow{0, 1, 2, 2}, CameraWindow{4, 0, 4, 2},
                                 CameraWindow{0, 2, 2, 4}, CameraWindow{0, 0, 0, 2}, CameraWindow{8, 0, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << bad.x << "," << bad.y << " " << bad.width << "x" << bad.height);
    EXPECT_FALSE(CutI420Window(frame.data(), 6, 4, bad, &out));
    EXPECT_EQ(out, frame);
  }
}

}  // namespace
