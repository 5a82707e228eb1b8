// Mistaken handles, as a host makes them: the bytes a handle was made from,
// a handle of another kind, one destroyed already, any other pointer. Each
// call and key that takes a handle answers its documented code for them
// without reading through the pointer (a read would crash these tests, or
// trip the sanitizers), and the context goes on as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "imaging/bitmap_writer.h"
#include "support/log_capture.h"
#include "support/session_support.h"
#include "support/test_labels.h"
#include "voxavatar.h"

using namespace session_support;

namespace {

std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
  return text;
}

// A 2 x 3 picture.
std::vector<uint8_t> TinyPicture() {
  std::vector<uint8_t> bgr;
  for (uint8_t v = 1; v <= 18; ++v) bgr.push_back(v);
  return MakeBitmap(2, 3, bgr);
}

// A context ready for sessions, and one of each handle kind, live or
// destroyed, plus pointers that never were handles.
class HandleCheck : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(host.Configure(SessionSettings{}), 0);
    package = TestAvatar();
    ASSERT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &avatar), 0);
    picture = TinyPicture();
    ASSERT_EQ(koCreateImageCtx(picture.data(), static_cast<uint32_t>(picture.size()), &image), 0);
    ASSERT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &deadAvatar), 0);
    ASSERT_EQ(koDestroyAvatarCtx(deadAvatar), 0);
    ASSERT_EQ(koCreateImageCtx(picture.data(), static_cast<uint32_t>(picture.size()), &deadImage), 0);
    ASSERT_EQ(koDestroyImageCtx(deadImage), 0);
    ASSERT_EQ(koCreateCtx(&deadCtx), 0);
    ASSERT_EQ(koDestroyCtx(deadCtx), 0);
  }
  void TearDown() override {
    EXPECT_EQ(koDestroyAvatarCtx(avatar), 0);
    EXPECT_EQ(koDestroyImageCtx(image), 0);
  }

  // What is no live context: the kinds of mistake, each named.
  std::vector<std::pair<const char*, koHandle>> NoContexts() {
    return {{"package bytes", package.data()}, {"a stack word", &word},          {"destroyed context", deadCtx},
            {"avatar handle", avatar},         {"image handle", image},           {"odd address", kOdd},
            {"destroyed avatar", deadAvatar},  {"destroyed image", deadImage}};
  }

  int32_t SetOne(uint32_t key, const void* value) {
    entry = Param(key, reinterpret_cast<uintptr_t>(value));
    entry.result = 12345;
    koParameters list{1, &entry};
    EXPECT_EQ(koSetParameters(host.ctx, &list), 0);
    return entry.result;
  }

  CSessionHost host;
  std::vector<uint8_t> package, picture;
  koHandle avatar = nullptr, image = nullptr;
  koHandle deadAvatar = nullptr, deadImage = nullptr, deadCtx = nullptr;
  uint64_t word = 0x0123456789ABCDEFu;
  koParameter entry{};
  // Not even aligned: any read through it as an object would fault.
  koHandle const kOdd = reinterpret_cast<koHandle>(uintptr_t{0xDEADBEEF1});
};

TEST_F(HandleCheck, ContextCallsAnswerMissingContextForAnythingButALiveContext) {
  for (const auto& [what, ctx] : NoContexts()) {
    SCOPED_TRACE(what);
    LogCapture capture(0);
    koParameter p = Param(25, 0);
    koParameters list{1, &p};
    koImage preview{};
    uint8_t bytes[128] = {};
    uint32_t consumed = 7;
    EXPECT_EQ(koSetParameters(ctx, &list), KO_ERR_MISSING);
    EXPECT_EQ(koGetParameters(ctx, &list), KO_ERR_MISSING);
    EXPECT_EQ(koProcessAudioData(ctx, bytes, sizeof bytes, &consumed), KO_ERR_MISSING);
    EXPECT_EQ(koProcessVideoData(ctx, bytes, sizeof bytes, &consumed), KO_ERR_MISSING);
    EXPECT_EQ(koGetPreviewImage(ctx, &preview), KO_ERR_MISSING);
    EXPECT_EQ(preview.data, nullptr);
    EXPECT_EQ(p.result, 0);  // nothing was written into the list either
    EXPECT_TRUE(capture.HasAt(0, "result [-10302] [" + PointerText(ctx) + "]\n"));
  }
  // The live context is untouched by all of this.
  EXPECT_GE(host.Feed(SpeechAudio(300), 1600), 0);
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(HandleCheck, DestroyFunctionsTakeOnlyLiveHandlesOfTheirKind) {
  struct Case {
    const char* what;
    int32_t (*destroy)(koHandle);
    const char* name;
    koHandle wrong[3];
  } cases[] = {
      {"context", &koDestroyCtx, "koDestroyCtx", {deadCtx, avatar, package.data()}},
      {"avatar", &koDestroyAvatarCtx, "koDestroyAvatarCtx", {deadAvatar, image, host.ctx}},
      {"image", &koDestroyImageCtx, "koDestroyImageCtx", {deadImage, avatar, kOdd}},
  };
  for (const Case& c : cases) {
    for (koHandle wrong : c.wrong) {
      SCOPED_TRACE(std::string(c.what) + " " + PointerText(wrong));
      LogCapture capture(0);
      EXPECT_EQ(c.destroy(wrong), KO_ERR_MISSING);
      EXPECT_TRUE(capture.HasAt(1, std::string("[") + c.name + "] for [" + PointerText(wrong) +
                                       "] refused: no such handle\n"));
      EXPECT_FALSE(capture.HasAt(0, std::string("[") + c.name + "] for [" + PointerText(wrong) + "] done\n"));
    }
    EXPECT_EQ(c.destroy(nullptr), 0);  // null still does nothing, as ever
  }
  // The handles handed to the wrong destroy function still work.
  EXPECT_EQ(SetOne(KO_KEY_AVATAR, avatar), 0);
  EXPECT_EQ(SetOne(KO_KEY_BACKGROUND_IMAGE, image), 0);
  EXPECT_GE(host.Feed(SpeechAudio(200), 1600), 0);
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(HandleCheck, EachHandleIsDestroyedOnceThenRefused) {
  koHandle ctx = nullptr, a = nullptr, i = nullptr;
  ASSERT_EQ(koCreateCtx(&ctx), 0);
  ASSERT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &a), 0);
  ASSERT_EQ(koCreateImageCtx(picture.data(), static_cast<uint32_t>(picture.size()), &i), 0);
  EXPECT_EQ(koDestroyCtx(ctx), 0);
  EXPECT_EQ(koDestroyCtx(ctx), KO_ERR_MISSING);
  EXPECT_EQ(koDestroyAvatarCtx(a), 0);
  EXPECT_EQ(koDestroyAvatarCtx(a), KO_ERR_MISSING);
  EXPECT_EQ(koDestroyImageCtx(i), 0);
  EXPECT_EQ(koDestroyImageCtx(i), KO_ERR_MISSING);
}

TEST_F(HandleCheck, KeysOneAndTwoTakeOnlyLiveHandlesOfTheirKind) {
  // Each refusal fails as a load does (see the next test); a good handle
  // afterwards brings the context back.
  const struct {
    const char* what;
    const void* value;
  } notAvatars[] = {{"package bytes", package.data()}, {"destroyed avatar", deadAvatar}, {"image handle", image},
                    {"context", host.ctx},             {"stack word", &word},           {"odd address", kOdd}};
  for (const auto& c : notAvatars) {
    SCOPED_TRACE(c.what);
    LogCapture capture(0);
    EXPECT_EQ(SetOne(KO_KEY_AVATAR, c.value), KO_ERR_AVATAR_BLOB);
    EXPECT_TRUE(capture.HasAt(1, "param key [02]: [" + PointerText(c.value) + "] is no live avatar handle\n"));
    EXPECT_FALSE(capture.HasAt(0, "parameters applied\n"));  // not initialised, as after a failed load
  }
  const struct {
    const char* what;
    const void* value;
  } notImages[] = {{"picture bytes", picture.data()}, {"destroyed image", deadImage}, {"avatar handle", avatar},
                   {"context", host.ctx},             {"odd address", kOdd}};
  for (const auto& c : notImages) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetOne(KO_KEY_BACKGROUND_IMAGE, c.value), KO_ERR_INVALID_VALUE);
  }
  EXPECT_EQ(SetOne(KO_KEY_AVATAR, nullptr), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(SetOne(KO_KEY_BACKGROUND_IMAGE, nullptr), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(SetOne(KO_KEY_AVATAR, avatar), 0);
  EXPECT_EQ(SetOne(KO_KEY_BACKGROUND_IMAGE, image), 0);
  EXPECT_GE(host.Feed(SpeechAudio(300), 1600), 0);
  EXPECT_GT(host.counter.frames, 0u);
  EXPECT_EQ(host.Close(), 0);
}

// The scene word of the level-1 line that tells why the context is not
// initialised, with the input-audio and camera words (empty when no line).
std::string SceneFlagsOf(LogCapture& capture) {
  for (const LogLine& line : capture.Lines()) {
    const std::string message = LogMessage(line.text);
    if (line.level == 1 && message.rfind("flags:", 0) == 0) return message.substr(0, 36);
  }
  return "";
}

// A pointer that is no live handle of the key's kind fails as an avatar or
// picture that does not load: the key's documented code, the load's error
// line, the scene step left pending and the context not initialised, until
// a good handle comes. The avatar's step stays pending whatever later calls
// carry; the background's is tried again at the next call with the colour,
// as after any picture that does not load.
TEST_F(HandleCheck, AMistakenDataHandleLeavesTheContextAsAFailedLoad) {
  const struct {
    const char* what;
    uint32_t key;
    const void* value;
  } cases[] = {{"avatar key, image handle", KO_KEY_AVATAR, image},
               {"avatar key, context", KO_KEY_AVATAR, host.ctx},
               {"avatar key, destroyed avatar", KO_KEY_AVATAR, deadAvatar},
               {"avatar key, package bytes", KO_KEY_AVATAR, package.data()},
               {"avatar key, odd address", KO_KEY_AVATAR, kOdd},
               {"picture key, avatar handle", KO_KEY_BACKGROUND_IMAGE, avatar},
               {"picture key, destroyed image", KO_KEY_BACKGROUND_IMAGE, deadImage},
               {"picture key, picture bytes", KO_KEY_BACKGROUND_IMAGE, picture.data()},
               {"picture key, odd address", KO_KEY_BACKGROUND_IMAGE, kOdd}};
  const std::vector<uint8_t> audio = SpeechAudio(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool avatarKey = c.key == KO_KEY_AVATAR;
    LogCapture capture(0);
    EXPECT_EQ(SetOne(c.key, c.value), avatarKey ? KO_ERR_AVATAR_BLOB : KO_ERR_INVALID_VALUE);
    EXPECT_TRUE(capture.HasAt(1, avatarKey ? "3d model loading error\n" : "background loading error\n"));
    EXPECT_EQ(SceneFlagsOf(capture), avatarKey ? "flags:[00000002][00000000][00000000]"
                                               : "flags:[00000001][00000000][00000000]");
    EXPECT_FALSE(capture.Has("parameters applied\n"));
    const uint32_t frames = host.counter.frames;
    uint32_t consumed = 7;
    EXPECT_EQ(koProcessAudioData(host.ctx, audio.data(), static_cast<uint32_t>(audio.size()), &consumed),
              KO_ERR_NOT_READY);
    EXPECT_EQ(consumed, 0u);
    EXPECT_TRUE(capture.HasAt(1, "not initialized.\n"));

    // A later call without the key.
    capture.Clear();
    EXPECT_EQ(SetOne(KO_KEY_SPEECH_LEVEL_MODE, reinterpret_cast<const void*>(uintptr_t{1})), 0);
    EXPECT_FALSE(capture.Has("3d model loading error\n"));
    EXPECT_FALSE(capture.Has("background loading error\n"));
    EXPECT_EQ(capture.HasAt(0, "parameters applied\n"), !avatarKey);
    EXPECT_EQ(koProcessAudioData(host.ctx, audio.data(), static_cast<uint32_t>(audio.size()), &consumed) ==
                  KO_ERR_NOT_READY,
              avatarKey);
    if (!avatarKey) {
      EXPECT_EQ(host.Close(), 0);
    }
    EXPECT_EQ(host.counter.frames > frames, !avatarKey);

    // A good handle of the key's kind brings the context back.
    capture.Clear();
    EXPECT_EQ(SetOne(c.key, avatarKey ? avatar : image), 0);
    EXPECT_TRUE(capture.HasAt(0, "parameters applied\n"));
    const uint32_t before = host.counter.frames;
    EXPECT_GE(host.Feed(audio, 1600), 0);
    EXPECT_EQ(host.Close(), 0);
    EXPECT_GT(host.counter.frames, before);
  }
}

TEST_F(HandleCheck, PreviewRowsAreFreedOnlyWhenTheEngineAllocatedThem) {
  koImage preview{};
  ASSERT_EQ(koGetPreviewImage(host.ctx, &preview), 0);
  ASSERT_NE(preview.data, nullptr);
  koImage copy = preview;
  EXPECT_EQ(koFreePreviewImage(&preview), 0);
  EXPECT_EQ(preview.data, nullptr);
  // The same rows again through a copy of the record, and a host's own.
  EXPECT_EQ(koFreePreviewImage(&copy), KO_ERR_INVALID_VALUE);
  EXPECT_NE(copy.data, nullptr);
  std::vector<uint8_t> mine(64);
  koImage hosted{0, 0, 0, 0, mine.data()};
  EXPECT_EQ(koFreePreviewImage(&hosted), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(hosted.data, mine.data());
}

TEST_F(HandleCheck, EngineRowsOfASmallerPreviewAreNotReusedForALargerOne) {
  koImage preview{};
  ASSERT_EQ(koGetPreviewImage(host.ctx, &preview), 0);
  const uint32_t stride = preview.stride;
  // The same size again fits in the same rows.
  ASSERT_EQ(koGetPreviewImage(host.ctx, &preview), 0);
  koParameter sizes[] = {Param(27, 352), Param(28, 288)};
  koParameters list{2, sizes};
  ASSERT_EQ(koSetParameters(host.ctx, &list), 0);
  EXPECT_EQ(koGetPreviewImage(host.ctx, &preview), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(preview.stride, stride);  // the record is left as it was
  EXPECT_EQ(koFreePreviewImage(&preview), 0);
  ASSERT_EQ(koGetPreviewImage(host.ctx, &preview), 0);
  EXPECT_EQ(preview.stride, 352u * 3);
  EXPECT_EQ(koFreePreviewImage(&preview), 0);
}

// A context destroyed by its own frame callback in the middle of a session
// goes when the session call returns; later calls find no context.
TEST_F(HandleCheck, AContextDestroyedFromItsOwnCallbackGoesWhenTheCallEnds) {
  struct Destroyer {
    koHandle ctx = nullptr;
    int32_t result = 1;
    uint32_t frames = 0;
    static void OnFrame(const void*, uint32_t, void* user) {
      auto* self = static_cast<Destroyer*>(user);
      if (++self->frames == 3) self->result = koDestroyCtx(self->ctx);
    }
  } destroyer;
  koHandle ctx = nullptr;
  ASSERT_EQ(koCreateCtx(&ctx), 0);
  destroyer.ctx = ctx;
  koHandle a = nullptr;
  ASSERT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &a), 0);
  std::vector<koParameter> entries = {Param(25, 2), FloatParam(36, 15.0f),
                                      PointerParam(43, reinterpret_cast<void*>(&Destroyer::OnFrame)),
                                      PointerParam(44, &destroyer), PointerParam(2, a)};
  koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
  ASSERT_EQ(koSetParameters(ctx, &list), 0);
  EXPECT_EQ(koDestroyAvatarCtx(a), 0);
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  uint32_t consumed = 0;
  EXPECT_GE(koProcessAudioData(ctx, audio.data(), static_cast<uint32_t>(audio.size()), &consumed), 0);
  EXPECT_EQ(destroyer.result, 0);
  EXPECT_GT(destroyer.frames, 3u);  // the call went on to its end
  EXPECT_EQ(koProcessAudioData(ctx, nullptr, 0, &consumed), KO_ERR_MISSING);
  EXPECT_EQ(koDestroyCtx(ctx), KO_ERR_MISSING);
}

// A data handle destroyed on one thread while another sets it on a context:
// the key either finds it live (and the apply reads it whole) or refuses it.
VOX_TEST_LABEL(HandleCheckThreads, threads);
TEST(HandleCheckThreads, DataHandlesDestroyedWhileAnotherThreadSetsThem) {
  CSessionHost host;
  ASSERT_EQ(host.Configure(SessionSettings{}), 0);
  const std::vector<uint8_t> package = TestAvatar();
  std::atomic<koHandle> shared{nullptr};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> taken{0}, refused{0}, other{0};
  std::thread setter([&] {
    while (!done.load()) {
      koParameter p = Param(KO_KEY_AVATAR, reinterpret_cast<uintptr_t>(shared.load()));
      koParameters list{1, &p};
      if (p.value == 0 || koSetParameters(host.ctx, &list) != 0) continue;
      if (p.result == 0) ++taken;
      else if (p.result == KO_ERR_AVATAR_BLOB) ++refused;
      else ++other;
    }
  });
  for (int round = 0; round < 40; ++round) {
    koHandle a = nullptr;
    ASSERT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &a), 0);
    shared.store(a);
    std::this_thread::yield();
    shared.store(nullptr);
    EXPECT_EQ(koDestroyAvatarCtx(a), 0);
  }
  done.store(true);
  setter.join();
  EXPECT_EQ(other.load(), 0u);
}

}  // namespace
