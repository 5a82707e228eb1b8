// The avatar as the engine drives it: a software render device, a scene with
// the avatar's head and body meshes, their textures and a behaviour script
// whose variables move blend shapes and transforms.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "avatar/render/render_device.h"
#include "avatar/script/script_host.h"
#include "imaging/imaging.h"

class CBufferCache;
class CFrameRecorder;
class CScriptMachine;
class CSoftwareRenderDevice;
class CScene;
class CTextureList;
class CMorphController;
class CMesh;
class CXmlDocumentSource;

// Answers of the runtime (the renderer turns them into its own).
enum class RuntimeStatus {
  Ok,
  NoMemory,
  NoDevice,
  DeviceRefused,
  BadModel,
  BadScript,
  BadTexture,
  BadFormat,
  CopyFailed,
  NoCache,       // a null buffer cache
  DeviceExists,  // a buffer cache offered after Init
};

// Binding kinds of script variables.
enum ScriptBindKind : uint32_t {
  SBK_MORPH = 1,
  SBK_POSITION = 2,
  SBK_ROTATION = 3,
  SBK_SCALE = 4,
};

class CAvatarRuntime : public CScriptEventSink, public CScriptValueSource, public CScriptOutput {
public:
  // Transform binding slots: head then body, each position, rotation, scale,
  // each x, y, z.
  static constexpr int kTransformSlots = 18;
  // A version-1 script that never raises "ready" is updated at most this
  // many times per frame.
  static constexpr uint32_t kMaxReadyUpdates = 64;

  explicit CAvatarRuntime(CLockObject* lock = nullptr);
  ~CAvatarRuntime() override;
  CAvatarRuntime(const CAvatarRuntime&) = delete;
  CAvatarRuntime& operator=(const CAvatarRuntime&) = delete;

  // Loading and binding.
  RuntimeStatus Init(uint32_t width, uint32_t height, uint32_t internalFormat, uint32_t outputFormat, uint8_t flip,
                     uint32_t quality);
  RuntimeStatus Resize(int32_t width, int32_t height, uint32_t quality);
  RuntimeStatus LoadModel(const CMemoryBlock& model);
  RuntimeStatus AddTexture(const char* name, const CMemoryBlock& pixels, uint32_t format, uint32_t width,
                           uint32_t height);
  RuntimeStatus SetBackgroundImage(const CMemoryBlock& pixels, uint32_t width, uint32_t height);
  RuntimeStatus SetBackgroundColor(uint32_t pixel);
  RuntimeStatus LoadScript(const CMemoryBlock& script, uint32_t seed);
  RuntimeStatus LoadControllerConfig(const CXmlDocumentSource* document);
  RuntimeStatus BindScript();
  // Empties the script machine and the bindings (no entry runs).
  void UnloadScript();
  void Release();

  // Frame cycle.
  void SetTime(uint32_t time);
  void RunEvent(const char* name);
  void Stop();
  void SetViseme(uint32_t visemeId, float weight);
  void SetInput(const char* name, float value);
  bool IsStopped();
  void BeginRealTime(float frameDuration, uint8_t voiceActivity);
  RuntimeStatus RenderFrame();
  RuntimeStatus CopyFrame(uint8_t* destination);
  // The last rendered frame's bytes when CopyFrame would write them as they
  // are (the device's PlainFrame), else null.
  const uint8_t* FinishedFrame();
  void SetFrameHook(CFrameHook* hook);

  // ---- frame recording, replay and further operations (the engine calls
  // none of them) ----
  // The recorder stays the caller's; null removes it.
  void SetRecorder(CFrameRecorder* recorder);
  // The recorder, emptied first when a recorded frame is pending.
  CFrameRecorder* GetRecorder();
  // A frame computed from the script and stored under the frame number
  // (transforms appended, weights replaced); nothing is drawn.
  RuntimeStatus RecordFrame(uint32_t frame);
  // A stored frame drawn without the script: transforms of a frame with
  // nothing stored stay as they are, weights not stored are 0.0.
  RuntimeStatus ReplayFrame(uint32_t frame);
  void ClearRecordings();
  // Component x, y or z of the head's stored transforms; 0.0 for a frame
  // with nothing stored.
  float GetRecordedHeadPositionX(uint32_t frame);
  float GetRecordedHeadPositionY(uint32_t frame);
  float GetRecordedHeadPositionZ(uint32_t frame);
  float GetRecordedHeadRotationX(uint32_t frame);
  float GetRecordedHeadRotationY(uint32_t frame);
  float GetRecordedHeadRotationZ(uint32_t frame);
  float GetRecordedHeadScaleX(uint32_t frame);
  float GetRecordedHeadScaleY(uint32_t frame);
  float GetRecordedHeadScaleZ(uint32_t frame);
  // "RealTime" 0, "in_MovieDuration" and "in_FrameDuration", then "on_Play".
  void BeginMovie(uint32_t movieDuration, float frameDuration);
  // Held for the next Init, which gives it to the device; NoCache for
  // null, DeviceExists once a device exists.
  RuntimeStatus SetBufferCache(CBufferCache* cache);
  // Init with 32-bit blue, green, red frames in and out, no options, no
  // flip.
  RuntimeStatus InitDefault(uint32_t width, uint32_t height);
  // Scene accessors: 3 without a scene (before Init).
  int32_t SetModelPosition(float x, float y, float z);
  int32_t GetModelPosition(float* x, float* y, float* z);
  int32_t GetSceneRotation(float* x, float* y, float* z);
  int32_t SetSceneRotation(float x, float y, float z);
  int32_t SetSceneScale(float x, float y, float z);
  // Mesh accessors: 7 without a loaded model or device record.
  int32_t GetHeadPosition(float* x, float* y, float* z);
  int32_t GetBodyPosition(float* x, float* y, float* z);
  int32_t GetHeadCentre(float* x, float* y, float* z);
  int32_t GetBodyCentre(float* x, float* y, float* z);

  // Script host interfaces.
  void OnEvent(const std::string& name, float a, float b, float c) override;
  float SampleCurve(const char* name, float timeSeconds) override;
  float QueryValue() override;
  void PrintText(const std::string& text) override;
  void SetNameList(const std::vector<std::string>& names) override;
  void OnMarker(uint16_t a, uint16_t b, uint16_t c) override;
  void PrintValue(float value) override;
  void PrintFormatted(const char* format, float value) override;
  void EmitValue1(float value) override;
  void EmitValue2(float value) override;
  void EmitValue3(float value) override;

  // Read access for the renderer and tests.
  CScriptMachine* ScriptMachine() { return m_pScriptMachine.get(); }
  CSoftwareRenderDevice* Device() { return m_pDevice.get(); }
  CScene* Scene() { return m_pScene.get(); }
  CMesh* HeadMesh() { return m_pHeadMesh; }
  CMesh* BodyMesh() { return m_pBodyMesh; }
  uint32_t CurrentTime() const { return m_currentTime; }
  float FrameDuration() const { return m_frameDuration; }
  const std::map<uint32_t, int32_t>& VisemeBindings() const { return m_visemeBindings; }
  const std::map<int32_t, std::pair<std::string, std::string>>& HeadMorphBindings() const { return m_headMorphBindings; }
  const std::map<int32_t, std::pair<std::string, std::string>>& BodyMorphBindings() const { return m_bodyMorphBindings; }
  const int32_t* TransformBindings() const { return m_transformBindings; }
  const std::vector<std::pair<std::string, float>>& Presets() const { return m_presets; }

  // Replaces the scene and texture list with fresh ones on the device, so
  // nothing of an earlier avatar stays. False when memory runs out (the old
  // ones are kept then).
  bool RenewScene();

private:
  using TargetList = std::vector<std::pair<std::string, int32_t>>;
  using MorphBindings = std::map<int32_t, std::pair<std::string, std::string>>;

  // Recorded transforms: body position, rotation, scale, then head.
  using TransformTable = std::map<uint32_t, std::vector<float>>;
  using WeightTable = std::map<uint32_t, std::map<int32_t, float>>;
  static constexpr int kRecordedBody = 0, kRecordedHead = 3;

  void ClearBindings();
  void UpdateScript();
  // Each applied triple is appended to recorded[kind] when given.
  void ApplyTransforms(CMesh* mesh, const int32_t* slots, std::vector<float>* const* recorded = nullptr);
  // Each applied weight is stored in recorded when given.
  void ApplyMorphs(CMorphController* controller, const MorphBindings& bindings,
                   std::map<int32_t, float>* recorded = nullptr);
  // The recorder after a pending clear; null without one.
  CFrameRecorder* Recorder();
  void RecordVariables();
  void ZeroVisemeInputs();
  // Frame hook, clear, scene, present, viseme inputs back to 0.
  void DrawFrame();
  void ReplayTransforms(CMesh* mesh, int first, uint32_t frame, const int32_t* slots);
  void ReplayMorphWeights(CMorphController* controller, const MorphBindings& bindings, uint32_t frame);
  float RecordedHeadValue(int kind, uint32_t frame, int component) const;
  void BindVariable(int32_t index);

  std::map<uint32_t, int32_t> m_visemeBindings;
  MorphBindings m_headMorphBindings;
  MorphBindings m_bodyMorphBindings;
  std::map<std::string, KeyframeCurve> m_curves;
  float m_frameDuration = 0.0f;
  std::unique_ptr<CScriptMachine> m_pScriptMachine;
  std::unique_ptr<CSoftwareRenderDevice> m_pDevice;
  std::unique_ptr<CScene> m_pScene;
  std::unique_ptr<CTextureList> m_pTextureList;
  CMorphController* m_pHeadController = nullptr;
  CMorphController* m_pBodyController = nullptr;
  CMesh* m_pHeadMesh = nullptr;
  CMesh* m_pBodyMesh = nullptr;
  uint32_t m_currentTime = 0;
  int32_t m_transformBindings[kTransformSlots];
  int32_t m_readyIndex = -1;
  TargetList m_bodyTargets;
  TargetList m_headTargets;
  CFrameHook* m_pFrameHook = nullptr;
  CLockObject* m_pLock;
  std::vector<std::pair<std::string, float>> m_presets;
  CFrameRecorder* m_pRecorder = nullptr;
  uint8_t m_pendingClear = 0;
  TransformTable m_recordedTransforms[6];
  WeightTable m_recordedWeights;
  CBufferCache* m_pBufferCache = nullptr;
};
