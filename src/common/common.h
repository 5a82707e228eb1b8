// The engine context's common part: what the real-time layer and the
// exports may use.
//
// - CAnimatorBase, the part every context holds (animator_base): the stages
//   behind their ports (engine_ports), the parameter store with the keys
//   and dirty groups (parameter_store, param_keys, animator_params), the
//   output file (output_file) and the preview.
// - The stages the session drives: the video output (video_output) and the
//   head pose the face tracker hands over (head_pose).
// - The default visemes map's fill (default_visemes) and the preview pixels
//   handed to hosts (preview_buffer).
// - For the exports: the guard that keeps exceptions from the host
//   (export_guard), the registry of live handles (handle_registry), the
//   load-time globals (load_time_globals) and the mapping of the layers'
//   answers to the public status codes (public_status).
//
// The audio pipeline with its converters and codecs, the tracker thread,
// the renderer's adapter and the preview's drawing stay behind these.
#pragma once

#include "common/animator_base.h"
#include "common/animator_params.h"
#include "common/default_visemes.h"
#include "common/engine_ports.h"
#include "common/export_guard.h"
#include "common/handle_registry.h"
#include "common/head_pose.h"
#include "common/load_time_globals.h"
#include "common/output_file.h"
#include "common/param_keys.h"
#include "common/parameter_store.h"
#include "common/preview_buffer.h"
#include "common/public_status.h"
#include "common/video_output.h"
