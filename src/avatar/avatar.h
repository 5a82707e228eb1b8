// The avatar's front door: what the rest of the engine may use.
//
// - The avatar package a host hands over and the in-memory avatar blob the
//   engine keeps (avatar_package).
// - The avatar renderer a context drives: loading, background, real-time
//   run, frames (avatar_renderer, with the runtime it holds).
//
// The scene, model reader, behaviour-script machine, software renderer and
// frame recording behind them are reached only through these.
#pragma once

#include "avatar/avatar_package.h"
#include "avatar/avatar_renderer.h"
