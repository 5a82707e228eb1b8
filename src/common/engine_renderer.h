// The context's avatar renderer seen through the engine's renderer
// interface, its answers turned into the interface's codes.
#pragma once

#include "avatar/avatar.h"
#include "common/engine_ports.h"
#include "common/public_status.h"

// Owns its CAvatarRenderer by value, so the renderer lives and dies with the port. Calls that
// answer a renderer status go through PublicStatus; queries and void calls are forwarded
// unchanged.
class CAvatarRendererPort final : public CRendererPort {
public:
  uint32_t ImageType() const override { return m_renderer.ImageType(); }
  int32_t Init(uint32_t imageType, uint32_t width, uint32_t height, uint32_t quality) override {
    return PublicStatus(m_renderer.Init(imageType, width, height, quality));
  }
  int32_t SetQuality(uint32_t quality) override { return PublicStatus(m_renderer.SetQuality(quality)); }
  int32_t Resize(uint32_t width, uint32_t height) override { return PublicStatus(m_renderer.Resize(width, height)); }
  int32_t LoadAvatar(const uint8_t* blob, uint32_t size) override {
    // Starts as Ok, so when the renderer leaves it unwritten only the renderer status decides the
    // public code. Both go to PublicStatus together, so a package problem can shape the answer.
    PackageStatus package = PackageStatus::Ok;
    const RendererStatus status = m_renderer.LoadAvatar(blob, size, &package);
    return PublicStatus(status, package);
  }
  int32_t SetBackgroundImage(const uint8_t* bytes, uint32_t size) override {
    return PublicStatus(m_renderer.SetBackgroundImage(bytes, size));
  }
  int32_t SetBackgroundColor(uint32_t color) override { return PublicStatus(m_renderer.SetBackgroundColor(color)); }
  // The engine's lip-sync mode becomes a flag for the renderer: true only for
  // LipSyncMode::SpeechLevel, false for every other mode.
  void BeginRealTime(float frameMilliseconds, LipSyncMode mode) override {
    m_renderer.BeginRealTime(frameMilliseconds, mode == LipSyncMode::SpeechLevel);
  }

  void SetTime(uint32_t time) override { m_renderer.SetTime(time); }
  void RunEvent(const char* name) override { m_renderer.RunEvent(name); }
  void SetViseme(uint32_t id, float weight) override { m_renderer.SetViseme(id, weight); }
  void SetInput(const char* name, float value) override { m_renderer.SetInput(name, value); }
  int32_t RenderFrame() override { return PublicStatus(m_renderer.RenderFrame()); }
  int32_t CopyFrame(uint8_t* destination) override { return PublicStatus(m_renderer.CopyFrame(destination)); }
  // Returns the renderer's pointer as it stands; no status translation applies here.
  const uint8_t* FinishedFrame() override { return m_renderer.FinishedFrame(); }
  void Stop() override { m_renderer.Stop(); }
  bool IsStopped() override { return m_renderer.IsStopped(); }
  void SetFrameObserver(CFrameObserver* observer) override { m_renderer.SetFrameObserver(observer); }
  void End() override { m_renderer.End(); }
  int32_t GetFrameSize(uint32_t* bytes) const override { return PublicStatus(m_renderer.GetFrameSize(bytes)); }

  // Direct access to the owned renderer, bypassing the status translation; the reference is valid
  // only while this port exists.
  CAvatarRenderer& Renderer() { return m_renderer; }

private:
  CAvatarRenderer m_renderer;
};
