// Speech analysis's front door: what the rest of the engine may use.
//
// - The lip-sync analyzer and how a session sets it up (lip_sync_analyzer,
//   lip_sync_session): 64-sample blocks of 8 kHz speech in, one viseme list
//   per output frame out (viseme_list).
// - The visemes map and the engine-wide default one (viseme_map).
// - Whether a usable acoustic model is built in (acoustic_model).
// - The feature tables and the filter bank, built at load time
//   (feature_transform, speech_front_end), and the analysis block length.
//
// Everything else in this folder (recognizer, decoder, mixtures, filters,
// tables) serves these.
#pragma once

#include "speech/acoustic_model.h"
#include "speech/feature_transform.h"
#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/speech_front_end.h"
#include "speech/viseme_list.h"
#include "speech/viseme_map.h"
