// Pictures decoded on several threads at once, as hosts load them: every
// answer must be the one the picture gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/planar_image.h"
#include "imaging/sample_pictures.h"
#include "support/flat_jpeg.h"
#include "support/test_labels.h"

namespace {

VOX_TEST_LABEL(PictureThreads, threads);

struct Answer {
  int32_t status = 1;
  std::vector<uint8_t> pixels;
  bool operator==(const Answer&) const = default;
};

Answer Decode(const std::vector<uint8_t>& bytes) {
  CPlanarImage image;
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Answer answer;
  answer.status = image.Decode(&block, 0, 0, false);
  if (answer.status == 0) answer.pixels.assign(image.Pixels(), image.Pixels() + image.PlaneSize());
  return answer;
}

// `threads` threads released together, thread t decoding `rounds` pictures
// in turn from picture t on; then each picture alone. The answers alone are
// returned.
std::vector<Answer> ExpectAnswersAsAlone(const std::vector<std::vector<uint8_t>>& pictures, size_t threads,
                                         size_t rounds) {
  std::vector<std::vector<std::optional<Answer>>> together(threads,
                                                           std::vector<std::optional<Answer>>(pictures.size()));
  std::atomic<size_t> waiting{threads};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      --waiting;
      while (waiting.load() != 0) std::this_thread::yield();
      for (size_t i = 0; i < rounds; ++i) {
        const size_t p = (t + i) % pictures.size();
        together[t][p] = Decode(pictures[p]);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  std::vector<Answer> alone;
  for (size_t p = 0; p < pictures.size(); ++p) {
    alone.push_back(Decode(pictures[p]));
    for (size_t t = 0; t < threads; ++t) {
      if (!together[t][p].has_value()) continue;
      EXPECT_EQ(together[t][p]->status, alone[p].status) << "picture " << p << ", thread " << t;
      EXPECT_TRUE(together[t][p]->pixels == alone[p].pixels) << "picture " << p << ", thread " << t;
    }
  }
  return alone;
}

// A photograph-like picture (gradients and a little noise) written by the
// engine's own encoder as the codec type.
std::vector<uint8_t> GradientPicture(uint32_t side, uint32_t type) {
  cvipl::CRgbImage picture;
  picture.ResetCreate(static_cast<int32_t>(side), static_cast<int32_t>(side));
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < side; ++y) {
    uint8_t* row = picture.Rows()[y];
    for (uint32_t x = 0; x < side; ++x) {
      noise = noise * 1103515245u + 12345u;
      const uint32_t jitter = (noise >> 16) & 7;
      row[3 * x] = static_cast<uint8_t>(x * 248 / side + jitter);
      row[3 * x + 1] = static_cast<uint8_t>(y * 248 / side + jitter);
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 124 / side + jitter);
    }
  }
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(EncodeImage24WithQuality(picture, &bytes, &size, 90, type), kCodecOk);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

// Run as its own process (as CTest runs each case), the threads are the
// first to use the image library: its start-up must be theirs to share.
TEST(PictureThreads, FirstUseOnEightThreadsAtOnce) {
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(kPictures / "seeds")) {
    pictures.push_back(ReadFile(entry.path()));
  }
  pictures.push_back(FlatJpeg(1024, 768));
  ExpectAnswersAsAlone(pictures, 8, pictures.size());
}

// Eight decodes, each picture's pixels taking 32 MiB of the image library's
// memory (8 bytes a pixel at 2048 x 2048): all at once they reach the
// library's limit under Debian's policy (256 MiB), which it refuses.
TEST(PictureThreads, LargePicturesAtOnceAnswerAsAlone) {
  const std::vector<std::vector<uint8_t>> pictures = {GradientPicture(2048, ICT_JPEG), GradientPicture(2048, ICT_TIFF),
                                                      FlatJpeg(2048, 2048), ProgressiveFlatJpeg(2048, 2048, 2)};
  for (const Answer& alone : ExpectAnswersAsAlone(pictures, 8, 1)) EXPECT_EQ(alone.status, 0);
}

}  // namespace
