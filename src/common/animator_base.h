// The engine context's common part: the stages it owns, the output file,
// the parameter store and the preview.
#pragma once

#include <cstdint>
#include <memory>

#include "common/engine_ports.h"
#include "common/output_file.h"
#include "common/parameter_store.h"
#include "voxavatar.h"

// The preview picture behind RenderPreview; its header stays inside the
// folder.
class CPreviewImage;

class CAnimatorBase {
public:
  explicit CAnimatorBase(CEnginePorts ports);
  virtual ~CAnimatorBase();
  CAnimatorBase(const CAnimatorBase&) = delete;
  CAnimatorBase& operator=(const CAnimatorBase&) = delete;

  // Every key's default and the initial dirty words.
  void SetDefaults();
  // The per-key rules; the entry's result is written and also answered.
  int32_t SetParameter(koParameter& entry);
  int32_t GetParameter(koParameter& entry);
  // Writes an apply result into every entry of key (or of a sub-key in the
  // key's nested lists) that the setter accepted.
  template <class TKey>
  static void SetParamResult(int32_t result, koParameters* list, TKey key) {
    CParameterStore::SetResult(result, list, key);
  }

  // Renders the avatar's first real-time frame into image (the engine's
  // buffer when image->data is null). 0, or -10305 without a buffer.
  int32_t RenderPreview(koImage* image);

  bool IsInitialised() const { return m_initialised; }
  const ParamGroup& Dirty() const { return m_store.Dirty(); }
  const CAnimatorParams& Params() const { return m_store.Params(); }

protected:
  // Releases the stages in teardown order; safe to call twice.
  void ReleaseStages();

  // Whether the context counts as initialised, decided at the end of each
  // parameter call.
  bool m_initialised = false;
  CEnginePorts m_stages;
  COutputFile m_outputFile;
  CParameterStore m_store;
  std::unique_ptr<CPreviewImage> m_preview;
};
