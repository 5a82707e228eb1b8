// LogCapture's body for the engine's tests, through the logger itself.
#include "support/log_capture_impl.h"
