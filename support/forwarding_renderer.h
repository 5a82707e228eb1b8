// A renderer stage that passes every call to another one: the base of the
// layers that tests and tools put over the library's renderer to look at
// what a session asks of it.
#pragma once

#include <memory>
#include <utility>

#include "common/engine_ports.h"

// Passes each renderer-port call, with its arguments, to an inner renderer it owns, and returns
// that renderer's result unchanged, so on its own it alters nothing a session sees. A layer
// derives from it, overrides only the calls it wants to watch or change, and reaches the wrapped
// renderer through Inner() to carry each call on. The inner renderer lives as long as the wrapper
// and is destroyed with it.
class CForwardingRenderer : public CRendererPort {
public:
  // Takes ownership of the renderer that every override calls.
  explicit CForwardingRenderer(std::unique_ptr<CRendererPort> inner) : m_inner(std::move(inner)) {}
  uint32_t ImageType() const override { return m_inner->ImageType(); }
  int32_t Init(uint32_t t, uint32_t w, uint32_t h, uint32_t q) override { return m_inner->Init(t, w, h, q); }
  int32_t SetQuality(uint32_t q) override { return m_inner->SetQuality(q); }
  int32_t Resize(uint32_t w, uint32_t h) override { return m_inner->Resize(w, h); }
  int32_t LoadAvatar(const uint8_t* b, uint32_t s) override { return m_inner->LoadAvatar(b, s); }
  int32_t SetBackgroundImage(const uint8_t* b, uint32_t s) override { return m_inner->SetBackgroundImage(b, s); }
  int32_t SetBackgroundColor(uint32_t c) override { return m_inner->SetBackgroundColor(c); }
  void BeginRealTime(float ms, LipSyncMode mode) override { m_inner->BeginRealTime(ms, mode); }
  void SetTime(uint32_t t) override { m_inner->SetTime(t); }
  void RunEvent(const char* name) override { m_inner->RunEvent(name); }
  void SetViseme(uint32_t id, float weight) override { m_inner->SetViseme(id, weight); }
  void SetInput(const char* name, float value) override { m_inner->SetInput(name, value); }
  int32_t RenderFrame() override { return m_inner->RenderFrame(); }
  int32_t CopyFrame(uint8_t* d) override { return m_inner->CopyFrame(d); }
  const uint8_t* FinishedFrame() override { return m_inner->FinishedFrame(); }
  void Stop() override { m_inner->Stop(); }
  bool IsStopped() override { return m_inner->IsStopped(); }
  void SetFrameObserver(CFrameObserver* observer) override { m_inner->SetFrameObserver(observer); }
  void End() override { m_inner->End(); }
  int32_t GetFrameSize(uint32_t* bytes) const override { return m_inner->GetFrameSize(bytes); }

protected:
  // Lets a derived layer call the wrapped renderer directly once it has looked at a call, rather
  // than going through its own overrides again.
  CRendererPort& Inner() { return *m_inner; }

private:
  std::unique_ptr<CRendererPort> m_inner;
};
