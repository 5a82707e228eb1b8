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

/*
 * Status codes. Each function below lists the codes it can answer, one line
 * each saying what was wrong; koGetVersion and koSetLoggerFunction answer
 * none. With a logger installed (koSetLoggerFunction), the engine also logs
 * a line on most failures.
 */
#define KO_OK 0
#define KO_NEED_MORE_DATA 10301         /* the audio was used as far as it goes */
#define KO_ERR_FORMAT (-10301)          /* format not available */
#define KO_ERR_MISSING (-10302)         /* missing context or argument, or zero size (koCreateAvatarCtx
                                           answers its reader's -22 for missing package bytes) */
#define KO_ERR_NOT_READY (-10303)       /* not initialised or not ready */
#define KO_ERR_INVALID_VALUE (-10304)   /* invalid value */
#define KO_ERR_OUT_OF_MEMORY (-10305)   /* out of memory */
#define KO_ERR_INTERNAL (-10306)        /* internal critical error */
#define KO_ERR_NOT_SUPPORTED (-10307)   /* key or value not supported, or change refused */

/* Codes of the avatar package reader, which koCreateAvatarCtx answers unchanged. */
#define KO_ERR_PACKAGE_NO_DATA (-22)        /* no package bytes: data null or size 0 */
#define KO_ERR_PACKAGE_DIRECTORY (-2401)    /* not an avatar package: its directory does not read */
#define KO_ERR_PACKAGE_ENTRY (-2403)        /* package damaged or truncated, or a model or texture missing */
#define KO_ERR_PACKAGE_DESCRIPTION (-2405)  /* its description.xml is not well-formed XML */
#define KO_ERR_PACKAGE_CHARACTER (-2406)    /* its real-time character script is missing */
/* Code of the avatar loader, in a key-2 entry of koSetParameters. */
#define KO_ERR_AVATAR_BLOB (-2407)          /* the value is no live avatar handle made by koCreateAvatarCtx
                                               (e.g. the package bytes, or a destroyed handle) */
/* Codes of the picture decoder, which koCreateImageCtx answers unchanged. */
#define KO_ERR_PICTURE_MEMORY (-12)         /* the picture needs more memory than there is */
#define KO_ERR_PICTURE_UNREADABLE (-2301)   /* not a picture: damaged, or not a raster format read here */
#define KO_ERR_PICTURE_CONVERSION (-2302)   /* the picture could not be converted to 32-bit pixels */

/*
 * Opaque handles: engine context, avatar handle, image handle. The library
 * knows every handle it has given out and not yet destroyed (and the
 * preview rows it has allocated and not yet freed). Each function and key
 * below that takes one answers a pointer that is no live handle of its kind
 * (a handle destroyed already, one of another kind, the bytes a handle was
 * made from, any other pointer) with the code it names for that, without
 * reading through the pointer. A handle's value may come back as a new
 * handle of the same kind once the old one is destroyed; a stale copy of it
 * then names the new one.
 */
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

/*
 * Preview picture (koGetPreviewImage): 24-bit blue, green, red pixels in rows
 * of stride bytes, the picture's BOTTOM row first (as Windows bitmaps keep
 * them); a host that shows it top row first reads the rows backwards.
 */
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
  /* Image handle (-10304 for null or anything but a live image handle). The
     picture is drawn as it is, opaque: its opacity is not used, so a
     transparent or half-transparent pixel shows the colour its file stores
     for it (often black for fully transparent ones), never the background
     colour of key 0, which a picture replaces. Flatten a picture with alpha
     onto the colour wanted before koCreateImageCtx. */
  KO_KEY_BACKGROUND_IMAGE = 1,
  KO_KEY_AVATAR = 2,               /* avatar handle (-10304 for null, -2407 for anything but a live
                                      avatar handle, which fails as an avatar that does not load) */
  /* Pointer to a NUL-terminated text of 1 to 4096 bytes, copied and played
     at the next output frame (the first frame of the next session when
     none runs). At most 1024 names wait: key 3 then answers -10307 until a
     frame has played them. */
  KO_KEY_PLAY_ANIMATION = 3,
  KO_KEY_INPUT_AUDIO_FORMAT = 5,   /* 0 = PCM, the only format taken; 2 to 9 name coded formats
                                      the engine has no decoder for (see koSetParameters) */
  KO_KEY_INPUT_CHANNELS = 6,       /* 1 to 8; more are taken as 8 (read back what is used) */
  KO_KEY_INPUT_RATE = 7,           /* Hz, 5512 to 96000; others are clamped (read back what is used) */
  /* Nested koParameters list. Sub-key 0: bits per sample, 8 (signed), 16
     (the default) or 32 (floats on the scale of a 32-bit integer); any
     other count (12, 24, ...) is refused, not normalised: that sub-entry
     answers -10304, the key-8 entry itself 0, and the bits in use stay as
     they were (convert 24-bit audio to 16 or 32 bits first). Sub-key 2:
     the sample flag. Other sub-keys answer -10307. */
  KO_KEY_INPUT_SAMPLE_FORMAT = 8,
  /* Camera frames for koProcessVideoData, rows bottom first, w x h pixels
     (keys 12 and 13, 1 to 8192 each). Each kind takes two layouts, told
     apart by the byte count (the same bytes where they coincide):
       0  24-bit blue, green, red: rows padded to a multiple of 4 bytes,
          ((3w + 3) & ~3) x h bytes, or packed rows, 3w x h bytes;
       1  32-bit blue, green, red, unused byte: 4w x h bytes;
       2  planar 4:2:0 (I420; only the luma plane is read): whole planes,
          w x h + 2 x ceil(w/2) x ceil(h/2) bytes (as cameras and YUV files
          give them), or rows of 12w bits rounded up to 16 bits,
          ((12w + 15) / 16) x 2 x h bytes; the two are the same for widths
          that are a multiple of 4 with even heights and for odd widths with
          even heights.
     3 (the default) to 6 are accepted here but no converter takes them:
     set 0, 1 or 2 to stream camera frames. */
  KO_KEY_CAMERA_KIND = 10,
  KO_KEY_CAMERA_SIZE_INDEX = 11,   /* 0 352x288, 1 176x144, 2 128x96 (sets keys 12 and 13) */
  /* The camera frame's size. The tracker fits each frame, whole and with its
   * shape kept, into 176x144 (128x96 when the frame is narrower than 128 and
   * lower than 96) and finds faces whose eye distance there is 18 to 69 px
   * (18 to 46 at 128x96): in camera pixels 18/s to 69/s with
   * s = min(176/width, 144/height) (128 and 96 for the smaller size), e.g.
   * 65-251 px at 640x480, 36-138 at 352x288, 33-125 at 320x240, 18-69 at
   * 176x144. A face at arm's length shows about 0.094 of the frame's width
   * (60 px at 640x480): hand over a centred window of about 3/4 of the
   * width to keep it in range (README). */
  KO_KEY_CAMERA_WIDTH = 12,        /* 1 to 8192 */
  KO_KEY_CAMERA_HEIGHT = 13,       /* 1 to 8192 */
  KO_KEY_CAMERA_FPS = 14,          /* f32 bits */
  KO_KEY_CAMERA_SETTING = 15,      /* handed to the tracker, which does not use it; 0 is refused */
  KO_KEY_OUTPUT_AUDIO_FORMAT = 16,  /* 0 = PCM, mono 16-bit at the rate of key 19; 2 to 8 name coded
                                       formats the engine has no encoder for (see koSetParameters) */
  KO_KEY_OUTPUT_BIT_RATE = 17,
  KO_KEY_OUTPUT_CHANNELS = 18,
  KO_KEY_OUTPUT_RATE = 19,
  KO_KEY_INPUT_AUDIO_CALLBACK = 20,
  KO_KEY_INPUT_AUDIO_USER_DATA = 21,
  KO_KEY_OUTPUT_AUDIO_CALLBACK = 22,
  KO_KEY_OUTPUT_AUDIO_USER_DATA = 23,
  KO_KEY_OUTPUT_SAMPLE_FORMAT = 24, /* nested list: sub-keys 0, 1, 5 */
  /* What the frame callback (key 43) receives per frame, for an output of
     w x h pixels (h doubled while bit 0 of key 38 is set):
       0  24-bit blue, green, red, TOP row first, rows padded to a multiple
          of 4 bytes: ((3w + 3) & ~3) x h bytes;
       1  32-bit blue, green, red and a fourth byte of no meaning, BOTTOM
          row first: 4w x h bytes;
       2  planar 4:2:0 (I420), TOP row first: the Y plane (w x h), then the
          U (Cb) and V (Cr) planes (ceil(w/2) x ceil(h/2) each), so
          w x h + 2 x ceil(w/2) x ceil(h/2) bytes; full range (0 to 255,
          as JPEG: Y = 0.299 R + 0.587 G + 0.114 B, chroma centred on 128).
     All colour bytes are full range 0 to 255. The raw-frame callback (key
     41) receives the 32-bit picture before conversion, top row first,
     4w x h bytes. */
  KO_KEY_OUTPUT_VIDEO_FORMAT = 25,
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
     the same call. A host buffer is taken (0) whatever key 25 holds; frames
     are converted into it once key 25 is 0 to 2, and the converted-frame
     callback receives its address. Null (the engine's own buffer) answers
     -10305 while key 25 is 3 to 6 (see koSetParameters). */
  KO_KEY_HOST_OUTPUT_BUFFER = 45,
  KO_KEY_TRACKER_MODE = 52,
  /* How speech moves the mouth. 0: phoneme mode, a mouth shape per recognised
     phoneme (the viseme inputs of the avatar's script). Any other value (the
     default, read back as 1): speech level, one voice-activity input that
     follows how much the audio sounds like speech. Changing it during a
     session ends the session (its stop frames are delivered inside the call);
     the next session runs in the new mode. */
  KO_KEY_SPEECH_LEVEL_MODE = 53
};

/*
 * koCreateAvatarCtx: reads an avatar package (a directory of named entries and
 * their bytes) and returns in *out an avatar handle for key 2. The bytes are
 * copied; the host frees its own afterwards.
 *   0        *out holds the new handle
 *   -10302   out is null (checked first)
 *   -22      no package bytes: data is null or size is 0 (the package reader's code, not -10302)
 *   -2401    no avatar package: under 4 bytes, over 256 entries, or its directory runs past the end
 *   -2403    damaged or truncated: an entry lies past the end or over the directory, an entry name
 *            lacks its NUL, or model.faf or a texture it names is missing or unreadable
 *   -2405    its description.xml is not well-formed XML
 *   -2406    the character script for real-time use (named by description.xml, else character.ai) is missing
 *   -10305   out of memory
 *   -10306   internal error
 */
KO_API int32_t koCreateAvatarCtx(const uint8_t* data, uint32_t size, koHandle* out);
/*
 * koCreateCtx: creates an engine context in *out.
 *   0        *out holds the new context
 *   -10302   out is null
 *   -10305   out of memory (*out is null)
 *   -10306   internal error (*out is null)
 */
KO_API int32_t koCreateCtx(koHandle* out);
/*
 * koCreateImageCtx: decodes a background picture (PNG, JPEG, WebP, GIF, BMP,
 * TIFF, TGA, PPM/PGM/PBM and other raster formats; no SVG, PDF or text) and
 * returns in *out an image handle for key 1. The pixels are copied; the host
 * frees its bytes afterwards. Pictures up to 16000 pixels a side are read; one
 * above 16 Mi pixels (4096 x 4096) is kept at a reduced size: JPEG at 1/2,
 * 3/8, 1/4 or 1/8 of its size, the others at 1/2, 1/3, ... (averaging each
 * block), whichever is the least reduction within 16 Mi pixels; the
 * background is stretched over the frame, so a 6000 x 4000 photo kept at
 * 3000 x 2000 still covers any output up to that size pixel for pixel.
 * Decoding takes at most 256 MiB of the image library's memory, which holds
 * 8 or 10 bytes a pixel (10 for palette, gray and CMYK TIFF other than JPEG
 * compressed gray; two layouts at once while reading gray JPEG, PNM bitmaps and
 * grays, PCX, PSD, top-down BMP and palette PNG with transparency, 20 bytes
 * a pixel for a gray, bitmap or duotone PSD and a CMYK one with colour-mode
 * data, which are read up to about 3660 x 3660; a PSD built from its layers
 * also holds the layers and the canvas they are merged on) besides
 * what its reader needs (whole TIFF strips at their samples' size, the
 * whole picture at 4 bytes a pixel for JPEG TIFF, a progressive or
 * multi-scan JPEG's
 * coefficients at full size, which a reduced read keeps too); a picture
 * whose full-size decode would need more is read at a reduced size when it
 * is JPEG or JPEG 2000 and that fits, and refused (-2301) otherwise: other
 * colour pictures above about 22 to 32 Mi pixels, the kinds read twice above
 * about 14 to 16 Mi pixels, a progressive CMYK JPEG above about 5700 x
 * 5700. Only the first frame of an animation is read, and its
 * transparency is not used when it is drawn (see key 1). A picture is
 * bounded by its area and what decoding it lays out, never by how few bytes
 * code it: a plain or gradient background of screen size in a few KB is
 * read like any other. Refused (-2301) before decoding: a picture whose
 * bytes cannot make what it declares (cut short; sizes, lengths or colour
 * indices past its bytes or map; rows, strips or scans missing; TIFF strips
 * or tiles any two of which share a byte; less data than its compression
 * needs at its best), TIFF without strip lengths or in a compression the
 * library does not read, a PSD whose channels come to more samples than
 * four channels of 5792 x 5792 (every channel is decoded over the whole
 * picture) or whose channel count its reader refuses (RGB, Lab or indexed
 * of fewer than 3, indexed of more, CMYK of fewer than 4), a JPEG of other than 1, 3 or 4 components, with a component
 * that no scan codes, with a scan of AC bit 10 or above (no coefficient of
 * 8-bit samples has one), with a progressive scan the decoder would refuse
 * or warn of only on coming to it (a band past coefficient 63, reversed, or
 * of several components; a bit other than the one below the last that
 * component and coefficient had; an AC scan before the component's DC),
 * whose refinement scans revisit its blocks more than three times over
 * (beyond 64 Mi coefficient visits) without the bytes for it, or whose
 * scans cost the decoder more than a picture may: each scan is charged,
 * however few bytes it has, what that kind of scan costs the decoder a
 * block of the components it codes (measured). A Huffman-coded picture
 * pays for its blocks' content in bytes, so the scans of a progressive or
 * multi-scan one are charged what they cost on empty blocks, within what
 * the deepest progression ordinary writers offer (3-bit DC and 5-bit AC
 * successive approximation, 10 scans) costs at the coefficient store's
 * bound: a gray 10840 x 10840 progressive picture is read in 6 or 10
 * scans, refused in 64 scans of a coefficient each (up to 1023 scans are
 * read on a smaller picture; the image library's reader stops at the
 * 1024th, which is refused). Arithmetic coding has no floor of bytes, so
 * every arithmetic-coded JPEG, sequential too, is charged what its scans
 * cost on blocks full of coefficients, within what a Huffman-coded
 * photograph at the store's bound costs: arithmetic-coded JPEGs are read up
 * to about a sixth to an eighth of the coefficient store's blocks
 * (sequential about 23 Mi pixels gray, 15 Mi colour 4:2:0 such as 4000 x
 * 3000; progressive about 4000 x 4000 gray, 3300 x 3300 colour) and
 * refused above. Refused
 * too: a gray JPEG-compressed TIFF whose read would reach 256 MiB (its
 * reader decodes it through a buffer of the whole picture at 4 bytes a
 * pixel beside the library's picture at 8, so one above about 4726 x 4726
 * in tiles of 256, or 4681 x 4681 in strips of 224 rows, is refused); a
 * JPEG-compressed TIFF, gray or colour, with a strip or tile coded
 * progressively or whose frame is not that piece's size, component count,
 * precision or sampling (the TIFF library refuses or warns of these,
 * failing the picture, only on coming to that piece, after decoding the
 * ones before), or whose strips' or tiles' scans together cost the decoder
 * more than a lone JPEG's may (charged as above: an RGB picture of
 * arithmetic-coded tiles is read at 2048 x 2048, refused at 4690 x 4690); a
 * TIFF whose directory's tags are out of order or give a tag twice (the
 * TIFF library warns of it, failing the picture, and keeps the first of a
 * repeated tag); and a run-length BMP smaller than 1/256 of its rows. A tiled TIFF costs what the same
 * picture in strips costs (it is read a row a strip, not through a buffer
 * of the whole picture). That memory is one for the whole process: pictures
 * decoded on several threads at once (here, as avatar textures, or set
 * through parameters) wait for one another's share of it rather than fail,
 * so each answers as it would alone, and -12 is a picture that does not fit
 * it even alone. No load changes what the next answers: what the library
 * loses of a read that fails for memory goes back to the process.
 *   0        *out holds the new handle
 *   -10302   out is null, data is null, or size is 0
 *   -2301    not a picture: damaged bytes, or not a raster format read here
 *   -2302    the picture could not be converted to 32-bit pixels
 *   -12      the picture needs more memory than there is
 *   -10305   out of memory
 *   -10306   internal error
 */
KO_API int32_t koCreateImageCtx(const uint8_t* data, uint32_t size, koHandle* out);
/*
 * koDestroyAvatarCtx, koDestroyCtx, koDestroyImageCtx: destroy a handle; null
 * does nothing. A context destroyed while a call on it runs (on another
 * thread, or from inside one of its callbacks) goes when that call returns;
 * a data handle destroyed while a koSetParameters call on another thread
 * reads it goes when that call has read it.
 *   0        done (also for null)
 *   -10302   no live handle of the function's kind: destroyed already, never made by the matching
 *            koCreate function, or a handle of another kind; nothing is done
 */
KO_API int32_t koDestroyAvatarCtx(koHandle avatar);
KO_API int32_t koDestroyCtx(koHandle ctx);
KO_API int32_t koDestroyImageCtx(koHandle image);
/*
 * koDoneLibrary: logs only; the library keeps its tables until it is unloaded.
 *   0        done
 */
KO_API int32_t koDoneLibrary(void);
/*
 * koFreePreviewImage: frees a picture buffer that koGetPreviewImage allocated
 * (image->data was null then) and sets image->data to null.
 *   0        done (also when image->data is already null)
 *   -10302   image is null
 *   -10304   image->data is no buffer koGetPreviewImage allocated, or one freed already (e.g.
 *            through a copy of the record); nothing is freed and image->data is left as it is
 */
KO_API int32_t koFreePreviewImage(koImage* image);
/*
 * koGetParameters: reads each entry's key into its value; each entry's result
 * says whether it could (0; -10307 for a write-only key 0 to 3, a key with no
 * real-time meaning 4, 9, 46 to 51, or an unknown key; -10304 for a null
 * nested list of keys 8 and 24). Keys 6, 7 and 8 read what the engine uses
 * after normalising the input audio (5512 to 96000 Hz, 1 to 8 channels; 8000
 * Hz, mono, 16 bits while the input audio it was given is not taken).
 *   0        read; see each entry's result
 *   -10302   ctx is null or no live context (destroyed, not made by koCreateCtx, or another kind
 *            of handle), params is null, or it counts entries but has no list
 *   -10303   called from inside one of this context's callbacks
 *   -10305   out of memory
 *   -10306   internal error
 */
KO_API int32_t koGetParameters(koHandle ctx, koParameters* params);
/*
 * koGetPreviewImage: renders the avatar's frame at time 0 at the output size
 * (keys 27, 28) into a 24-bit picture, bottom row first (see koImage). The
 * engine sets width, height, padding and stride; with data null it allocates
 * the rows (free them with koFreePreviewImage), else data must hold height x
 * stride bytes, stride being width x 3 rounded up to a multiple of 4.
 *   0        done
 *   -10302   ctx is null or no live context (as koGetParameters), or image is null
 *   -10303   called from inside one of this context's callbacks
 *   -10304   image->data is a buffer koGetPreviewImage allocated for a smaller picture (free it
 *            and pass null); nothing is written
 *   -10305   out of memory
 *   -10306   internal error
 */
KO_API int32_t koGetPreviewImage(koHandle ctx, koImage* image);
/* koGetVersion: the version text, "2.0.0.10". */
KO_API const char* koGetVersion(void);
/*
 * koInitLibrary: builds the default visemes map (creating a context does the
 * same, so the call is optional).
 *   0        done, or the map was there already
 *   -10305   out of memory
 *   -10306   the default visemes map could not be built
 */
KO_API int32_t koInitLibrary(void);
/*
 * koProcessAudioData: streams size bytes of input audio; the first call starts
 * a session and renders frame 0, size 0 ends the session (stop frames follow).
 * *consumed (may be null) receives the bytes taken; pass the rest again first.
 * Input already at 8000 Hz mono 16-bit is taken in whole blocks of 128 bytes;
 * other formats are taken in whole sample frames. The closing call (size 0)
 * analyses what is left, the last block filled up with copies of its last
 * sample: a tail short of a block that the last audio call did not take counts
 * as sent, and reaches the audio callbacks (keys 20, 22) like the rest.
 *   0        taken; the frames due were delivered through the callbacks
 *   10301    taken as far as whole blocks go: more audio is needed
 *   -10302   ctx is null or no live context (as koGetParameters); data is null with a size; or no
 *            audio (null or size 0) outside a session
 *   -10303   not initialised: the last koSetParameters left a group unapplied (its entries say
 *            which), e.g. key 25 still at 3 with a frame callback set; or the input audio was
 *            accepted but cannot be taken (key 5 = 5, or an input rate the resampler cannot
 *            bring to 8000 Hz: their entries answered -10301); or a frame could not be
 *            converted and delivered (key 25 at 3 to 6 without a frame callback); or called
 *            from inside one of this context's callbacks
 *   -10304   the output file of key 39 cannot be created
 *   -10305   out of memory
 *   -10306   internal error (rendering a frame failed)
 *   -10307   an output file is set (keys 39, 40): no file type has a writer, so no session starts
 */
KO_API int32_t koProcessAudioData(koHandle ctx, const uint8_t* data, uint32_t size, uint32_t* consumed);
/*
 * koProcessVideoData: copies camera frames (keys 10 to 13 give their kind
 * and size; see key 10 for the layouts taken) into the face tracker's queue,
 * which keeps the newest 11 calls' frames. One call carries one frame or
 * several whole frames of one layout; the size is checked here, so a frame
 * that is queued is converted and, as the audio clock reaches its time,
 * tracked: every frame the clock allows, one after another in the order
 * queued (by the worker thread, or by the next audio call when the worker
 * has not caught up). *consumed (may be null) receives size
 * when the frames are queued, else 0.
 *   0        queued
 *   -10301   key 10 is 3 (the default) to 6: no converter takes that kind
 *   -10302   ctx is null or no live context (as koGetParameters), data is null or size is 0
 *   -10303   not initialised, the tracker's worker could not be started when
 *            the camera keys were applied, or called from inside a callback
 *   -10304   size is no whole number of frames of either layout of the kind
 *            and size keys 10, 12 and 13 give (e.g. frames of another size,
 *            or cut short); nothing is queued
 *   -10305   out of memory
 *   -10306   internal error
 */
KO_API int32_t koProcessVideoData(koHandle ctx, const uint8_t* data, uint32_t size, uint32_t* consumed);
/*
 * koSetLoggerFunction: installs the host's logging callback (null removes it);
 * lines of levels below min_level (0 information, 1 error, 2 severe, 3 fatal)
 * are not passed on. No result.
 */
KO_API void koSetLoggerFunction(koLoggerFunction callback, void* user_data, int32_t min_level);
/*
 * koSetParameters: stores each entry, then applies what changed, group by
 * group: input audio (keys 5 to 8), camera (10 to 15, 52), output video (25
 * to 45), output audio (16 to 24), scene (0 to 2, 53). Each entry's result
 * says how its key fared; a refusal when storing is never overwritten by
 * the apply:
 *   0        stored and applied
 *   -10301   stored and counts as applied, but the format is not available:
 *            - key 5 = 5, or an input rate (key 7) the resampler cannot bring to
 *              8000 Hz (its greatest common divisor with 8000 is below 8, e.g.
 *              5513 or 44101 Hz): no audio is taken (koProcessAudioData answers
 *              -10303) and keys 6 to 8 read back 8000 Hz, mono, 16 bits;
 *            - key 16 = 2, 3 or 6, or an output rate (key 19) the resampler cannot
 *              reach from the input rate: the output audio comes as 8000 Hz mono
 *              16-bit PCM (key 19 still reads the rate asked for)
 *   -10302   a zero size (keys 12, 13, 27, 28); or no codec for the audio format:
 *            key 5 = 2, 3, 4, 6, 7, 8 or 9, key 16 = 4, 5, 7 or 8 (the group stays
 *            unapplied, see below)
 *   -10303   no output format to check against (keys 29 to 31, 33, 36 while key 25
 *            is 3 to 6), or the renderer refused the background colour (key 0)
 *   -10304   invalid value: out of range, a side above 8192, a null pointer,
 *            handle, list or text, a text over 4096 bytes (keys 3, 39); input audio
 *            with 0 channels (key 6), or bits per sample other than 8, 16 and 32
 *            (key 8's sub-entry; the key-8 entry answers 0); for key 1 anything
 *            but a live image handle, or one that does not hold the pixels its
 *            header declares
 *   -10305   out of memory (keys 10 to 15 and 52 also: no memory for the camera
 *            frame converter, tracker or its thread; key 37: the renderer's buffers
 *            for the output size); key 45 = null (the engine's own buffer) while key
 *            25 is 3 to 6 (the default 3 included) and the engine has no buffer of
 *            its own yet: with no output format there is no frame size to make it
 *            by. The key is applied again at every later call and answers 0 once
 *            key 25 is 0 to 2. A buffer made while key 25 was 0 to 2 is kept when
 *            key 25 changes to 3 to 6, so null then answers 0 (a host buffer set
 *            since replaces it: -10305 again); a host buffer in key 45 answers 0
 *            whatever key 25 holds
 *   -10306   internal error (keys 10 to 15, 52: the face tracker could not start)
 *   -10307   key not supported (4, 9, 46 to 51, above 53), a sub-key that key 8 or
 *            24 does not have, no converter for the output video format (key 25 =
 *            3 to 6: keys 25, 26, 32, 34, 35 answer it), or a callback key 20 to 23
 *            during a session (it takes effect at the next session); key 3 while
 *            1024 names wait to be played; key 53 = 0 only in a build of the library
 *            without its acoustic model
 *   key 2 also answers -2407 for anything but a live avatar handle (the package bytes, a
 *   destroyed handle, an image handle or context), and the
 *   avatar loader's codes: -2407 (the handle holds no avatar made by koCreateAvatarCtx), -2405
 *   (its description is unreadable), -10304 (its model, a texture or its script is refused),
 *   -10305 (out of memory).
 * The output-audio group (keys 16 to 19, 24) is applied only while an
 * output-audio callback (key 22) is set. A group that failed (any result but
 * 0 or -10301 from the apply) is applied again at every later call, whatever
 * keys that call carries: each entry of one of its keys there answers the
 * same code until the cause is set right (e.g. key 5 = 0). Keys 1 and 2 are
 * the exception, as their handles are read only by the call that sets them:
 * after an avatar that does not load, or anything but a live avatar handle,
 * the context keeps the avatar it had but is not initialised until key 2 is
 * set again; after a picture that does not load, or anything but a live
 * image handle, it is not initialised until the next call, which draws the
 * colour of key 0 instead unless key 1 comes again. While the scene,
 * input-audio or camera group is unapplied, or the output-video group with a
 * frame callback (key 43), or the output-audio group with key 22, the context
 * is not initialised (koProcessAudioData answers -10303).
 *   0        stored and applied as far as it goes; see each entry's result
 *   -10302   ctx is null or no live context (as koGetParameters), params is null, or it counts
 *            entries but has no list
 *   -10303   called from inside one of this context's callbacks
 *   -10305   out of memory
 *   -10306   internal error
 */
KO_API int32_t koSetParameters(koHandle ctx, koParameters* params);

#ifdef __cplusplus
}
#endif

#endif /* VOXAVATAR_H */
