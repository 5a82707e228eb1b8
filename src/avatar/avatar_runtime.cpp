/*
 * Builds and drives the avatar: Init creates a software render device, a scene and texture list on
 * it and a script machine that reports back to this object. LoadModel finds the head and body
 * meshes, and LoadScript, LoadControllerConfig and BindScript map script variables to viseme
 * inputs, morph targets and transform slots. Each RenderFrame updates the script, copies bound
 * variables onto the meshes and morph controllers, and then clears, draws and presents. CopyFrame
 * or FinishedFrame then reads the result. Every public entry takes the shared lock passed to the
 * constructor.
 */
#include "avatar/avatar_runtime.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "avatar/avatar_package.h"
#include "avatar/frame_recorder.h"
#include "avatar/name_compare.h"
#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/script/script_machine.h"
#include "avatar/texture_list.h"

namespace {

// Links a viseme id given to SetViseme with the script variable that receives its weight.
struct VisemeInput {
  uint32_t id;
  const char* variable;
};

// BindScript binds an id only when its variable exists in the loaded script with category "input";
// other ids are silently ignored by SetViseme.
constexpr VisemeInput kVisemeInputs[] = {
    {1, "in_shPH_A"}, {2, "in_shPH_O"}, {3, "in_shPH_E"}, {4, "in_shPH_U"},
    {5, "in_shPH_F"}, {6, "in_shPH_M"}, {7, "in_shPH_S"}, {16, "in_VAD"},
};

using TargetList = std::vector<std::pair<std::string, int32_t>>;

// Used when the description document lists no targets for the part.
const TargetList& DefaultHeadTargets() {
  // Name-to-order pairs that BindVariable searches from the first entry, so the first match wins.
  // Two names share order 0. BindVariable drops an order of -1 but keeps 0.
  static const TargetList list = {
    {"Left eye closed", 1}, {"Right eye closed", 2}, {"PHON_A_I", 3},   {"PHON_O", 4},
    {"PHON_E", 5},          {"PHON_F_V", 6},         {"PHON_M_B_P", 7}, {"PHON_OTHERS", 8},
    {"Laugh", 9},           {"Surprise", 10},        {"Anger", 11},     {"PHON_U", 12},
    {"Left Brow up", 13},   {"Right Brow up", 14},   {"Eyes closed", 0}, {"EYES_CLOSED", 0},
      {"PHON_VAD", 15},
  };
  return list;
}

// Used only when the description document lists no body targets; a non-empty list from the
// document replaces it entirely.
const TargetList& DefaultBodyTargets() {
  static const TargetList list = {{"Breath", 0}};
  return list;
}

// Slot of a transform binding: part 0 head, 1 body; kind 2..4; axis 0..2.
int TransformSlot(int part, uint32_t kind, int axis) { return part * 9 + static_cast<int>(kind - SBK_POSITION) * 3 + axis; }

}  // namespace

// Every one of the 18 transform slots starts at -1, meaning unbound, so ApplyTransforms skips them
// until BindScript fills them.
CAvatarRuntime::CAvatarRuntime(CLockObject* lock) : m_pLock(lock) {
  for (int32_t& slot : m_transformBindings) slot = -1;
}

CAvatarRuntime::~CAvatarRuntime() { Release(); }

RuntimeStatus CAvatarRuntime::Init(uint32_t width, uint32_t height, uint32_t internalFormat, uint32_t outputFormat,
                                   uint8_t flip, uint32_t quality) {
  CAutoLock<CLockObject> guard(m_pLock);
  // Only internal formats 0 and 3 are accepted; anything else fails before a device is made.
  if (internalFormat != 0 && internalFormat != 3) return RuntimeStatus::BadFormat;
  RenderDeviceSetup setup;
  setup.version = 1;
  setup.options = quality;
  setup.bitsPerPixel = 32;
  setup.left = 0;
  setup.top = 0;
  setup.right = static_cast<int32_t>(width);
  setup.bottom = static_cast<int32_t>(height);
  setup.flip = flip;
  // A new device replaces any earlier one. The frame hook and buffer cache stored beforehand are
  // handed over next, and the buffer cache is handed over before Configure.
  m_pDevice.reset(new (std::nothrow) CSoftwareRenderDevice(internalFormat, outputFormat));
  if (m_pDevice == nullptr) return RuntimeStatus::NoMemory;
  m_pDevice->SetFrameHook(m_pFrameHook);
  // Large frames go band by band: their render buffers stay small.
  m_pDevice->SetBandRows(CSoftwareRenderDevice::kBandsBySize);
  if (m_pBufferCache != nullptr && m_pDevice->SetBufferCache(m_pBufferCache) != 0)
    return RuntimeStatus::DeviceRefused;
  if (m_pDevice->Configure(&setup) != 0) return RuntimeStatus::DeviceRefused;
  m_pScene.reset(new (std::nothrow) CScene(m_pDevice.get()));
  if (m_pScene == nullptr) return RuntimeStatus::NoMemory;
  m_pTextureList.reset(new (std::nothrow) CTextureList(m_pDevice.get()));
  if (m_pTextureList == nullptr) return RuntimeStatus::NoMemory;
  m_pScene->SetTextureList(m_pTextureList.get());
  // The runtime is the script machine's event sink, output and value source, so script callbacks
  // land in the host methods at the end of this file.
  m_pScriptMachine = CreateScriptMachine(m_pLock);
  if (m_pScriptMachine == nullptr) return RuntimeStatus::NoMemory;
  m_pScriptMachine->SetEventSink(this);
  m_pScriptMachine->SetOutput(this);
  m_pScriptMachine->SetValueSource(this);
  return RuntimeStatus::Ok;
}

RuntimeStatus CAvatarRuntime::Resize(int32_t width, int32_t height, uint32_t quality) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pDevice == nullptr || m_pDevice->FrameInfo() == nullptr) return RuntimeStatus::NoDevice;
  // A zero or negative side collapses both sides to 1, so (0, 480) becomes 1×1.
  if (width <= 0 || height <= 0) width = height = 1;
  const RenderDeviceSetup& current = m_pDevice->FrameInfo()->setup;
  // If size and quality are unchanged, nothing is torn down.
  if (current.width == static_cast<uint32_t>(width) && current.height == static_cast<uint32_t>(height) &&
      current.options == quality)
    return RuntimeStatus::Ok;
  // Device records and texture bindings are dropped before the device changes shape, and are
  // rebound and re-uploaded only after Reconfigure succeeds.
  if (m_pScene != nullptr) m_pScene->ReleaseAllRecords();
  if (m_pTextureList != nullptr) m_pTextureList->UnbindAll();
  RenderDeviceSetup setup = current;
  setup.options = quality;
  setup.left = 0;
  setup.top = 0;
  setup.right = width;
  setup.bottom = height;
  // The new extent travels in right and bottom; width and height are zeroed in the copied setup.
  setup.width = 0;
  setup.height = 0;
  if (m_pDevice->Reconfigure(&setup) != 0) return RuntimeStatus::DeviceRefused;
  if (m_pTextureList != nullptr) m_pTextureList->RebindAll();
  if (m_pScene != nullptr) m_pScene->ReuploadAll();
  return RuntimeStatus::Ok;
}

RuntimeStatus CAvatarRuntime::LoadModel(const CMemoryBlock& model) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScene == nullptr) return RuntimeStatus::BadModel;
  // The reader takes a writable block; it only reads.
  CMemoryBlockRef view(model.ConstData(), model.Size());
  // The view is parsed as "Model1". The scene offset and head pivot below are fixed values applied
  // after every successful load.
  if (m_pScene->LoadModel(&view, "Model1") != 0) return RuntimeStatus::BadModel;
  m_pScene->SetPosition(0.0f, -20.0f, 0.0f);
  CSceneNode* head = m_pScene->FindNode("Head");
  // Both a "Head" and a "Body" node must carry a mesh. Their morph controllers are kept so that
  // ApplyMorphs can reach them each frame.
  if (head == nullptr || head->Mesh() == nullptr) return RuntimeStatus::BadModel;
  head->Mesh()->SetPivotOffset(0.0f, 5.0f, 0.0f);
  m_pHeadMesh = head->Mesh();
  m_pHeadController = m_pHeadMesh->MorphController();
  CSceneNode* body = m_pScene->FindNode("Body");
  if (body == nullptr || body->Mesh() == nullptr) return RuntimeStatus::BadModel;
  m_pBodyMesh = body->Mesh();
  m_pBodyController = m_pBodyMesh->MorphController();
  return RuntimeStatus::Ok;
}

RuntimeStatus CAvatarRuntime::AddTexture(const char* name, const CMemoryBlock& pixels, uint32_t format, uint32_t width,
                                   uint32_t height) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pTextureList == nullptr) return RuntimeStatus::BadTexture;
  return m_pTextureList->Add(name, &pixels, format, width, height) == 0 ? RuntimeStatus::Ok : RuntimeStatus::BadTexture;
}

RuntimeStatus CAvatarRuntime::SetBackgroundImage(const CMemoryBlock& pixels, uint32_t width, uint32_t height) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pDevice == nullptr) return RuntimeStatus::NoDevice;
  // Needs four bytes per pixel. The product is taken in 64 bits, so 176×144 asks for 101376 bytes
  // and 65536×65536 cannot wrap to a small number.
  if (static_cast<uint64_t>(width) * height * 4 > pixels.Size() || pixels.ConstData() == nullptr)
    return RuntimeStatus::BadTexture;
  TextureRecord* record = nullptr;
  if (m_pDevice->CreateTextureRecord(&record) != 0 || record == nullptr) return RuntimeStatus::NoMemory;
  record->width = width;
  record->height = height;
  record->bitsPerPixel = 32;
  if (m_pDevice->SetTexturePixels(const_cast<uint8_t*>(pixels.ConstData()), record) != 0) {
    // The record is handed back here because the device never adopted it.
    m_pDevice->ReleaseTextureRecord(&record);
    return RuntimeStatus::BadTexture;
  }
  // The device adopts the record and keeps its own copy of the pixels.
  return m_pDevice->SetBackgroundImage(record) == 0 ? RuntimeStatus::Ok : RuntimeStatus::BadTexture;
}

RuntimeStatus CAvatarRuntime::SetBackgroundColor(uint32_t pixel) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pDevice == nullptr) return RuntimeStatus::NoDevice;
  return m_pDevice->SetBackgroundColor(pixel) == 0 ? RuntimeStatus::Ok : RuntimeStatus::DeviceRefused;
}

RuntimeStatus CAvatarRuntime::LoadScript(const CMemoryBlock& script, uint32_t seed) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScriptMachine == nullptr) return RuntimeStatus::BadScript;
  // The old program is dropped even when the new one fails to load. Bindings are left alone;
  // BindScript must run afterwards to resolve indices against the new script.
  m_pScriptMachine->Reset();
  if (!m_pScriptMachine->Load(script)) return RuntimeStatus::BadScript;
  // A seed of 0 keeps the machine's own seed.
  if (seed != 0) m_pScriptMachine->SetRandomSeed(seed);
  m_currentTime = 0;
  return RuntimeStatus::Ok;
}

RuntimeStatus CAvatarRuntime::LoadControllerConfig(const CXmlDocumentSource* document) {
  CAutoLock<CLockObject> guard(m_pLock);
  // All three lists are emptied first, so a null document or one with no root leaves them empty.
  // BindVariable then falls back to the default target lists.
  m_bodyTargets.clear();
  m_headTargets.clear();
  m_presets.clear();
  if (document == nullptr) return RuntimeStatus::Ok;
  const TiXmlElement* root = document->GetRootElement();
  if (root == nullptr) return RuntimeStatus::Ok;

  if (const TiXmlElement* presets = root->FirstChildElement("presets")) {
    for (const TiXmlElement* preset = presets->FirstChildElement("preset"); preset != nullptr;
         preset = preset->NextSiblingElement("preset")) {
      const char* var = preset->Attribute("var");
      const char* value = preset->Attribute("value");
      if (var == nullptr || value == nullptr) continue;
      // strtod yields 0.0 for text that is not a number, so such a preset is kept with value 0.
      m_presets.emplace_back(var, static_cast<float>(std::strtod(value, nullptr)));
    }
  }
  for (const TiXmlElement* targets = root->FirstChildElement("targets"); targets != nullptr;
       targets = targets->NextSiblingElement("targets")) {
    const char* object = targets->Attribute("object");
    TargetList* list = nullptr;
    // A "targets" element without an object attribute counts as head. Any object other than head
    // or body is skipped.
    if (object == nullptr || SameName("head", object))
      list = &m_headTargets;
    else if (SameName("body", object))
      list = &m_bodyTargets;
    else
      continue;
    for (const TiXmlElement* target = targets->FirstChildElement("target"); target != nullptr;
         target = target->NextSiblingElement("target")) {
      const char* name = target->Attribute("name");
      const char* orderText = target->Attribute("order");
      if (name == nullptr || orderText == nullptr) continue;
      // strtol returns 0 for non-numeric text, so such a target is kept with order 0. Negative or
      // too-large orders are skipped.
      long order = std::strtol(orderText, nullptr, 10);
      if (order < 0 || order > INT32_MAX) continue;
      list->emplace_back(name, static_cast<int32_t>(order));
    }
  }
  return RuntimeStatus::Ok;
}

void CAvatarRuntime::ClearBindings() {
  m_visemeBindings.clear();
  m_headMorphBindings.clear();
  m_bodyMorphBindings.clear();
}

RuntimeStatus CAvatarRuntime::BindScript() {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScriptMachine == nullptr) return RuntimeStatus::Ok;
  // Presets are written before "init" runs, so the script's init entry already sees them.
  for (const auto& preset : m_presets) m_pScriptMachine->SetValue(preset.first, preset.second);
  RunEvent("init");
  // Bindings are rebuilt from scratch each time, so a rebind after a new script leaves no stale
  // indices.
  ClearBindings();
  for (const VisemeInput& input : kVisemeInputs) {
    int32_t index = -1;
    ScriptVariable info;
    if (m_pScriptMachine->FindVariable(input.variable, index) && m_pScriptMachine->GetVariableInfo(index, info) &&
        info.category == "input")
      m_visemeBindings[input.id] = index;
  }
  for (int32_t& slot : m_transformBindings) slot = -1;
  m_readyIndex = -1;
  int32_t ready = -1;
  // m_readyIndex stays -1 when the script has no "ready" variable, and UpdateScript then does a
  // single update per frame.
  if (m_pScriptMachine->FindVariable("ready", ready)) m_readyIndex = ready;
  const int32_t count = m_pScriptMachine->GetVariableCount();
  for (int32_t i = 0; i < count; ++i) BindVariable(i);
  return RuntimeStatus::Ok;
}

void CAvatarRuntime::BindVariable(int32_t index) {
  ScriptVariable info;
  // Only blended variables whose category is exactly "head" (part 0) or "body" (part 1) are bound.
  if (!m_pScriptMachine->GetVariableInfo(index, info) || !info.blended) return;
  int part = info.category == "head" ? 0 : (info.category == "body" ? 1 : -1);
  if (part < 0) return;
  if (info.bindKind == SBK_MORPH) {
    const TargetList& own = part == 0 ? m_headTargets : m_bodyTargets;
    const TargetList& list = !own.empty() ? own : (part == 0 ? DefaultHeadTargets() : DefaultBodyTargets());
    int32_t order = -1;
    bool found = false;
    for (const auto& entry : list) {
      if (SameName(entry.first, info.target.c_str())) {
        order = entry.second;
        found = true;
        break;
      }
    }
    if (!found || order == -1) return;
    MorphBindings& bindings = part == 0 ? m_headMorphBindings : m_bodyMorphBindings;
    // The controller later receives the order as decimal text plus the variable's name. For
    // example, a head variable targeting "PHON_O" under the default list becomes the pair ("4",
    // name).
    bindings[index] = {std::to_string(order), info.name};
    return;
  }
  if (info.bindKind >= SBK_POSITION && info.bindKind <= SBK_SCALE) {
    // The target must be exactly "x", "y" or "z". A body rotation z goes to slot 1*9 + (3-2)*3 + 2
    // = 14.
    int axis = info.target == "x" ? 0 : (info.target == "y" ? 1 : (info.target == "z" ? 2 : -1));
    if (axis < 0) return;
    m_transformBindings[TransformSlot(part, info.bindKind, axis)] = index;
  }
}

void CAvatarRuntime::UnloadScript() {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScriptMachine != nullptr) m_pScriptMachine->Reset();
  ClearBindings();
  for (int32_t& slot : m_transformBindings) slot = -1;
  m_readyIndex = -1;
}

bool CAvatarRuntime::RenewScene() {
  // Without a device nothing is replaced.
  if (m_pDevice == nullptr) return false;
  std::unique_ptr<CScene> scene(new (std::nothrow) CScene(m_pDevice.get()));
  std::unique_ptr<CTextureList> textures(new (std::nothrow) CTextureList(m_pDevice.get()));
  if (scene == nullptr || textures == nullptr) return false;
  // The mesh and controller pointers belong to the old scene, so they are cleared before it is
  // destroyed; LoadModel must run again to set them.
  m_pHeadMesh = m_pBodyMesh = nullptr;
  m_pHeadController = m_pBodyController = nullptr;
  // The old scene gives its records back before the old textures go.
  m_pScene = std::move(scene);
  m_pTextureList = std::move(textures);
  m_pScene->SetTextureList(m_pTextureList.get());
  return true;
}

void CAvatarRuntime::Release() {
  CAutoLock<CLockObject> guard(m_pLock);
  // The script machine goes first, since it calls back into this object.
  m_pScriptMachine.reset();
  // The scene's meshes give their records back to the device, so the scene
  // goes before the device.
  m_pScene.reset();
  m_pTextureList.reset();
  m_pDevice.reset();
  m_bodyTargets.clear();
  m_headTargets.clear();
  ClearBindings();
  m_pHeadController = m_pBodyController = nullptr;
  m_pHeadMesh = m_pBodyMesh = nullptr;
  m_currentTime = 0;
}

void CAvatarRuntime::SetTime(uint32_t time) {
  CAutoLock<CLockObject> guard(m_pLock);
  m_currentTime = time;
}

void CAvatarRuntime::RunEvent(const char* name) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScriptMachine == nullptr || name == nullptr) return;
  if (CFrameRecorder* recorder = Recorder()) recorder->AddEntryName(name);
  // The machine gets the current time as a signed 32-bit value.
  m_pScriptMachine->Run(name, static_cast<int32_t>(m_currentTime));
}

void CAvatarRuntime::Stop() { RunEvent("on_Stop"); }

void CAvatarRuntime::SetViseme(uint32_t visemeId, float weight) {
  CAutoLock<CLockObject> guard(m_pLock);
  // Ids not bound by BindScript, or any id before BindScript, do nothing.
  auto it = m_visemeBindings.find(visemeId);
  if (it == m_visemeBindings.end() || m_pScriptMachine == nullptr) return;
  m_pScriptMachine->SetValue(it->second, weight);
}

void CAvatarRuntime::SetInput(const char* name, float value) {
  CAutoLock<CLockObject> guard(m_pLock);
  if (m_pScriptMachine == nullptr || name == nullptr) return;
  m_pScriptMachine->SetValue(std::string(name), value);
}

bool CAvatarRuntime::IsStopped() {
  CAutoLock<CLockObject> guard(m_pLock);
  // A missing machine or a missing "AvatarStopped" variable counts as stopped. Otherwise any
  // non-zero value, including negative ones, means stopped.
  if (m_pScriptMachine == nullptr) return true;
  float value = 0.0f;
  if (!m_pScriptMachine->GetValue(std::string("AvatarStopped"), value)) return true;
  return !(value == 0.0f);
}

void CAvatarRuntime::BeginRealTime(float frameDuration, uint8_t voiceActivity) {
  CAutoLock<CLockObject> guard(m_pLock);
  m_frameDuration = frameDuration;
  if (m_pScriptMachine != nullptr) {
    m_pScriptMachine->SetValue(std::string("RealTime"), 1.0f);
    m_pScriptMachine->SetValue(std::string("in_FrameDuration"), frameDuration);
    // Any non-zero byte passes through as its own float value, not clamped to 1.
    m_pScriptMachine->SetValue(std::string("in_VAD_ON"), static_cast<float>(voiceActivity));
  }
  // Inputs are set before "on_Play", so the entry sees them.
  RunEvent("on_Play");
}

void CAvatarRuntime::UpdateScript() {
  const int32_t time = static_cast<int32_t>(m_currentTime);
  m_pScriptMachine->Update(time);
  if (m_pScriptMachine->GetVersion() != 1 || m_readyIndex == -1) return;
  // Version-1 scripts signal through "ready" when a frame's update is done;
  // bounded so a script that never does cannot hang the frame.
  for (uint32_t n = 1; n < kMaxReadyUpdates; ++n) {
    float ready = 0.0f;
    if (m_pScriptMachine->GetValue(m_readyIndex, ready) && ready != 0.0f) return;
    m_pScriptMachine->Update(time);
  }
}

void CAvatarRuntime::ApplyTransforms(CMesh* mesh, const int32_t* slots, std::vector<float>* const* recorded) {
  if (mesh == nullptr) return;
  for (int kind = 0; kind < 3; ++kind) {
    const int32_t* triple = slots + kind * 3;
    // A kind is applied only when its x is bound; a bound y or z without x is not applied.
    if (triple[0] == -1) continue;
    // An unbound y or z keeps the mesh's current component.
    float value[3] = {};
    switch (kind) {
      case 0: mesh->GetPosition(&value[0], &value[1], &value[2]); break;
      case 1: mesh->GetRotation(&value[0], &value[1], &value[2]); break;
      default: mesh->GetScale(&value[0], &value[1], &value[2]); break;
    }
    for (int axis = 0; axis < 3; ++axis)
      if (triple[axis] != -1) m_pScriptMachine->GetValue(triple[axis], value[axis]);
    if (recorded != nullptr) recorded[kind]->insert(recorded[kind]->end(), value, value + 3);
    switch (kind) {
      case 0: mesh->SetPosition(value[0], value[1], value[2]); break;
      case 1: mesh->SetRotation(value[0], value[1], value[2]); break;
      default: mesh->SetScale(value[0], value[1], value[2]); break;
    }
  }
}

void CAvatarRuntime::ApplyMorphs(CMorphController* controller, const MorphBindings& bindings,
                                 std::map<int32_t, float>* recorded) {
  if (controller == nullptr) return;
  for (const auto& binding : bindings) {
    float weight = 0.0f;
    // A failed read leaves the weight at 0.0, which is then applied.
    m_pScriptMachine->GetValue(binding.first, weight);
    if (recorded != nullptr) (*recorded)[binding.first] = weight;
    controller->SetWeight(binding.second.first.c_str(), binding.second.second.c_str(), weight);
  }
}

RuntimeStatus CAvatarRuntime::RenderFrame() {
  CAutoLock<CLockObject> guard(m_pLock);
  // Without a script machine or device this reports Ok and draws nothing.
  if (m_pScriptMachine == nullptr || m_pDevice == nullptr) return RuntimeStatus::Ok;
  UpdateScript();
  // The body is moved and morphed before the head.
  ApplyTransforms(m_pBodyMesh, m_transformBindings + 9);
  ApplyTransforms(m_pHeadMesh, m_transformBindings);
  ApplyMorphs(m_pBodyController, m_bodyMorphBindings);
  ApplyMorphs(m_pHeadController, m_headMorphBindings);
  RecordVariables();
  // Marks the recorder as due for emptying the next time Recorder() is asked for it.
  m_pendingClear = 1;
  DrawFrame();
  return RuntimeStatus::Ok;
}

void CAvatarRuntime::DrawFrame() {
  if (m_pFrameHook != nullptr) m_pFrameHook->OnBeginFrame(m_pDevice.get());
  m_pDevice->Clear();
  if (m_pScene != nullptr) m_pScene->Draw();
  m_pDevice->Present();
  // Viseme inputs go back to 0 after each frame, so a viseme weight lasts one frame unless
  // SetViseme is called again.
  ZeroVisemeInputs();
}

RuntimeStatus CAvatarRuntime::CopyFrame(uint8_t* destination) {
  CAutoLock<CLockObject> guard(m_pLock);
  // The null-destination and no-device cases return different statuses; callers map them to the
  // renderer's answers.
  if (destination == nullptr) return RuntimeStatus::NoDevice;
  if (m_pDevice == nullptr) return RuntimeStatus::CopyFailed;
  return m_pDevice->CopyFrameOut(destination) == 0 ? RuntimeStatus::Ok : RuntimeStatus::CopyFailed;
}

const uint8_t* CAvatarRuntime::FinishedFrame() {
  CAutoLock<CLockObject> guard(m_pLock);
  // Null before Init, or whenever the device's PlainFrame gives null.
  return m_pDevice != nullptr ? m_pDevice->PlainFrame() : nullptr;
}

void CAvatarRuntime::SetFrameHook(CFrameHook* hook) {
  CAutoLock<CLockObject> guard(m_pLock);
  m_pFrameHook = hook;
  // The hook is stored so that a later Init gives it to the new device as well.
  if (m_pDevice != nullptr) m_pDevice->SetFrameHook(hook);
}

void CAvatarRuntime::OnEvent(const std::string&, float, float, float) {}

float CAvatarRuntime::SampleCurve(const char* name, float timeSeconds) {
  if (name == nullptr) return 0.0f;
  auto it = m_curves.find(name);
  if (it == m_curves.end()) return 0.0f;
  double ms = static_cast<double>(timeSeconds) * 1000.0;
  // Seconds become whole milliseconds, so 1.5 becomes 1500. Non-finite values, or magnitudes of
  // 2e9 ms or more, become 0 to keep the int32 cast in range.
  int32_t time = std::isfinite(ms) && std::fabs(ms) < 2.0e9 ? static_cast<int32_t>(ms) : 0;
  // The frame duration is truncated to whole units before sampling.
  return SampleKeyframeCurve(it->second, time, static_cast<int32_t>(m_frameDuration));
}

// Scripts that query a value always get -1.
float CAvatarRuntime::QueryValue() { return -1.0f; }
// Script text output goes to a frame recorder, which the engine never
// installs; without one it is dropped.
void CAvatarRuntime::PrintText(const std::string& text) {
  if (CFrameRecorder* recorder = Recorder()) recorder->AppendText(text);
}
void CAvatarRuntime::SetNameList(const std::vector<std::string>&) {}
void CAvatarRuntime::OnMarker(uint16_t, uint16_t, uint16_t) {}
void CAvatarRuntime::PrintValue(float value) {
  if (CFrameRecorder* recorder = Recorder()) recorder->AppendText(FormatScriptValue("%f", value));
}
void CAvatarRuntime::PrintFormatted(const char* format, float value) {
  if (CFrameRecorder* recorder = Recorder()) recorder->AppendText(FormatScriptValue(format, value));
}
void CAvatarRuntime::EmitValue1(float) {}
void CAvatarRuntime::EmitValue2(float) {}
void CAvatarRuntime::EmitValue3(float) {}
