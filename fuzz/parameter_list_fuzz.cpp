// Fuzzes koSetParameters and koGetParameters on lists built from the input:
// any count, known and unknown keys, numbers, nested lists (also with a null
// entry pointer) and null pointers. Keys whose value must be a live object
// (handles, callbacks, host memory) get null or a real one: anything else
// would be the host breaking the interface, not the engine failing. Texts
// (keys 3 and 39) are short or about as long as the longest taken; a round
// may be set 300 times over (queueing past the animation queue's bound).
// Last, camera bytes of any count go to koProcessVideoData, whose answer
// must agree with what it says it took.
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "voxavatar.h"

namespace {

using Input = FuzzInput;

void AudioCallback(const void*, uint32_t, void*) {}
void FrameCallback(const void*, uint32_t, void*) {}

struct Handles {
  koHandle image = nullptr;
  koHandle avatar = nullptr;
  std::vector<uint8_t> hostBuffer = std::vector<uint8_t>(1 << 20);
};

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Handles& Shared() {
  static Handles* handles = [] {
    auto* h = new Handles;
    koSetLoggerFunction(nullptr, nullptr, 100);
    koInitLibrary();
    const std::vector<uint8_t> png = ReadFile(VOX_SOURCE_DIR "/tests/imaging/pictures/seeds/seed.png");
    koCreateImageCtx(png.data(), static_cast<uint32_t>(png.size()), &h->image);
    const std::vector<uint8_t> avatar = ReadFile(VOX_SOURCE_DIR "/assets/sample.avatar");
    if (!avatar.empty()) koCreateAvatarCtx(avatar.data(), static_cast<uint32_t>(avatar.size()), &h->avatar);
    return h;
  }();
  return *handles;
}

class CListBuilder {
public:
  explicit CListBuilder(Input& in) : m_in(in) {}

  koParameters* List(int depth, bool reading) {
    const uint32_t shape = m_in.Byte();
    if (shape % 16 == 0) return nullptr;
    koParameters& record = m_records.emplace_back();
    record.count = m_in.Byte() % 12;
    if (shape % 16 == 1) {
      record.list = nullptr;  // a count with no entries behind it
      return &record;
    }
    std::vector<koParameter>& entries = m_entries.emplace_back(record.count);
    for (koParameter& entry : entries) {
      const uint32_t choice = m_in.Byte();
      entry.key = choice < 224 ? choice % 56 : m_in.U32();
      entry.value = Value(entry.key, depth, reading);
      entry.result = static_cast<int32_t>(m_in.U32());
    }
    record.list = entries.data();
    return &record;
  }

private:
  uintptr_t Value(uint32_t key, int depth, bool reading) {
    const bool null = m_in.Byte() % 4 == 0;
    const bool outer = depth == 0;
    if (outer && (key == 8 || key == 24)) {
      // Reading and writing both walk the nested list.
      return reinterpret_cast<uintptr_t>(null ? nullptr : List(depth + 1, reading));
    }
    if (!outer || reading) return m_in.Word();  // numbers; read-only results land in value
    switch (key) {
      case 0: {
        std::string& colour = m_texts.emplace_back(3, '\0');
        for (char& c : colour) c = static_cast<char>(m_in.Byte());
        return null ? 0 : reinterpret_cast<uintptr_t>(colour.data());
      }
      case 1: return null ? 0 : reinterpret_cast<uintptr_t>(Shared().image);
      case 2: return null ? 0 : reinterpret_cast<uintptr_t>(Shared().avatar);
      case 3:
      case 39: {
        if (null) return 0;
        std::string& text = m_texts.emplace_back();
        const uint32_t choice = m_in.Byte();
        // 4088 to 4103 bytes: both sides of the longest text taken.
        const uint32_t length = choice >= 240 ? 4088 + (choice - 240) : choice % 24;
        for (uint32_t n = length; n > 0; --n) text.push_back(static_cast<char>(m_in.Byte() | 1));
        return reinterpret_cast<uintptr_t>(text.c_str());
      }
      case 20:
      case 22: return null ? 0 : reinterpret_cast<uintptr_t>(&AudioCallback);
      case 41:
      case 43: return null ? 0 : reinterpret_cast<uintptr_t>(&FrameCallback);
      case 45: return null ? 0 : reinterpret_cast<uintptr_t>(Shared().hostBuffer.data());
      default: return m_in.Word();
    }
  }

  Input& m_in;
  std::deque<koParameters> m_records;
  std::deque<std::vector<koParameter>> m_entries;
  std::deque<std::string> m_texts;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared();
  Input in{data, size};
  koHandle ctx = nullptr;
  if (koCreateCtx(&ctx) != KO_OK) return 0;
  for (int round = 0; round < 4 && in.size > 0; ++round) {
    const uint32_t op = in.Byte();
    const bool reading = (op & 1) != 0;
    CListBuilder builder(in);
    koParameters* list = builder.List(0, reading);
    koHandle target = (op & 6) == 6 ? nullptr : ctx;
    if (reading) koGetParameters(target, list);
    else
      for (int repeat = (op & 0x80) ? 300 : 1; repeat > 0; --repeat) koSetParameters(target, list);
  }
  // Camera bytes of any count up to 1 MiB: taken whole (0) or not at all.
  static const std::vector<uint8_t> camera(1 << 20, 0x80);
  const uint32_t cameraBytes = in.U32() % static_cast<uint32_t>(camera.size() + 1);
  uint32_t consumed = 0xFFFFFFFFu;
  const int32_t answer = koProcessVideoData(ctx, camera.data(), cameraBytes, &consumed);
  if (consumed != (answer == KO_OK ? cameraBytes : 0u)) __builtin_trap();
  // Read every key back, nested lists included.
  std::vector<koParameter> subs(6);
  for (uint32_t i = 0; i < subs.size(); ++i) subs[i] = koParameter{i, 0, 0};
  koParameters nested{static_cast<uint32_t>(subs.size()), subs.data()};
  std::vector<koParameter> all;
  for (uint32_t key = 0; key < 56; ++key) {
    all.push_back(koParameter{key, key == 8 || key == 24 ? reinterpret_cast<uintptr_t>(&nested) : 0, 0});
  }
  koParameters everything{static_cast<uint32_t>(all.size()), all.data()};
  koGetParameters(ctx, &everything);
  koDestroyCtx(ctx);
  return 0;
}
