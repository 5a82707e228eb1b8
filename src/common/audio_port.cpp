/*
 * Lets the engine context reach the audio pipeline through records of nine 32-bit words. Each
 * format call bit-copies the caller's record into a CAudioFormat, runs the shared normaliser or
 * the pipeline's own step, and copies the result back. The pipeline is held by value, so the
 * analyzer given to the constructor lives as long as the port.
 */
#include "common/audio_port.h"

#include <bit>
#include <cstddef>

// The context's record and the pipeline's are the same nine words; the
// asserts keep them so, and a conversion is then a bit copy.
static_assert(sizeof(AudioFormatWords) == sizeof(CAudioFormat), "both records are nine 32-bit words");
static_assert(offsetof(AudioFormatWords, channels) == offsetof(CAudioFormat, channels));
static_assert(offsetof(AudioFormatWords, rate) == offsetof(CAudioFormat, rate));
static_assert(offsetof(AudioFormatWords, bitRate) == offsetof(CAudioFormat, bitRate));
static_assert(offsetof(AudioFormatWords, bitsPerSample) == offsetof(CAudioFormat, bitsPerSample));
static_assert(offsetof(AudioFormatWords, sampleFlag) == offsetof(CAudioFormat, sampleFlag));
static_assert(offsetof(AudioFormatWords, setting) == offsetof(CAudioFormat, settingBytes));
static_assert(offsetof(AudioFormatWords, settings) == offsetof(CAudioFormat, settings));
static_assert(offsetof(AudioFormatWords, codec) == offsetof(CAudioFormat, codecWord));

// std::bit_cast needs equal sizes, which the first assert checks; the offset asserts keep each
// named field in the same place.
CAudioFormat ToAudioFormat(const AudioFormatWords& words) { return std::bit_cast<CAudioFormat>(words); }

AudioFormatWords ToFormatWords(const CAudioFormat& format) { return std::bit_cast<AudioFormatWords>(format); }

CAudioPipelinePort::CAudioPipelinePort(std::unique_ptr<CAudioBlockAnalyzer> analyzer)
    : m_pipeline(std::move(analyzer)) {}

int32_t CAudioPipelinePort::NormalizeFormat(AudioDirection direction, int32_t formatId, AudioFormatWords& words) {
  CAudioFormat format = ToAudioFormat(words);
  const int32_t result = NormalizeAudioFormat(direction, formatId, format);
  // Only a success is written back, so a refused id leaves the caller's record as it was.
  if (result >= 0) words = ToFormatWords(format);
  return result;
}

int32_t CAudioPipelinePort::SetInputFormat(int32_t formatId, AudioFormatWords& words) {
  CAudioFormat format = ToAudioFormat(words);
  const int32_t result = m_pipeline.SetInputFormat(formatId, format);
  // Written back whatever the result, unlike NormalizeFormat, so the caller sees whatever the
  // pipeline left in the record.
  words = ToFormatWords(format);
  return result;
}

int32_t CAudioPipelinePort::SetOutputFormat(int32_t formatId, AudioFormatWords& words) {
  CAudioFormat format = ToAudioFormat(words);
  const int32_t result = m_pipeline.SetOutputFormat(formatId, format);
  words = ToFormatWords(format);
  return result;
}

AudioFormatWords CAudioPipelinePort::InputFormat() const { return ToFormatWords(m_pipeline.InputFormat()); }
