// Speech analysis's front door: what the rest of the engine may use.
//
// - The lip-sync analyzer and how a session sets it up (lip_sync_analyzer,
//   lip_sync_session): 64-sample blocks of 8 kHz speech in, one viseme list
//   per output frame out (viseme_list).
// - The visemes map and the engine-wide default one (viseme_map).
// - The analysis block length, the feature tables and the filter bank built
//   at load time, and whether a usable acoustic model is built in
//   (speech_shared).
//
// Everything else in this folder (recognizer, decoder, mixtures, front end,
// filters, tables) serves these; the door does not include it, so only the
// folder's own files and tests, and the tools and benchmarks that study it,
// name it.
#pragma once

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/speech_shared.h"
#include "speech/viseme_list.h"
#include "speech/viseme_map.h"
