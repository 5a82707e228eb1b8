#include "imaging/tiff_strip_rows.h"

#include <Magick++.h>
#include <tiffio.h>

#include <atomic>
#include <mutex>

namespace {

// The count for directories read on this thread; 0 leaves them as they are.
thread_local uint32_t t_rows = 0;

// The extender in place before ours, called first. Other threads may open
// TIFF files of their own while it is installed.
std::atomic<TIFFExtendProc> g_previous{nullptr};
std::atomic<bool> g_installed{false};

void GiveStripRows(TIFF* tiff) {
  if (const TIFFExtendProc previous = g_previous.load(); previous != nullptr) previous(tiff);
  // Only in an image directory: a metadata directory (EXIF, GPS) has no
  // such field, and setting it there would be an error.
  if (t_rows != 0 && TIFFFindField(tiff, TIFFTAG_ROWSPERSTRIP, TIFF_ANY) != nullptr) {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, t_rows);
  }
}

// The image library's TIFF reader installs its own extender when it is
// registered, keeping the one before it; ours goes on top of it, so it
// can be taken off again when this library is unloaded and the TIFF
// library never calls into code that is gone.
void Install() {
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  (void)MagickCore::GetMagickInfo("TIFF", exception);
  MagickCore::DestroyExceptionInfo(exception);
  g_previous.store(TIFFSetTagExtender(GiveStripRows));
  g_installed.store(true);
}

struct CUninstall {
  ~CUninstall() {
    if (!g_installed.load()) return;
    const TIFFExtendProc current = TIFFSetTagExtender(g_previous.load());
    // Someone installed theirs on top of ours: leave theirs in place.
    if (current != GiveStripRows) TIFFSetTagExtender(current);
  }
} g_uninstall;

}  // namespace

CTiffStripRows::CTiffStripRows(uint32_t rows) : m_previous(t_rows) {
  static std::once_flag once;
  std::call_once(once, Install);
  t_rows = rows;
}

CTiffStripRows::~CTiffStripRows() { t_rows = m_previous; }
