// Video outputs of the example host: a YUV4MPEG2 stream of 4:2:0 frames and
// single PPM pictures from 24-bit blue, green, red frames; and the luma of
// such a stream read back, for the tools that measure the host's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Bytes of a 4:2:0 frame: the luma plane and two chroma planes whose sides
// are rounded up, so odd sizes are covered.
uint64_t I420FrameBytes(uint32_t width, uint32_t height);
// Bytes of a 24-bit frame whose rows are padded to a multiple of 4 bytes.
uint64_t Bgr24FrameBytes(uint32_t width, uint32_t height);

struct FrameRate {
  uint32_t num = 0;
  uint32_t den = 1;
};
// The frame rate as a reduced fraction, to 1/1000 frame per second (29.97 is
// 2997:100); 0:1 for a rate that is not positive and finite.
FrameRate RationalFrameRate(double fps);

// Writes "YUV4MPEG2 W<w> H<h> F<num>:<den> Ip A1:1 C420jpeg" and then one
// "FRAME" line and the three planes per frame.
class CY4mWriter {
public:
  CY4mWriter() = default;
  ~CY4mWriter() { Close(); }
  CY4mWriter(const CY4mWriter&) = delete;
  CY4mWriter& operator=(const CY4mWriter&) = delete;

  bool Open(const std::string& path, uint32_t width, uint32_t height, FrameRate rate);
  // bytes must be I420FrameBytes(width, height). flip reverses the row order
  // of each plane (for pictures stored bottom row first).
  bool WriteFrame(const uint8_t* frame, uint64_t bytes, bool flip);
  bool Close();
  uint64_t Frames() const { return m_frames; }

private:
  FILE* m_file = nullptr;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint64_t m_frames = 0;
  bool m_failed = false;
};

// Writes one binary PPM (P6) from a 24-bit blue, green, red frame with rows
// padded to 4 bytes; bytes must be Bgr24FrameBytes(width, height).
bool WritePpm(const std::string& path, const uint8_t* frame, uint64_t bytes, uint32_t width, uint32_t height,
              bool flip);

// The luma planes of a YUV4MPEG2 stream (what CY4mWriter writes, or
// ffmpeg's yuv4mpegpipe output).
struct Y4mLuma {
  uint32_t width = 0;
  uint32_t height = 0;
  FrameRate rate;
  std::vector<std::vector<uint8_t>> frames;  // width x height bytes each, top row first
};

// Sides above this are refused, so a header cannot ask for absurd frames.
inline constexpr uint32_t kY4mMaxSide = 16384;
// Header lines are short; a longer one is no stream of ours.
inline constexpr size_t kY4mMaxLine = 4096;
// The reader takes a frame's bytes in pieces of at least this size, so it
// holds at most twice the bytes a stream really has plus one piece.
inline constexpr size_t kY4mReadPiece = size_t{1} << 20;

// The 8-bit colour spaces taken: 4:2:0 (no C tag, or C420, C420jpeg,
// C420paldv, C420mpeg2), 4:2:2 (C422), 4:4:4 (C444) and gray (Cmono), which
// webcams and ffmpeg write as often as 4:2:0.
enum class Y4mChroma { k420, k422, k444, kMono };

// What a stream header says: one of the colour spaces above, sides 1 to
// kY4mMaxSide, a frame rate above 0.
struct Y4mHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  FrameRate rate;
  Y4mChroma chroma = Y4mChroma::k420;
};
// header is the first line without its newline. Another colour space is
// refused with a reason that names the ffmpeg line making a 4:2:0 copy.
bool ParseY4mHeader(const std::string& header, Y4mHeader* out, std::string* error);
// Bytes of one frame as the stream stores it.
uint64_t Y4mFrameBytes(const Y4mHeader& header);

// Reads a stream frame by frame, from a file or ("-") standard input, so a
// live source can be piped in.
class CY4mReader {
public:
  CY4mReader() = default;
  ~CY4mReader();
  CY4mReader(const CY4mReader&) = delete;
  CY4mReader& operator=(const CY4mReader&) = delete;

  bool Open(const std::string& path, std::string* error);
  const Y4mHeader& Header() const { return m_header; }
  // The next whole frame as 4:2:0 (I420FrameBytes: the three planes, top
  // row first, or bottom row first with flip; 4:2:2 and 4:4:4 chroma
  // averaged over each 2 x 1 or 2 x 2 block, gray given neutral chroma);
  // false at the end of the stream or on a cut or damaged frame (then
  // *frame holds the bytes that were there, as stored).
  bool ReadFrame(std::vector<uint8_t>* frame, bool flip = false);

private:
  bool ReadLine(std::string* line);
  FILE* m_file = nullptr;
  Y4mHeader m_header;
};

// Parses a whole stream's luma: the colour spaces of Y4mHeader, sides 1 to
// kY4mMaxSide, a frame rate above 0. A cut last frame is left out. false
// with a reason in *error otherwise.
bool ParseY4mLuma(const uint8_t* bytes, size_t size, Y4mLuma* out, std::string* error);
bool ReadY4mLuma(const std::string& path, Y4mLuma* out, std::string* error);
