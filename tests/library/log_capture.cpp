// LogCapture's body for the library's tests: through the exported setter,
// as a host installs its logger.
#define VOX_LOG_CAPTURE_VIA_EXPORT
#include "support/log_capture_impl.h"
