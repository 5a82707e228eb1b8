#include "imaging/decode_gate.h"

#include <gtest/gtest.h>

#include <Magick++.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/library_memory.h"
#include "imaging/memory_stream.h"
#include "imaging/picture_decode.h"
#include "imaging/picture_files.h"
#include "imaging/planar_image.h"
#include "support/flat_jpeg.h"
#include "support/test_labels.h"

namespace {

VOX_TEST_LABEL(DecodeGate, threads);

constexpr uint64_t kCapacity = 100;

// Returns once `count` threads wait inside the gate (a thread is counted
// only while it really waits there), or once the thread awaited has got
// through instead.
void AwaitWaiting(CDecodeGate& gate, uint32_t count, const std::atomic<bool>& through) {
  while (!through.load() && gate.Waiting() != count) std::this_thread::yield();
}

TEST(DecodeGate, WorkWithNothingInFlightRunsWhateverItsSize) {
  CDecodeGate gate(kCapacity);
  for (uint64_t bytes : {uint64_t{0}, kCapacity - 1, kCapacity, kCapacity * 10, ~uint64_t{0}}) {
    const CDecodeGate::CPass pass = gate.Enter(bytes);
    EXPECT_EQ(gate.Running(), 1u) << bytes;
    EXPECT_FALSE(pass.Shared()) << bytes;
  }
  EXPECT_EQ(gate.Running(), 0u);
}

TEST(DecodeGate, WorkWaitsUntilItFitsBesideThatInFlight) {
  struct Case {
    uint64_t held, asked;
    bool waits;
  } cases[] = {
      {30, 60, false}, {0, 99, false},   {50, 49, false},
      {50, 50, true},  // the estimates may not reach the capacity
      {60, 60, true},  {1, kCapacity, true}, {1, kCapacity * 10, true},
  };
  for (const Case& c : cases) {
    CDecodeGate gate(kCapacity);
    std::optional<CDecodeGate::CPass> held(gate.Enter(c.held));
    std::atomic<bool> admitted{false};
    std::atomic<bool> shared{false};
    std::thread asker([&] {
      const CDecodeGate::CPass pass = gate.Enter(c.asked);
      shared = pass.Shared();
      admitted = true;
    });
    AwaitWaiting(gate, 1, admitted);
    EXPECT_EQ(admitted.load(), !c.waits) << c.held << " + " << c.asked;
    held.reset();
    asker.join();
    EXPECT_TRUE(admitted.load());
    // Work that fitted ran beside the held work; work that waited ran alone.
    EXPECT_EQ(shared.load(), !c.waits) << c.held << " + " << c.asked;
  }
}

// The last work to leave runs the idle function, before anything else is
// admitted, and what it answers is the capacity from then on: work that
// fitted beside other work before waits now.
TEST(DecodeGate, LastToLeaveSetsTheCapacity) {
  int idles = 0;
  CDecodeGate gate(kCapacity, [&idles] {
    ++idles;
    return kCapacity / 2;
  });
  {
    const CDecodeGate::CPass first = gate.Enter(10);
    { const CDecodeGate::CPass second = gate.Enter(10); }
    EXPECT_EQ(idles, 0);
    EXPECT_EQ(gate.Capacity(), kCapacity);
  }
  EXPECT_EQ(idles, 1);
  EXPECT_EQ(gate.Capacity(), kCapacity / 2);
  std::optional<CDecodeGate::CPass> held(gate.Enter(30));
  std::atomic<bool> admitted{false};
  std::thread asker([&] {
    const CDecodeGate::CPass pass = gate.Enter(30);  // 60 of 50
    admitted = true;
  });
  AwaitWaiting(gate, 1, admitted);
  EXPECT_FALSE(admitted.load());
  held.reset();
  asker.join();
  EXPECT_TRUE(admitted.load());
  EXPECT_EQ(idles, 3);
}

// Work that would fit beside what is in flight still waits for the work
// that arrived before it, so a large picture is not passed over forever.
TEST(DecodeGate, ArrivalsAreAdmittedInTurn) {
  CDecodeGate gate(kCapacity);
  std::optional<CDecodeGate::CPass> held(gate.Enter(60));
  std::atomic<bool> largeIn{false}, smallIn{false}, finish{false};
  std::atomic<uint32_t> runningBesideSmall{0};
  std::thread large([&] {
    const CDecodeGate::CPass pass = gate.Enter(60);
    largeIn = true;
    while (!finish.load()) std::this_thread::yield();
  });
  AwaitWaiting(gate, 1, largeIn);
  std::thread small([&] {
    const CDecodeGate::CPass pass = gate.Enter(10);
    runningBesideSmall = gate.Running();
    smallIn = true;
  });
  AwaitWaiting(gate, 2, smallIn);
  EXPECT_FALSE(largeIn.load());
  EXPECT_FALSE(smallIn.load());
  held.reset();
  // The large one goes first and stays; the small one then fits beside it.
  while (!smallIn.load()) std::this_thread::yield();
  EXPECT_EQ(runningBesideSmall.load(), 2u);
  finish = true;
  large.join();
  small.join();
}

// Run's attempts, failing for want of memory the first `failures` times,
// with other work in flight at the first attempt or not.
TEST(DecodeGate, WorkThatFailedBesideOtherWorkRunsOnceMoreAlone) {
  struct Case {
    const char* name;
    bool besideOther;
    int failures;
    bool result;
    std::vector<uint32_t> runningAtAttempts;
  } cases[] = {
      {"succeeds alone", false, 0, true, {1}},
      {"fails alone: never run again", false, 1, false, {1}},
      {"succeeds beside other work", true, 0, true, {2}},
      {"fails beside, succeeds alone", true, 1, true, {2, 1}},
      {"fails beside and alone", true, 2, false, {2, 1}},
  };
  for (const Case& c : cases) {
    CDecodeGate gate(kCapacity);
    std::optional<CDecodeGate::CPass> held;
    if (c.besideOther) held.emplace(gate.Enter(30));
    std::vector<uint32_t> running;
    std::atomic<bool> done{false};
    bool result = false;
    std::thread runner([&] {
      result = gate.Run(30, [&] {
        running.push_back(gate.Running());
        return static_cast<int>(running.size()) > c.failures;
      });
      done = true;
    });
    AwaitWaiting(gate, 1, done);
    held.reset();
    runner.join();
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(running, c.runningAtAttempts) << c.name;
    EXPECT_EQ(gate.Running(), 0u) << c.name;
  }
}

// Work arriving while a retry waits to run alone waits behind it, though
// it would fit: the retry is not starved.
TEST(DecodeGate, RetryAloneIsNotPassedByNewcomers) {
  CDecodeGate gate(kCapacity);
  std::optional<CDecodeGate::CPass> held(gate.Enter(30));
  std::atomic<bool> retriedDone{false}, newcomerIn{false};
  std::vector<bool> newcomerInAtAttempts;
  std::thread retried([&] {
    gate.Run(30, [&] {
      newcomerInAtAttempts.push_back(newcomerIn.load());
      return newcomerInAtAttempts.size() == 2;
    });
    retriedDone = true;
  });
  AwaitWaiting(gate, 1, retriedDone);
  std::thread newcomer([&] {
    const CDecodeGate::CPass pass = gate.Enter(10);
    newcomerIn = true;
  });
  AwaitWaiting(gate, 2, newcomerIn);
  EXPECT_FALSE(newcomerIn.load());
  held.reset();
  retried.join();
  newcomer.join();
  EXPECT_EQ(newcomerInAtAttempts, (std::vector<bool>{false, false}));
  EXPECT_TRUE(newcomerIn.load());
}

// The image library's memory limit lowered below what a picture needs:
// the decode fails for want of memory with nothing else in flight, which is
// the picture needing more memory than there is, not a damaged picture.
class LoweredLibraryMemory {
public:
  explicit LoweredLibraryMemory(uint64_t bytes) {
    LibraryMemoryGate();  // its capacity read at the limit in force
    m_saved = MagickCore::GetMagickResourceLimit(MagickCore::MemoryResource);
    MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, bytes);
  }
  ~LoweredLibraryMemory() { MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, m_saved); }

private:
  MagickCore::MagickSizeType m_saved;
};

TEST(LibraryMemory, PictureNeedingMoreThanTheLibraryHasAnswersNoMemory) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t codec;
    int32_t status;
  } cases[] = {
      // 8 MiB of library pixels against 4 MiB.
      {"1024 x 1024", FlatJpeg(1024, 1024), kCodecNoMemory, kImagingNoMemory},
      {"256 x 256", FlatJpeg(256, 256), kCodecOk, 0},
      {"damaged", {0xFF, 0xD8, 0xFF, 0xC0, 0x00}, kCodecDecodeFailed, kPictureNotDecoded},
  };
  const LoweredLibraryMemory lowered(4u << 20);
  for (const Case& c : cases) {
    const uint32_t size = static_cast<uint32_t>(c.bytes.size());
    cvipl::CRgbaImage image;
    EXPECT_EQ(DecodeImage32ByType(image, c.bytes.data(), size, ICT_AUTO), c.codec) << c.name;
    const CMemoryBlockRef block(c.bytes.data(), size);
    EXPECT_EQ(cvipl::LoadImageFromBlock(image, block), c.status) << c.name;
    CPlanarImage planar;
    EXPECT_EQ(planar.Decode(&block, 0, 0, false), c.status) << c.name;
    EXPECT_EQ(planar.Decode(&block, 64, 64, false), c.status) << c.name;
    CMemoryStream stream(c.bytes);
    EXPECT_EQ(cvipl::LoadImageFromStream(image, stream, size), c.status) << c.name;
  }
}

// A gray JPEG: its reader lays the picture out in colour (8 bytes a pixel
// in the library), then again with a colour table (10), the first still
// held.
// The bytes of a gray picture of one shade written in `format`, `depth`
// bits a sample.
std::vector<uint8_t> GrayPicture(const char* format, uint32_t side, const char* shade, uint32_t depth) {
  InitImageLibrary();
  Magick::Image image(Magick::Geometry(side, side), Magick::Color(shade));
  image.type(Magick::GrayscaleType);
  image.depth(depth);
  image.compressType(MagickCore::RLECompression);  // what PSD takes; JPEG ignores it
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  const auto* bytes = static_cast<const uint8_t*>(blob.data());
  return std::vector<uint8_t>(bytes, bytes + blob.length());
}

std::vector<uint8_t> GrayJpeg(uint32_t side) { return GrayPicture("JPEG", side, "gray50", 8); }

// A 16-bit gray PSD: its reader lays the picture out in colour, then again
// with a colour table of 65536 entries, the first layout still held.
// Without image resources: when its read fails for memory while merging
// layers, the reader loses the block it read them into (a few KB of the
// library's own, which only ever counts as the heap's).
std::vector<uint8_t> GrayPsd16(uint32_t side) {
  std::vector<uint8_t> psd = GrayPicture("PSD", side, "black", 16);
  auto be32 = [&psd](size_t at) {
    return (uint32_t{psd[at]} << 24) | (uint32_t{psd[at + 1]} << 16) | (uint32_t{psd[at + 2]} << 8) | psd[at + 3];
  };
  const size_t resources = 26 + 4 + be32(26);
  const uint32_t length = be32(resources);
  psd.erase(psd.begin() + static_cast<ptrdiff_t>(resources + 4),
            psd.begin() + static_cast<ptrdiff_t>(resources + 4 + length));
  std::fill(psd.begin() + static_cast<ptrdiff_t>(resources), psd.begin() + static_cast<ptrdiff_t>(resources + 4), 0);
  return psd;
}

uint64_t LibraryMemoryInUse() { return MagickCore::GetMagickResource(MagickCore::MemoryResource); }

int32_t Load(const std::vector<uint8_t>& bytes) {
  const CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  cvipl::CRgbaImage image;
  return cvipl::LoadImageFromBlock(image, block);
}

// A read that fails for memory in the middle of laying its picture out
// again can make the library lose the first layout (neither freed nor
// taken off its count); the engine gives it back, so each picture has what
// it had before the failure.
TEST(LibraryMemory, ReadFailingForMemoryLeavesTheLibraryAsItFoundIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t limit;
  } cases[] = {
      {"gray JPEG", GrayJpeg(1024), 12u << 20},  // 8 MiB, then 10 MiB beside it
      // Fails past both layouts (8 MiB, then 10 MiB beside it), where the
      // library lost the first one's count for good.
      {"16-bit gray PSD", GrayPsd16(1024), 19u << 20},
  };
  const std::vector<uint8_t> colour = FlatJpeg(1024, 1024);  // 8 MiB
  for (const Case& c : cases) {
    const uint64_t before = LibraryMemoryInUse();
    const LoweredLibraryMemory lowered(before + c.limit);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Load(c.bytes), kImagingNoMemory) << c.name << round;
      EXPECT_EQ(LibraryMemoryInUse(), before) << c.name << round;
      EXPECT_EQ(Load(colour), 0) << c.name << round;
      EXPECT_EQ(LibraryMemoryInUse(), before) << c.name << round;
    }
  }
}

// A layout the library cannot allocate (the host's address space short)
// fails the read for memory, and what the read held goes back: its blocks,
// and the count some releases of the library (Debian 12's point release)
// keep for the layout though nothing was allocated.
TEST(LibraryMemory, LayoutThatCannotBeAllocatedFailsTheReadAndCostsNothing) {
  const std::vector<uint8_t> gray = GrayJpeg(1024);
  const uint64_t before = LibraryMemoryInUse();
  FailLibraryBlocksFrom(9u << 20);  // the colour layout is allocated, the second not
  const int32_t failed = Load(gray);
  FailLibraryBlocksFrom(0);
  EXPECT_EQ(failed, kImagingNoMemory);
  EXPECT_EQ(LibraryMemoryInUse(), before);
  EXPECT_EQ(Load(gray), 0);
}

// The gate offers what the library has free, less what others hold of it.
TEST(LibraryMemory, GateOffersWhatTheLibraryHasFree) {
  const std::vector<uint8_t> small = FlatJpeg(64, 64);
  EXPECT_EQ(Load(small), 0);
  // Read once the library has started.
  const uint64_t limit = MagickCore::GetMagickResourceLimit(MagickCore::MemoryResource);
  const uint64_t free = LibraryMemoryGate().Capacity();
  EXPECT_EQ(free, limit - LibraryMemoryInUse());
  {
    Magick::Image held;
    ASSERT_EQ(CreateBlankImage(held, 1024, 1024), kCodecOk);  // 8 MiB, outside the gate
    EXPECT_EQ(Load(small), 0);
    EXPECT_EQ(LibraryMemoryGate().Capacity(), free - (8u << 20));
  }
  EXPECT_EQ(Load(small), 0);
  EXPECT_EQ(LibraryMemoryGate().Capacity(), free);
}

}  // namespace
