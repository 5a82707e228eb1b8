// Blend-shape animation of one mesh: named targets hold displaced vertex
// positions, named channels weight them, and Apply blends the result into
// the mesh's device vertices.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "avatar/render/render_device.h"

// Millisecond clock of timed playback, on the platform's monotonic clock.
class CHiResTimer {
public:
  CHiResTimer();
  uint64_t NowMs() const;
  void Start();
  void Reset();
  int64_t ElapsedTicks() const;
  int64_t ElapsedMs() const;
  void RefreshFrequency();
  int64_t ReadCounter() const;
  int64_t TicksToMicroseconds(int64_t ticks) const;
  int64_t TicksToMilliseconds(int64_t ticks) const;
  double TicksToSeconds(int64_t ticks) const;

private:
  uint8_t m_running = 0;
  int64_t m_start = 0;
  int64_t m_frequency = 0;
};

enum MorphChannelState : uint32_t {
  MCS_STOPPED = 1,
  MCS_PLAYING = 2,
  MCS_PAUSED = 3,
  MCS_HELD = 4,
};

// One displaced vertex of a target, in the mesh's centred coordinates.
struct MorphRecord {
  uint16_t vertex;
  float x, y, z;
};

struct MorphTarget {
  std::string name;
  std::vector<MorphRecord> records;
};

struct MorphChannel {
  std::string name;
  uint32_t state = MCS_STOPPED;
  uint32_t mode = 1;  // 1 forward, 2 reverse
  uint8_t loop = 0;
  uint8_t bounce = 0;
  float speed = 0;  // value units per millisecond
  float limit = 0;
  uint32_t lastAdvance = 0;
  float direction = 0;
  float value = 0;
  std::string targetName;
};

class CMorphController {
public:
  CMorphController(CRenderDevice* device, MeshRecord* record);
  ~CMorphController();
  CMorphController(const CMorphController&) = delete;
  CMorphController& operator=(const CMorphController&) = delete;

  int32_t SetBaseVertices(const MeshVertex* vertices);
  int32_t AddTarget(const char* name, const MorphRecord* records, uint32_t count);
  int32_t SetWeight(const char* targetName, const char* channelName, float weight);
  int32_t AddChannel(const char* name);
  int32_t HoldChannel(const char* targetName, MorphChannel* channel, float weight);
  int32_t Apply();
  int32_t Update();
  int32_t Reset();
  int32_t Accumulate(const MorphTarget& target, float weight);
  int32_t Resolve();
  void Advance(MorphChannel* channel, uint32_t now);

  // Timed playback; the engine holds every channel instead.
  int32_t SetupChannel(const char* targetName, const char* channelName, uint32_t durationMs, float percent,
                       uint8_t loop, uint8_t bounce, uint32_t startCommand, uint32_t mode);
  int32_t ConfigureChannel(const char* targetName, MorphChannel* channel, uint32_t durationMs, float percent,
                           uint8_t loop, uint8_t bounce, uint32_t startCommand, uint32_t mode);
  int32_t Play(const char* channelName);
  int32_t Stop(const char* channelName);
  int32_t Pause(const char* channelName);
  int32_t Resume(const char* channelName);
  int32_t PlayAll();
  int32_t StopAll();
  int32_t PauseAll();
  int32_t ResumeAll();
  int32_t SetChannelTarget(const char* targetName, const char* channelName);
  int32_t RemoveChannel(const char* name);
  int32_t RemoveTarget(const char* name);

  MorphTarget* FindTarget(const char* name);
  MorphChannel* FindChannel(const char* name);
  const MeshVertex* OutputVertices() const { return m_output.empty() ? nullptr : m_output.data(); }

private:
  static void PlayChannel(MorphChannel* channel);
  static void StopChannel(MorphChannel* channel);
  int32_t ForChannel(const char* name, void (*action)(MorphChannel*));
  int32_t ForAll(void (*action)(MorphChannel*));
  uint32_t NowMs() const;

  struct Accumulator {
    float weight, x, y, z;
  };

  std::unique_ptr<CHiResTimer> m_timer;
  std::list<MorphTarget> m_targets;    // newest first
  std::list<MorphChannel> m_channels;  // newest first
  MeshRecord* m_record;
  CRenderDevice* m_device;
  const MeshVertex* m_base = nullptr;
  uint32_t m_count = 0;
  std::vector<MeshVertex> m_output;
  std::vector<Accumulator> m_accumulators;
};
