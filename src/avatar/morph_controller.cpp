/*
 * Deforms a mesh by blending morph targets into its base vertices. SetBaseVertices must come
 * first, because it fixes the vertex count that AddTarget checks against and sizes the output and
 * accumulator buffers. Targets hold absolute positions for some vertices, and channels pair a
 * target name with a weight that is either held or moved over time by the timer's clock. Each
 * Update starts from the base, adds every live channel's offsets and resolves them per vertex;
 * Apply then sends the result to the device.
 */
#include "avatar/morph_controller.h"

#include <cmath>
#include <new>

#include "avatar/name_compare.h"
#include "platform/platform.h"

// ---- timer: microsecond ticks of the monotonic clock ----

CHiResTimer::CHiResTimer() { RefreshFrequency(); }
// Ticks are microseconds, so the frequency is fixed at one million per second.
void CHiResTimer::RefreshFrequency() { m_frequency = 1000000; }
int64_t CHiResTimer::ReadCounter() const { return static_cast<int64_t>(SteadyMicroseconds()); }
uint64_t CHiResTimer::NowMs() const { return static_cast<uint64_t>(ReadCounter() * 1000 / m_frequency); }
void CHiResTimer::Start() {
  m_running = 1;
  m_start = ReadCounter();
}
void CHiResTimer::Reset() {
  m_running = 0;
  m_start = 0;
}
int64_t CHiResTimer::ElapsedTicks() const { return m_running ? ReadCounter() - m_start : 0; }
int64_t CHiResTimer::ElapsedMs() const { return ElapsedTicks() * 1000 / m_frequency; }
int64_t CHiResTimer::TicksToMicroseconds(int64_t ticks) const { return ticks * 1000000 / m_frequency; }
int64_t CHiResTimer::TicksToMilliseconds(int64_t ticks) const { return ticks * 1000 / m_frequency; }
double CHiResTimer::TicksToSeconds(int64_t ticks) const { return static_cast<double>(ticks) / m_frequency; }

// ---- controller ----

CMorphController::CMorphController(CRenderDevice* device, MeshRecord* record)
    : m_timer(new (std::nothrow) CHiResTimer()), m_record(record), m_device(device) {}

CMorphController::~CMorphController() = default;

// Gives 0 when the timer could not be allocated. The value is cut to 32 bits, and Advance's
// unsigned difference still gives the right step across a wrap.
uint32_t CMorphController::NowMs() const { return m_timer ? static_cast<uint32_t>(m_timer->NowMs()) : 0; }

int32_t CMorphController::SetBaseVertices(const MeshVertex* vertices) {
  if (vertices == nullptr || m_record == nullptr) return 3;
  // Only the pointer is kept, so the caller's vertices must stay alive and unchanged for as long
  // as the controller blends from them.
  m_base = vertices;
  m_count = m_record->vertexCount;
  try {
    m_output.assign(m_count, MeshVertex{});
    m_accumulators.assign(m_count, Accumulator{});
  } catch (const std::bad_alloc&) {
    // With both buffers left empty, Apply and Reset return 7 until a later call succeeds.
    m_output.clear();
    m_accumulators.clear();
    return 4;
  }
  return Reset();
}

// Records are copied. Before SetBaseVertices the count is 0, so every target is refused with 3.
int32_t CMorphController::AddTarget(const char* name, const MorphRecord* records, uint32_t count) {
  if (name == nullptr || records == nullptr || count == 0 || !NameFits(name, kNameField)) return 3;
  // Every record must name a vertex of this mesh.
  for (uint32_t i = 0; i < count; ++i)
    if (records[i].vertex >= m_count || records[i].vertex >= 32768) return 3;
  try {
    // Added at the front, so FindTarget finds the newest of two targets with the same name.
    m_targets.push_front(MorphTarget{name, std::vector<MorphRecord>(records, records + count)});
  } catch (const std::bad_alloc&) {
    return 4;
  }
  return 0;
}

MorphTarget* CMorphController::FindTarget(const char* name) {
  for (MorphTarget& target : m_targets)
    if (SameName(target.name, name)) return &target;
  return nullptr;
}

MorphChannel* CMorphController::FindChannel(const char* name) {
  for (MorphChannel& channel : m_channels)
    if (SameName(channel.name, name)) return &channel;
  return nullptr;
}

int32_t CMorphController::AddChannel(const char* name) {
  if (name == nullptr || !NameFits(name, kNameField)) return 3;
  if (FindChannel(name) != nullptr) return 12;
  try {
    MorphChannel channel;
    channel.name = name;
    // Added at the front, which SetWeight relies on to reach the channel just created.
    m_channels.push_front(std::move(channel));
  } catch (const std::bad_alloc&) {
    return 4;
  }
  return 0;
}

int32_t CMorphController::SetWeight(const char* targetName, const char* channelName, float weight) {
  if (targetName == nullptr || channelName == nullptr) return 3;
  MorphChannel* channel = FindChannel(channelName);
  if (channel == nullptr) {
    const int32_t result = AddChannel(channelName);
    if (result != 0) return result;
    channel = &m_channels.front();
  }
  return HoldChannel(targetName, channel, weight);
}

int32_t CMorphController::HoldChannel(const char* targetName, MorphChannel* channel, float weight) {
  if (targetName == nullptr || channel == nullptr) return 3;
  if (FindTarget(targetName) == nullptr) return 10;
  // A held channel keeps its value and is not advanced by Update, but it is still blended on every
  // Update.
  if (!SameName(channel->targetName, targetName)) channel->targetName = targetName;
  channel->loop = 0;
  channel->bounce = 0;
  channel->value = weight;
  channel->limit = weight + 0.05f;
  channel->speed = 0;
  channel->direction = 0;
  channel->mode = 1;
  channel->state = MCS_HELD;
  return 0;
}

int32_t CMorphController::Apply() {
  if (m_output.empty() || m_base == nullptr) return 7;
  Update();
  if (m_device == nullptr) return 3;
  return m_device->UpdateVertices(m_output.data(), m_record);
}

int32_t CMorphController::Reset() {
  if (m_output.empty() || m_base == nullptr) return 7;
  for (Accumulator& a : m_accumulators) a = Accumulator{};
  for (uint32_t i = 0; i < m_count; ++i) m_output[i] = m_base[i];
  return 0;
}

int32_t CMorphController::Update() {
  const int32_t result = Reset();
  if (result != 0) return result;
  // Advance runs before Accumulate so a playing channel blends at its current value. A channel
  // whose target is gone, or whose accumulation fails, is stopped and zeroed.
  for (MorphChannel& channel : m_channels) {
    if (channel.state == MCS_STOPPED) continue;
    const MorphTarget* target = FindTarget(channel.targetName.c_str());
    if (target != nullptr) {
      if (channel.state == MCS_PLAYING) Advance(&channel, NowMs());
      if (Accumulate(*target, channel.value) == 0) continue;
    }
    channel.state = MCS_STOPPED;
    channel.direction = 0;
    channel.value = 0;
  }
  return Resolve();
}

// Each offset from the base, scaled by weight, is weighted again by its own length s, and Resolve
// divides the sums, giving a length-weighted mean. One channel moving x by 2 gives exactly 2.
// Channels moving x by 2 and 4 give (2*2 + 4*4) / (2 + 4) = 3.33, so the larger move dominates
// rather than the two adding.
int32_t CMorphController::Accumulate(const MorphTarget& target, float weight) {
  if (m_base == nullptr || m_accumulators.empty()) return 7;
  // A zero weight adds nothing to any sum.
  if (weight == 0.0f) return 0;
  for (const MorphRecord& record : target.records) {
    if (record.vertex >= m_count) continue;
    const MeshVertex& base = m_base[record.vertex];
    const float dx = (record.x - base.x) * weight;
    const float dy = (record.y - base.y) * weight;
    const float dz = (record.z - base.z) * weight;
    const float s = std::sqrt(dx * dx + dy * dy + dz * dz);
    Accumulator& a = m_accumulators[record.vertex];
    a.weight += s;
    a.x += s * dx;
    a.y += s * dy;
    a.z += s * dz;
  }
  return 0;
}

int32_t CMorphController::Resolve() {
  for (uint32_t i = 0; i < m_count; ++i) {
    const Accumulator& a = m_accumulators[i];
    // A vertex that no channel moved keeps the base copy Reset put there.
    if (a.weight == 0.0f) continue;
    m_output[i].x = m_base[i].x + a.x / a.weight;
    m_output[i].y = m_base[i].y + a.y / a.weight;
    m_output[i].z = m_base[i].z + a.z / a.weight;
  }
  return 0;
}

// ---- timed playback ----

void CMorphController::Advance(MorphChannel* channel, uint32_t now) {
  // With speed 0.001 per ms and direction 1, 1200 ms since the last step takes the value from 0 to
  // 1.2, which is clamped to a limit of 1. At the top, mode 1 without loop becomes held with
  // direction 0; at the bottom (below 0.003), mode 2 without loop does the same. After that,
  // bounce reverses the direction, and without bounce the value jumps to the other end.
  const uint32_t dt = now - channel->lastAdvance;
  channel->lastAdvance = now;
  channel->value += static_cast<float>(dt) * channel->speed * channel->direction;
  if (channel->value > channel->limit) {
    channel->value = channel->limit;
    if (!channel->loop && channel->mode == 1) {
      channel->direction = 0;
      channel->state = MCS_HELD;
    }
    if (channel->bounce)
      channel->direction = -channel->direction;
    else
      channel->value = 0;
  } else if (channel->value < 0.003f) {
    channel->value = 0;
    if (!channel->loop && channel->mode == 2) {
      channel->direction = 0;
      channel->state = MCS_HELD;
    }
    if (channel->bounce)
      channel->direction = -channel->direction;
    else
      channel->value = channel->limit;
  }
}

int32_t CMorphController::SetupChannel(const char* targetName, const char* channelName, uint32_t durationMs,
                                       float percent, uint8_t loop, uint8_t bounce, uint32_t startCommand,
                                       uint32_t mode) {
  if (targetName == nullptr || channelName == nullptr) return 3;
  if (FindChannel(channelName) == nullptr) {
    const int32_t result = AddChannel(channelName);
    if (result != 0) return result;
  }
  return ConfigureChannel(targetName, FindChannel(channelName), durationMs, percent, loop, bounce, startCommand,
                          mode);
}

int32_t CMorphController::ConfigureChannel(const char* targetName, MorphChannel* channel, uint32_t durationMs,
                                           float percent, uint8_t loop, uint8_t bounce, uint32_t startCommand,
                                           uint32_t mode) {
  if (targetName == nullptr || channel == nullptr) return 3;
  if (FindTarget(targetName) == nullptr) return 10;
  channel->targetName = targetName;
  channel->loop = loop;
  channel->bounce = bounce;
  channel->limit = percent * 0.01f;
  const float duration = static_cast<float>(durationMs);
  // Percent 80 and 1000 ms give a limit of 0.8. With bounce the speed is 0.0008 per ms, so one
  // ramp takes the whole duration; without bounce it is 0.0016, so a ramp takes half.
  channel->speed = bounce ? channel->limit / duration : channel->limit / (duration * 0.5f);
  channel->mode = mode;
  // startCommand 2 plays, 3 pauses a playing channel, and any other value stops it.
  if (startCommand == 2)
    PlayChannel(channel);
  else if (startCommand == 3) {
    if (channel->state == MCS_PLAYING) channel->state = MCS_PAUSED;
  } else
    StopChannel(channel);
  return 0;
}

void CMorphController::PlayChannel(MorphChannel* channel) {
  // Play leaves a paused channel paused; only Resume continues it.
  if (channel->state == MCS_PLAYING || channel->state == MCS_PAUSED) return;
  channel->state = MCS_PLAYING;
  // Mode 2 runs down from the limit; every other mode runs up from 0.
  if (channel->mode == 2) {
    channel->direction = -1;
    channel->value = channel->limit;
  } else {
    channel->direction = 1;
    channel->value = 0;
  }
}

void CMorphController::StopChannel(MorphChannel* channel) {
  channel->direction = 0;
  channel->value = 0;
  channel->state = MCS_STOPPED;
}

namespace {
// These only switch between playing and paused; any other state is left as it is.
void PauseChannel(MorphChannel* channel) {
  if (channel->state == MCS_PLAYING) channel->state = MCS_PAUSED;
}
void ResumeChannel(MorphChannel* channel) {
  if (channel->state == MCS_PAUSED) channel->state = MCS_PLAYING;
}
}  // namespace

// Returns 10 when no channel has that name.
int32_t CMorphController::ForChannel(const char* name, void (*action)(MorphChannel*)) {
  if (name == nullptr) return 3;
  MorphChannel* channel = FindChannel(name);
  if (channel == nullptr) return 10;
  action(channel);
  return 0;
}

int32_t CMorphController::Play(const char* name) { return ForChannel(name, PlayChannel); }
int32_t CMorphController::Stop(const char* name) { return ForChannel(name, StopChannel); }
int32_t CMorphController::Pause(const char* name) { return ForChannel(name, PauseChannel); }
int32_t CMorphController::Resume(const char* name) { return ForChannel(name, ResumeChannel); }

int32_t CMorphController::ForAll(void (*action)(MorphChannel*)) {
  for (MorphChannel& channel : m_channels) action(&channel);
  return 0;
}

int32_t CMorphController::PlayAll() { return ForAll(PlayChannel); }
int32_t CMorphController::StopAll() { return ForAll(StopChannel); }
int32_t CMorphController::PauseAll() { return ForAll(PauseChannel); }
int32_t CMorphController::ResumeAll() { return ForAll(ResumeChannel); }

int32_t CMorphController::SetChannelTarget(const char* targetName, const char* channelName) {
  if (targetName == nullptr || channelName == nullptr) return 3;
  MorphChannel* channel = FindChannel(channelName);
  if (channel == nullptr) return 10;
  // The target is not checked here; Update stops the channel if no such target exists.
  channel->targetName = targetName;
  return 0;
}

namespace {
template <typename List>
int32_t EraseByName(List& list, const char* name) {
  if (name == nullptr) return 3;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (SameName(it->name, name)) {
      list.erase(it);
      return 0;
    }
  return 10;
}
}  // namespace

int32_t CMorphController::RemoveChannel(const char* name) { return EraseByName(m_channels, name); }
int32_t CMorphController::RemoveTarget(const char* name) { return EraseByName(m_targets, name); }
