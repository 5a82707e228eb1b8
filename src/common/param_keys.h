// Every parameter key by name, those the public header names and those it
// does not. Code compares keys only through these names.
#pragma once

#include <cstdint>

#include "voxavatar.h"

enum class ParamKey : uint32_t {
  BackgroundColor = KO_KEY_BACKGROUND_COLOR,
  BackgroundImage = KO_KEY_BACKGROUND_IMAGE,
  Avatar = KO_KEY_AVATAR,
  PlayAnimation = KO_KEY_PLAY_ANIMATION,
  // Keys 4, 9 and 46 to 50 belong to offline rendering, which this engine
  // does not do: they are refused on both sides.
  OfflineOnly4 = 4,
  InputAudioFormat = KO_KEY_INPUT_AUDIO_FORMAT,
  InputChannels = KO_KEY_INPUT_CHANNELS,
  InputRate = KO_KEY_INPUT_RATE,
  InputSampleFormat = KO_KEY_INPUT_SAMPLE_FORMAT,
  OfflineOnly9 = 9,
  CameraKind = KO_KEY_CAMERA_KIND,
  CameraSizeIndex = KO_KEY_CAMERA_SIZE_INDEX,
  CameraWidth = KO_KEY_CAMERA_WIDTH,
  CameraHeight = KO_KEY_CAMERA_HEIGHT,
  CameraFps = KO_KEY_CAMERA_FPS,
  CameraSetting = KO_KEY_CAMERA_SETTING,
  OutputAudioFormat = KO_KEY_OUTPUT_AUDIO_FORMAT,
  OutputBitRate = KO_KEY_OUTPUT_BIT_RATE,
  OutputChannels = KO_KEY_OUTPUT_CHANNELS,
  OutputRate = KO_KEY_OUTPUT_RATE,
  InputAudioCallback = KO_KEY_INPUT_AUDIO_CALLBACK,
  InputAudioUserData = KO_KEY_INPUT_AUDIO_USER_DATA,
  OutputAudioCallback = KO_KEY_OUTPUT_AUDIO_CALLBACK,
  OutputAudioUserData = KO_KEY_OUTPUT_AUDIO_USER_DATA,
  OutputSampleFormat = KO_KEY_OUTPUT_SAMPLE_FORMAT,
  OutputVideoFormat = KO_KEY_OUTPUT_VIDEO_FORMAT,
  OutputSizeIndex = KO_KEY_OUTPUT_SIZE_INDEX,
  OutputWidth = KO_KEY_OUTPUT_WIDTH,
  OutputHeight = KO_KEY_OUTPUT_HEIGHT,
  // Keys 29 to 35 configure a video encoder the real-time engine does not
  // have: they are checked, stored, read back and mark their bits, and no
  // stage reads their values. The names follow their defaults.
  EncoderBitRate = 29,
  EncoderMaxFrameRate = 30,
  EncoderKeyInterval = 31,
  EncoderPasses = 32,
  RealTimeBitRate = 33,
  RealTimeFlags = 34,
  RealTimeCodecTag = 35,
  OutputFps = KO_KEY_OUTPUT_FPS,
  RenderQuality = KO_KEY_RENDER_QUALITY,
  CameraPictureFlags = KO_KEY_CAMERA_PICTURE_FLAGS,
  OutputFileName = KO_KEY_OUTPUT_FILE_NAME,
  OutputFileType = KO_KEY_OUTPUT_FILE_TYPE,
  RawFrameCallback = KO_KEY_RAW_FRAME_CALLBACK,
  RawFrameUserData = KO_KEY_RAW_FRAME_USER_DATA,
  FrameCallback = KO_KEY_FRAME_CALLBACK,
  FrameUserData = KO_KEY_FRAME_USER_DATA,
  HostOutputBuffer = KO_KEY_HOST_OUTPUT_BUFFER,
  OfflineOnly46 = 46,
  OfflineOnly47 = 47,
  OfflineOnly48 = 48,
  OfflineOnly49 = 49,
  OfflineOnly50 = 50,
  TrackerMode = KO_KEY_TRACKER_MODE,
  SpeechLevelMode = KO_KEY_SPEECH_LEVEL_MODE,
};

// Bits of the camera picture flags (key 38).
inline constexpr uint32_t kVideoFlagCameraHalf = 0x1;  // camera picture below the avatar
inline constexpr uint32_t kVideoFlagDrawPose = 0x2;    // draw the tracked face pose

// Sub-keys of the input sample format list (key 8).
enum class InputSampleKey : uint32_t {
  Bits = 0,
  Flag = 2,
};

// Sub-keys of the output sample format list (key 24).
enum class OutputSampleKey : uint32_t {
  Bits = 0,
  Flag = 1,
  Setting = 5,
};

constexpr ParamKey KeyOf(const koParameter& entry) { return static_cast<ParamKey>(entry.key); }
constexpr uint32_t KeyNumber(ParamKey key) { return static_cast<uint32_t>(key); }

// Keys of offline rendering, refused with -10307 on set and on read.
constexpr bool IsOfflineOnlyKey(ParamKey key) {
  switch (key) {
    case ParamKey::OfflineOnly4:
    case ParamKey::OfflineOnly9:
    case ParamKey::OfflineOnly46:
    case ParamKey::OfflineOnly47:
    case ParamKey::OfflineOnly48:
    case ParamKey::OfflineOnly49:
    case ParamKey::OfflineOnly50:
      return true;
    default:
      return false;
  }
}

// Callbacks, their user data and the host output buffer: stored as given.
constexpr bool IsPointerKey(ParamKey key) {
  switch (key) {
    case ParamKey::InputAudioCallback:
    case ParamKey::InputAudioUserData:
    case ParamKey::OutputAudioCallback:
    case ParamKey::OutputAudioUserData:
    case ParamKey::RawFrameCallback:
    case ParamKey::RawFrameUserData:
    case ParamKey::FrameCallback:
    case ParamKey::FrameUserData:
    case ParamKey::HostOutputBuffer:
      return true;
    default:
      return false;
  }
}

// Keys 33, 34 and 35: stored with the real-time rules, not in the parameter
// record.
constexpr bool IsRealTimeEncoderKey(ParamKey key) {
  return key == ParamKey::RealTimeBitRate || key == ParamKey::RealTimeFlags || key == ParamKey::RealTimeCodecTag;
}
