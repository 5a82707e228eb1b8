#pragma once

#include "imaging/imaging.h"
