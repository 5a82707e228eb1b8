/*
 * voxavatar: real-time talking-avatar engine.
 *
 * The whole interface is sixteen plain C functions. A host creates a context,
 * turns an avatar package (and optionally a background picture) into data
 * handles, sets parameters, streams audio with koProcessAudioData and receives
 * rendered frames and audio through the callbacks it installs as parameters.
 *
 * Plain C99; every function returns a status code (0 success, 10301 more audio
 * needed, negative codes for failure) except koGetVersion and
 * koSetLoggerFunction.
 */
#ifndef VOXAVATAR_H
#define VOXAVATAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VOX_BUILDING_LIBRARY)
#define KO_API __attribute__((visibility("default")))
#else
#define KO_API
#endif

/* Status codes. */
#define KO_OK 0
#define KO_NEED_MORE_DATA 10301         /* the audio was used as far as it goes */
#define KO_ERR_FORMAT (-10301)          /* format not available */
#define KO_ERR_MISSING (-10302)         /* missing context or argument, or zero size */
#define KO_ERR_NOT_READY (-10303)       /* not initialised or not ready */
#define KO_ERR_INVALID_VALUE (-10304)   /* invalid value */
#define KO_ERR_OUT_OF_MEMORY (-10305)   /* out of memory */
#define KO_ERR_INTERNAL (-10306)        /* internal critical error */
#define KO_ERR_NOT_SUPPORTED (-10307)   /* key or value not supported, or change refused */

/* Opaque handles: engine context, avatar handle, image handle. */
typedef void* koHandle;

/*
 * One parameter entry. value carries a number in its low 32 bits (an f32 key
 * carries the float's bit pattern there), or a pointer, a handle or a nested
 * koParameters list, as each key says. The engine writes result (and, when
 * reading, value).
 */
typedef struct koParameter {
  uint32_t key;
  uintptr_t value;
  int32_t result;
} koParameter;

typedef struct koParameters {
  uint32_t count;
  koParameter* list;
} koParameters;

/* Preview picture: 24-bit blue, green, red rows of stride bytes. */
typedef struct koImage {
  uint32_t width;
  uint32_t height;
  uint32_t padding; /* bytes added at the end of each row */
  uint32_t stride;  /* bytes per row, a multiple of 4 */
  uint8_t* data;    /* height x stride bytes, or null to let the engine allocate */
} koImage;

/* Host callbacks. None returns a result. */
typedef void (*koLoggerFunction)(int32_t level, const char* text, uint32_t length, void* user_data);
typedef void (*koAudioCallback)(const void* data, uint32_t bytes, void* user_data);
typedef void (*koVideoFrameCallback)(const void* picture, uint32_t bytes, void* user_data);
typedef void (*koEncodedFrameCallback)(const void* data, uint32_t bytes, void* user_data);

/* Parameter keys. */
enum koParameterKey {
  KO_KEY_BACKGROUND_COLOR = 0,     /* pointer to 3 bytes blue, green, red */
  KO_KEY_BACKGROUND_IMAGE = 1,     /* image handle */
  KO_KEY_AVATAR = 2,               /* avatar handle */
  KO_KEY_PLAY_ANIMATION = 3,       /* pointer to a text, kept until the next frame */
  KO_KEY_INPUT_AUDIO_FORMAT = 5,   /* 0 = PCM */
  KO_KEY_INPUT_CHANNELS = 6,
  KO_KEY_INPUT_RATE = 7,
  KO_KEY_INPUT_SAMPLE_FORMAT = 8,  /* nested list: sub-key 0 bits, 2 sample flag */
  KO_KEY_CAMERA_KIND = 10,         /* 0 BGR24, 1 32-bit, 2 I420 */
  KO_KEY_CAMERA_SIZE_INDEX = 11,
  KO_KEY_CAMERA_WIDTH = 12,
  KO_KEY_CAMERA_HEIGHT = 13,
  KO_KEY_CAMERA_FPS = 14,          /* f32 bits */
  KO_KEY_CAMERA_SETTING = 15,
  KO_KEY_OUTPUT_AUDIO_FORMAT = 16,
  KO_KEY_OUTPUT_BIT_RATE = 17,
  KO_KEY_OUTPUT_CHANNELS = 18,
  KO_KEY_OUTPUT_RATE = 19,
  KO_KEY_INPUT_AUDIO_CALLBACK = 20,
  KO_KEY_INPUT_AUDIO_USER_DATA = 21,
  KO_KEY_OUTPUT_AUDIO_CALLBACK = 22,
  KO_KEY_OUTPUT_AUDIO_USER_DATA = 23,
  KO_KEY_OUTPUT_SAMPLE_FORMAT = 24, /* nested list: sub-keys 0, 1, 5 */
  KO_KEY_OUTPUT_VIDEO_FORMAT = 25,  /* 0 BGR24, 1 32-bit, 2 I420 */
  KO_KEY_OUTPUT_SIZE_INDEX = 26,
  KO_KEY_OUTPUT_WIDTH = 27,
  KO_KEY_OUTPUT_HEIGHT = 28,
  KO_KEY_OUTPUT_FPS = 36,           /* f32 bits */
  KO_KEY_RENDER_QUALITY = 37,       /* 0 to 3 */
  KO_KEY_CAMERA_PICTURE_FLAGS = 38,
  KO_KEY_OUTPUT_FILE_NAME = 39,
  KO_KEY_OUTPUT_FILE_TYPE = 40,
  KO_KEY_RAW_FRAME_CALLBACK = 41,
  KO_KEY_RAW_FRAME_USER_DATA = 42,
  KO_KEY_FRAME_CALLBACK = 43,
  KO_KEY_FRAME_USER_DATA = 44,
  /* Host memory that receives each converted frame instead of an
     engine-owned buffer; null returns to the engine's own. The engine cannot
     check its size: it must hold at least width x height x 4 bytes (keys 27
     and 28; the height doubled while bit 0 of key 38 is set), whatever the
     output format, and stay valid until key 45 is set again or the context
     is destroyed. When the output size grows, set a large enough buffer in
     the same call. The converted-frame callback receives a pointer into it. */
  KO_KEY_HOST_OUTPUT_BUFFER = 45,
  KO_KEY_TRACKER_MODE = 52,
  KO_KEY_SPEECH_LEVEL_MODE = 53     /* 0 phoneme mode, other values speech level */
};

KO_API int32_t koCreateAvatarCtx(const uint8_t* data, uint32_t size, koHandle* out);
KO_API int32_t koCreateCtx(koHandle* out);
KO_API int32_t koCreateImageCtx(const uint8_t* data, uint32_t size, koHandle* out);
KO_API int32_t koDestroyAvatarCtx(koHandle avatar);
KO_API int32_t koDestroyCtx(koHandle ctx);
KO_API int32_t koDestroyImageCtx(koHandle image);
KO_API int32_t koDoneLibrary(void);
KO_API int32_t koFreePreviewImage(koImage* image);
KO_API int32_t koGetParameters(koHandle ctx, koParameters* params);
KO_API int32_t koGetPreviewImage(koHandle ctx, koImage* image);
KO_API const char* koGetVersion(void);
KO_API int32_t koInitLibrary(void);
KO_API int32_t koProcessAudioData(koHandle ctx, const uint8_t* data, uint32_t size, uint32_t* consumed);
KO_API int32_t koProcessVideoData(koHandle ctx, const uint8_t* data, uint32_t size, uint32_t* consumed);
KO_API void koSetLoggerFunction(koLoggerFunction callback, void* user_data, int32_t min_level);
KO_API int32_t koSetParameters(koHandle ctx, koParameters* params);

#ifdef __cplusplus
}
#endif

#endif /* VOXAVATAR_H */
