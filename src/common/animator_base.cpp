#include "common/animator_base.h"

#include "common/preview_image.h"

CAnimatorBase::CAnimatorBase(CEnginePorts ports)
    : m_stages(std::move(ports)), m_store(this), m_preview(std::make_unique<CPreviewImage>(m_stages, m_store.Params())) {
  // A context missing a stage would fail on first use; fill the gap with the
  // stand-in that refuses honestly.
  if (!m_stages.renderer) m_stages.renderer = CreateUnavailableRenderer();
  if (!m_stages.videoOutput) m_stages.videoOutput = CreateUnavailableVideoOutput();
  if (!m_stages.audio) m_stages.audio = CreateUnavailableAudio();
  if (!m_stages.tracker) m_stages.tracker = CreateUnavailableFaceTracker();
}

CAnimatorBase::~CAnimatorBase() { ReleaseStages(); }

void CAnimatorBase::ReleaseStages() {
  // The tracker's thread goes first: it may still be composing into the
  // video output's picture.
  m_stages.tracker.reset();
  m_stages.audio.reset();
  m_store.Params().animationQueue.clear();
  m_store.Params().fileName.clear();
  m_stages.videoOutput.reset();
  m_stages.renderer.reset();
  m_outputFile.Close();
}

void CAnimatorBase::SetDefaults() { m_store.SetDefaults(); }

int32_t CAnimatorBase::RenderPreview(koImage* image) { return m_preview->Render(image); }

int32_t CAnimatorBase::SetParameter(koParameter& entry) { return m_store.Set(entry); }

int32_t CAnimatorBase::GetParameter(koParameter& entry) { return m_store.Get(entry, m_stages.audio->InputFormat()); }
