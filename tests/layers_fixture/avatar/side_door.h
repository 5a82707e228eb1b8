#pragma once

#include "imaging/inner.h"
