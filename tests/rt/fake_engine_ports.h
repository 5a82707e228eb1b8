// Recording stand-ins for the stages a context drives. Every call appends its
// name to one shared journal, so tests can check the apply order; each
// answer can be set per test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/engine_ports.h"

struct FakeJournal {
  std::vector<std::string> calls;
  bool Called(const std::string& name) const {
    for (const auto& c : calls)
      if (c == name) return true;
    return false;
  }
  // Counts exact matches only, so a test can check that a stage ran once, for example
  // Count("Init") == 1 after one setup.
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& c : calls) n += c == name ? 1 : 0;
    return n;
  }
};

class CFakeRenderer : public CRendererPort {
public:
  explicit CFakeRenderer(FakeJournal& journal) : m_journal(journal) {}
  // Destructors record too, so a test can see when the context releases each stage and in which
  // order.
  ~CFakeRenderer() override { m_journal.calls.push_back("~Renderer"); }
  uint32_t ImageType() const override { return type; }
  // The requested type is stored only when initResult is not negative, so a failing Init leaves
  // ImageType at its previous value, which starts at 3.
  int32_t Init(uint32_t imageType, uint32_t, uint32_t, uint32_t) override {
    m_journal.calls.push_back("Init");
    if (initResult >= 0) type = imageType;
    return initResult;
  }
  int32_t SetQuality(uint32_t) override { return Note("SetQuality", 0); }
  int32_t Resize(uint32_t, uint32_t) override { return Note("Resize", 0); }
  // The size bytes from blob are copied before the answer is given, so blob must hold size bytes
  // even when loadResult reports a failure.
  int32_t LoadAvatar(const uint8_t* blob, uint32_t size) override {
    avatarBytes.assign(blob, blob + size);
    return Note("LoadAvatar", loadResult);
  }
  int32_t SetBackgroundImage(const uint8_t*, uint32_t) override { return Note("SetBackgroundImage", 0); }
  int32_t SetBackgroundColor(uint32_t c) override {
    color = c;
    return Note("SetBackgroundColor", backgroundResult);
  }
  void BeginRealTime(float, LipSyncMode) override { Note("BeginRealTime", 0); }

  // type is what ImageType reports until an Init succeeds. The ...Result fields are the answers a
  // test sets before it drives the context.
  uint32_t type = 3;
  int32_t initResult = 0;
  int32_t loadResult = 0;
  int32_t backgroundResult = 0;
  uint32_t color = 0;
  std::vector<uint8_t> avatarBytes;

private:
  int32_t Note(const char* name, int32_t r) {
    m_journal.calls.push_back(name);
    return r;
  }
  FakeJournal& m_journal;
};

class CFakeVideoOutput : public CVideoOutputPort {
public:
  explicit CFakeVideoOutput(FakeJournal& journal) : m_journal(journal) {}
  ~CFakeVideoOutput() override { m_journal.calls.push_back("~VideoOutput"); }
  void SetCallbacks(koEncodedFrameCallback, void*, koVideoFrameCallback, void*) override {
    m_journal.calls.push_back("SetCallbacks");
  }
  void SetFlags(uint32_t f) override {
    flags = f;
    m_journal.calls.push_back("SetFlags");
  }
  // Formats 0 to 2 succeed, and any other, negative ones included, gets KO_ERR_NOT_SUPPORTED. The
  // sizes are ignored.
  int32_t InitEncoder(int32_t format, uint32_t, uint32_t) override {
    m_journal.calls.push_back("InitEncoder");
    // As the real stage: only formats 0 to 2 have a converter.
    return format >= 0 && format <= 2 ? 0 : KO_ERR_NOT_SUPPORTED;
  }
  int32_t SetImageFormat(uint32_t, uint32_t) override { return Note("SetImageFormat"); }
  int32_t CheckEncoder() override { return Note("CheckEncoder"); }
  int32_t SetOutputBuffer(uint8_t*) override { return Note("SetOutputBuffer"); }
  void ComposeCameraFrame(const uint8_t*, uint32_t, uint32_t) override { m_journal.calls.push_back("Compose"); }
  // Not journalled; only the flag is kept.
  void EnableCameraPictures(bool enabled) override { cameraPictures = enabled; }

  uint32_t flags = 0;
  bool cameraPictures = false;

private:
  int32_t Note(const char* name) {
    m_journal.calls.push_back(name);
    return 0;
  }
  FakeJournal& m_journal;
};

class CFakeAudio : public CAudioPort {
public:
  explicit CFakeAudio(FakeJournal& journal) : m_journal(journal) {}
  ~CFakeAudio() override { m_journal.calls.push_back("~Audio"); }
  // Input is capped at 8 channels and output is forced to mono, so a 10-channel input becomes 8
  // and a stereo output becomes 1.
  int32_t NormalizeFormat(AudioDirection direction, int32_t, CAudioFormat& format) override {
    m_journal.calls.push_back(direction == AudioDirection::Input ? "NormalizeInput" : "NormalizeOutput");
    if (direction == AudioDirection::Input && format.channels > 8) format.channels = 8;
    if (direction == AudioDirection::Output) format.channels = 1;
    return 0;
  }
  int32_t SetInputFormat(int32_t, CAudioFormat& format) override {
    m_journal.calls.push_back("SetInputFormat");
    // A failing call keeps the previous input, which starts as SpeechAudioFormat(), so InputFormat
    // reports the last format that was accepted.
    if (inputResult >= 0) input = format;
    return inputResult;
  }
  int32_t SetOutputFormat(int32_t, CAudioFormat&) override {
    m_journal.calls.push_back("SetOutputFormat");
    return outputResult;
  }
  CAudioFormat InputFormat() const override { return input; }

  CAudioFormat input = SpeechAudioFormat();
  int32_t inputResult = 0;
  int32_t outputResult = 0;

private:
  FakeJournal& m_journal;
};

class CFakeTracker : public CFaceTrackerPort {
public:
  explicit CFakeTracker(FakeJournal& journal) : m_journal(journal) {}
  ~CFakeTracker() override { m_journal.calls.push_back("~Tracker"); }
  int32_t Start(uint32_t, uint32_t, uint32_t, float, uint32_t, uint32_t) override {
    m_journal.calls.push_back("Start");
    // running follows startResult, so HasThread reports a thread only after a Start that did not
    // fail.
    running = startResult >= 0;
    return startResult;
  }
  bool HasThread() const override { return running; }
  // Reads *count bytes and leaves *count unchanged; count is dereferenced, so it must not be null.
  int32_t PushFrame(const uint8_t* bytes, uint32_t* count) override {
    pushed.assign(bytes, bytes + *count);
    m_journal.calls.push_back("PushFrame");
    return 0;
  }
  void SetCameraSink(CCameraPictureSink* s) override { sink = s; }

  bool running = false;
  int32_t startResult = 0;
  std::vector<uint8_t> pushed;
  CCameraPictureSink* sink = nullptr;

private:
  FakeJournal& m_journal;
};

// One set of stand-ins, with handles kept for the test after the context
// took ownership.
struct FakePorts {
  FakeJournal journal;
  CFakeRenderer* renderer = nullptr;
  CFakeVideoOutput* video = nullptr;
  CFakeAudio* audio = nullptr;
  CFakeTracker* tracker = nullptr;

  // Recording stages, or stand-ins derived from them.
  template <class TRenderer = CFakeRenderer, class TVideo = CFakeVideoOutput, class TAudio = CFakeAudio,
            class TTracker = CFakeTracker>
  CEnginePorts Make() {
    CEnginePorts ports;
    auto r = std::make_unique<TRenderer>(journal);
    auto v = std::make_unique<TVideo>(journal);
    auto a = std::make_unique<TAudio>(journal);
    auto t = std::make_unique<TTracker>(journal);
    renderer = r.get();
    video = v.get();
    audio = a.get();
    tracker = t.get();
    ports.renderer = std::move(r);
    ports.videoOutput = std::move(v);
    ports.audio = std::move(a);
    ports.tracker = std::move(t);
    return ports;
  }
};
