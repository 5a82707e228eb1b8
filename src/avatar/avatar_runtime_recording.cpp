// The runtime's second way of making frames: computed from the script and
// stored per frame number, then replayed without the script; the frame
// recorder; and the operations the engine does not call.
#include <string>

#include "avatar/avatar_runtime.h"
#include "avatar/frame_recorder.h"
#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/script/script_machine.h"

// Takes the lock and only marks the recorder for clearing. The clear itself happens at the next
// Recorder() call, so the new recorder is emptied before anything is added.
void CAvatarRuntime::SetRecorder(CFrameRecorder* recorder) {
  CAutoLock<CLockObject> guard(m_pLock);
  m_pRecorder = recorder;
  m_pendingClear = 1;
}

// Does not take the lock. While m_pendingClear is set, the first call here empties the recorder
// and drops the flag, so any caller, GetRecorder included, gets a cleared recorder after
// RecordFrame, ReplayFrame or SetRecorder.
CFrameRecorder* CAvatarRuntime::Recorder() {
  if (m_pRecorder != nullptr && m_pendingClear) {
    m_pRecorder->Clear();
    m_pendingClear = 0;
  }
  return m_pRecorder;
}

CFrameRecorder* CAvatarRuntime::GetRecorder() { return Recorder(); }

// Stamps the current time, then adds only the blended script variables, split into input and other
// values by a category of exactly "input". A variable whose info cannot be read is skipped.
void CAvatarRuntime::RecordVariables() {
  CFrameRecorder* recorder = Recorder();
  if (recorder == nullptr || m_pScriptMachine == nullptr) return;
  recorder->time = m_currentTime;
  const int32_t count = m_pScriptMachine->GetVariableCount();
  for (int32_t i = 0; i < count; ++i) {
    ScriptVariable info;
    if (!m_pScriptMachine->GetVariableInfo(i, info) || !info.blended) continue;
    float value = 0.0f;
    m_pScriptMachine->GetValue(i, value);
    recorder->AddValue(info.name, value, info.category == "input");
  }
}

// Uses the script machine without a null check, so the caller must have one, as RecordFrame does.
void CAvatarRuntime::ZeroVisemeInputs() {
  for (const auto& binding : m_visemeBindings) m_pScriptMachine->SetValue(binding.second, 0.0f);
}

RuntimeStatus CAvatarRuntime::RecordFrame(uint32_t frame) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScriptMachine == nullptr) return RuntimeStatus::Ok;
  // The script runs once here, and what it produces is stored under this frame number so
  // ReplayFrame can reproduce it without the script.
  UpdateScript();
  // For each part, tables 0, 1 and 2 after its base are position, rotation and scale, the order
  // ReplayTransforms reads them in, and operator[] creates this frame's entries. Body bindings
  // start 9 slots in, the same offset ReplayFrame uses.
  for (int part : {kRecordedBody, kRecordedHead}) {
    std::vector<float>* tables[3];
    for (int kind = 0; kind < 3; ++kind) tables[kind] = &m_recordedTransforms[part + kind][frame];
    if (part == kRecordedBody)
      ApplyTransforms(m_pBodyMesh, m_transformBindings + 9, tables);
    else
      ApplyTransforms(m_pHeadMesh, m_transformBindings, tables);
  }
  // Both controllers write into one map per frame, keyed by binding key, and ReplayMorphWeights
  // reads either set back by the same keys.
  std::map<int32_t, float>& weights = m_recordedWeights[frame];
  ApplyMorphs(m_pBodyController, m_bodyMorphBindings, &weights);
  ApplyMorphs(m_pHeadController, m_headMorphBindings, &weights);
  RecordVariables();
  // Set after RecordVariables so this frame's values stay in the recorder until its next access
  // clears them.
  m_pendingClear = 1;
  // Resetting the viseme inputs after each recorded frame keeps them from carrying into the next
  // frame unless they are set again.
  ZeroVisemeInputs();
  return RuntimeStatus::Ok;
}

// Slots hold three entries per kind, and a -1 at the start of a kind means that kind is not bound,
// so it is left alone. A frame with no entry, or with fewer than three floats, also keeps the
// mesh's current value.
void CAvatarRuntime::ReplayTransforms(CMesh* mesh, int first, uint32_t frame, const int32_t* slots) {
  if (mesh == nullptr) return;
  for (int kind = 0; kind < 3; ++kind) {
    if (slots[kind * 3] == -1) continue;
    const TransformTable& table = m_recordedTransforms[first + kind];
    const auto found = table.find(frame);
    if (found == table.end() || found->second.size() < 3) continue;
    const float* v = found->second.data();
    switch (kind) {
      case 0: mesh->SetPosition(v[0], v[1], v[2]); break;
      case 1: mesh->SetRotation(v[0], v[1], v[2]); break;
      default: mesh->SetScale(v[0], v[1], v[2]); break;
    }
  }
}

// Every binding is set, using 0 when the frame or the key was not recorded, so unrecorded morphs
// go back to rest instead of keeping an earlier weight. The binding's pair is passed as target
// name, then channel name.
void CAvatarRuntime::ReplayMorphWeights(CMorphController* controller, const MorphBindings& bindings, uint32_t frame) {
  if (controller == nullptr) return;
  const auto stored = m_recordedWeights.find(frame);
  for (const auto& binding : bindings) {
    float weight = 0.0f;
    if (stored != m_recordedWeights.end()) {
      const auto value = stored->second.find(binding.first);
      if (value != stored->second.end()) weight = value->second;
    }
    controller->SetWeight(binding.second.first.c_str(), binding.second.second.c_str(), weight);
  }
}

RuntimeStatus CAvatarRuntime::ReplayFrame(uint32_t frame) {
  CAutoLock<CLockObject> guard(m_pLock);
  // Needs a device as well because it draws. The script is not run, but RecordVariables still
  // reads the script machine's current values.
  if (m_pScriptMachine == nullptr || m_pDevice == nullptr) return RuntimeStatus::Ok;
  ReplayTransforms(m_pBodyMesh, kRecordedBody, frame, m_transformBindings + 9);
  ReplayTransforms(m_pHeadMesh, kRecordedHead, frame, m_transformBindings);
  ReplayMorphWeights(m_pBodyController, m_bodyMorphBindings, frame);
  ReplayMorphWeights(m_pHeadController, m_headMorphBindings, frame);
  RecordVariables();
  m_pendingClear = 1;
  DrawFrame();
  return RuntimeStatus::Ok;
}

void CAvatarRuntime::ClearRecordings() {
  CAutoLock<CLockObject> guard(m_pLock);
  for (TransformTable& table : m_recordedTransforms) table.clear();
  m_recordedWeights.clear();
}

// Takes no lock. Kind picks position, rotation or scale, and component picks x, y or z:
// GetRecordedHeadRotationY(5) reads element 1 of frame 5 in the head's rotation table. A missing
// frame gives 0.
float CAvatarRuntime::RecordedHeadValue(int kind, uint32_t frame, int component) const {
  const TransformTable& table = m_recordedTransforms[kRecordedHead + kind];
  const auto found = table.find(frame);
  if (found == table.end() || found->second.size() < 3) return 0.0f;
  return found->second[component];
}

float CAvatarRuntime::GetRecordedHeadPositionX(uint32_t frame) { return RecordedHeadValue(0, frame, 0); }
float CAvatarRuntime::GetRecordedHeadPositionY(uint32_t frame) { return RecordedHeadValue(0, frame, 1); }
float CAvatarRuntime::GetRecordedHeadPositionZ(uint32_t frame) { return RecordedHeadValue(0, frame, 2); }
float CAvatarRuntime::GetRecordedHeadRotationX(uint32_t frame) { return RecordedHeadValue(1, frame, 0); }
float CAvatarRuntime::GetRecordedHeadRotationY(uint32_t frame) { return RecordedHeadValue(1, frame, 1); }
float CAvatarRuntime::GetRecordedHeadRotationZ(uint32_t frame) { return RecordedHeadValue(1, frame, 2); }
float CAvatarRuntime::GetRecordedHeadScaleX(uint32_t frame) { return RecordedHeadValue(2, frame, 0); }
float CAvatarRuntime::GetRecordedHeadScaleY(uint32_t frame) { return RecordedHeadValue(2, frame, 1); }
float CAvatarRuntime::GetRecordedHeadScaleZ(uint32_t frame) { return RecordedHeadValue(2, frame, 2); }

void CAvatarRuntime::BeginMovie(uint32_t movieDuration, float frameDuration) {
  CAutoLock<CLockObject> guard(m_pLock);
  m_frameDuration = frameDuration;
  if (m_pScriptMachine != nullptr) {
    // The values are set before on_Play runs, so the event sees the new durations and a RealTime
    // of 0.
    m_pScriptMachine->SetValue(std::string("RealTime"), 0.0f);
    m_pScriptMachine->SetValue(std::string("in_MovieDuration"), static_cast<float>(movieDuration));
    m_pScriptMachine->SetValue(std::string("in_FrameDuration"), frameDuration);
  }
  RunEvent("on_Play");
}

RuntimeStatus CAvatarRuntime::SetBufferCache(CBufferCache* cache) {
  CAutoLock<CLockObject> guard(m_pLock);
  // A cache can be set only while no device exists.
  if (cache == nullptr) return RuntimeStatus::NoCache;
  if (m_pDevice != nullptr) return RuntimeStatus::DeviceExists;
  m_pBufferCache = cache;
  return RuntimeStatus::Ok;
}

RuntimeStatus CAvatarRuntime::InitDefault(uint32_t width, uint32_t height) {
  return Init(width, height, PF_BGRA32, PF_BGRA32, 0, 0);
}

// ---- scene and mesh accessors ----

int32_t CAvatarRuntime::SetModelPosition(float x, float y, float z) {
  // Every scene accessor returns 3 when there is no scene. GetModelPosition returns the stored
  // position without adding the 20 back.
  if (m_pScene == nullptr) return 3;
  // The model sits 20 units up, as LoadModel places it.
  m_pScene->SetPosition(x, y - 20.0f, z);
  return 0;
}

int32_t CAvatarRuntime::GetModelPosition(float* x, float* y, float* z) {
  if (m_pScene == nullptr) return 3;
  m_pScene->GetPosition(x, y, z);
  return 0;
}

int32_t CAvatarRuntime::GetSceneRotation(float* x, float* y, float* z) {
  if (m_pScene == nullptr) return 3;
  m_pScene->GetRotation(x, y, z);
  return 0;
}

int32_t CAvatarRuntime::SetSceneRotation(float x, float y, float z) {
  if (m_pScene == nullptr) return 3;
  m_pScene->SetRotation(x, y, z);
  return 0;
}

int32_t CAvatarRuntime::SetSceneScale(float x, float y, float z) {
  if (m_pScene == nullptr) return 3;
  m_pScene->SetScale(x, y, z);
  return 0;
}

int32_t CAvatarRuntime::GetHeadPosition(float* x, float* y, float* z) {
  // Each mesh accessor returns 7 when the mesh is missing, otherwise the mesh's own result.
  return m_pHeadMesh != nullptr ? m_pHeadMesh->GetPosition(x, y, z) : 7;
}

int32_t CAvatarRuntime::GetBodyPosition(float* x, float* y, float* z) {
  return m_pBodyMesh != nullptr ? m_pBodyMesh->GetPosition(x, y, z) : 7;
}

int32_t CAvatarRuntime::GetHeadCentre(float* x, float* y, float* z) {
  return m_pHeadMesh != nullptr ? m_pHeadMesh->GetCentre(x, y, z) : 7;
}

int32_t CAvatarRuntime::GetBodyCentre(float* x, float* y, float* z) {
  return m_pBodyMesh != nullptr ? m_pBodyMesh->GetCentre(x, y, z) : 7;
}
