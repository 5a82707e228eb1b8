// Where the recorded English prompts are: the 8 kHz WAV files of the Debian
// package asterisk-core-sounds-en-wav (installed by scripts/setup.sh), in the
// folder that package itself ships. The folder comes from the CMake cache
// variable VOX_SPEECH_PROMPTS_DIR, the one place tests, tools and benchmarks
// take it from (link the vox_speech_prompts target).
#pragma once

#include <string>

#ifndef VOX_SPEECH_PROMPTS_DIR
#error "link vox_speech_prompts: it names the prompts folder"
#endif

inline std::string SpeechPromptDir() { return VOX_SPEECH_PROMPTS_DIR; }

// The path of one prompt by its name without ".wav", e.g. "vm-intro".
inline std::string SpeechPromptPath(const std::string& name) { return SpeechPromptDir() + "/" + name + ".wav"; }
