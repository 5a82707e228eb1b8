#include "common/audio_port.h"

#include <cstring>

static_assert(sizeof(AudioFormatWords) == sizeof(CAudioFormat), "both records are nine 32-bit words");

CAudioFormat ToAudioFormat(const AudioFormatWords& words) {
  CAudioFormat format;
  format.channels = words.channels;
  format.rate = words.rate;
  format.bitRate = words.bitRate;
  format.bitsPerSample = words.bitsPerSample;
  format.sampleFlag = words.sampleFlag;
  format.settingBytes[0] = words.setting;
  format.settingBytes[1] = words.reserved[0];
  format.settingBytes[2] = words.reserved[1];
  std::memcpy(format.settings, words.settings, sizeof format.settings);
  format.codecWord = words.codec;
  return format;
}

AudioFormatWords ToFormatWords(const CAudioFormat& format) {
  AudioFormatWords words;
  words.channels = format.channels;
  words.rate = format.rate;
  words.bitRate = format.bitRate;
  words.bitsPerSample = format.bitsPerSample;
  words.sampleFlag = format.sampleFlag;
  words.setting = format.settingBytes[0];
  words.reserved[0] = format.settingBytes[1];
  words.reserved[1] = format.settingBytes[2];
  std::memcpy(words.settings, format.settings, sizeof words.settings);
  words.codec = format.codecWord;
  return words;
}

CAudioPipelinePort::CAudioPipelinePort(std::unique_ptr<CAudioBlockAnalyzer> analyzer)
    : m_pipeline(std::move(analyzer)) {}

int32_t CAudioPipelinePort::NormalizeFormat(AudioDirection direction, int32_t formatId, AudioFormatWords& words) {
  CAudioFormat format = ToAudioFormat(words);
  const int32_t result = NormalizeAudioFormat(direction, formatId, format);
  if (result >= 0) words = ToFormatWords(format);
  return result;
}

int32_t CAudioPipelinePort::SetInputFormat(int32_t formatId, AudioFormatWords& words) {
  CAudioFormat format = ToAudioFormat(words);
  const int32_t result = m_pipeline.SetInputFormat(formatId, format);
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
