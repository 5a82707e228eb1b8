// LogCapture's body for the platform's tests, through the logger itself.
#include "support/log_capture_impl.h"
