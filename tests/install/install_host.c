/*
 * A host built outside the project against an installed voxavatar: only the
 * installed header and library, plain C99. It loads an avatar package,
 * streams one second of speech-like audio and checks that it got the frames
 * of that second, converted to planar 4:2:0, with a picture in them.
 *
 *   install_host AVATAR_PACKAGE
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <voxavatar.h>

enum { kWidth = 176, kHeight = 144, kRate = 8000 };

struct Frames {
  unsigned count;
  uint32_t bytes;
  unsigned shades; /* distinct luma values of the last frame */
};

static void OnFrame(const void* data, uint32_t bytes, void* user) {
  struct Frames* frames = (struct Frames*)user;
  const uint8_t* luma = (const uint8_t*)data;
  unsigned char seen[256] = {0};
  unsigned i, shades = 0;
  for (i = 0; i < (unsigned)kWidth * kHeight && i < bytes; ++i) seen[luma[i]] = 1;
  for (i = 0; i < 256; ++i) shades += seen[i];
  ++frames->count;
  frames->bytes = bytes;
  frames->shades = shades;
}

static uint8_t* ReadFile(const char* path, uint32_t* size) {
  FILE* f = fopen(path, "rb");
  uint8_t* bytes = NULL;
  long length;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = (uint8_t*)malloc((size_t)length);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, f) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (uint32_t)length;
  }
  fclose(f);
  return bytes;
}

static int Fail(const char* what, int32_t status) {
  fprintf(stderr, "install host: %s answered %d\n", what, (int)status);
  return 1;
}

int main(int argc, char** argv) {
  struct Frames frames = {0, 0, 0};
  koHandle ctx = NULL, avatar = NULL;
  uint8_t* package;
  uint32_t size = 0, fpsBits, consumed = 0, taken = 0, i;
  float fps = 25.0f;
  int16_t pcm[kRate];
  int32_t r;

  if (argc != 2) {
    fprintf(stderr, "usage: install_host AVATAR_PACKAGE\n");
    return 2;
  }
  package = ReadFile(argv[1], &size);
  if (package == NULL) {
    fprintf(stderr, "install host: cannot read %s\n", argv[1]);
    return 2;
  }
  if ((r = koCreateCtx(&ctx)) != KO_OK) return Fail("koCreateCtx", r);
  r = koCreateAvatarCtx(package, size, &avatar);
  free(package);
  if (r != KO_OK) return Fail("koCreateAvatarCtx", r);

  memcpy(&fpsBits, &fps, sizeof fpsBits);
  {
    koParameter p[] = {{KO_KEY_OUTPUT_VIDEO_FORMAT, 2, 0},
                       {KO_KEY_OUTPUT_WIDTH, kWidth, 0},
                       {KO_KEY_OUTPUT_HEIGHT, kHeight, 0},
                       {KO_KEY_OUTPUT_FPS, fpsBits, 0},
                       {KO_KEY_FRAME_CALLBACK, (uintptr_t)&OnFrame, 0},
                       {KO_KEY_FRAME_USER_DATA, (uintptr_t)&frames, 0},
                       {KO_KEY_AVATAR, (uintptr_t)avatar, 0}};
    koParameters list;
    list.count = sizeof p / sizeof p[0];
    list.list = p;
    if ((r = koSetParameters(ctx, &list)) != KO_OK) return Fail("koSetParameters", r);
    for (i = 0; i < list.count; ++i)
      if (p[i].result != KO_OK) return Fail("a key of koSetParameters", p[i].result);
  }
  koDestroyAvatarCtx(avatar);

  /* One second of 8 kHz mono 16-bit audio: a 150 Hz buzz in syllables of
     4 Hz. The two sines are turned on by fixed steps (the cosine and sine
     of one sample's angle), so the program links with nothing but the
     flags pkg-config gives: no -lm. */
  {
    const double buzzCos = 0.9930684569549263, buzzSin = 0.11753739745783764;  /* 2 pi 150 / 8000 */
    const double syllableCos = 0.9999950652018582, syllableSin = 0.0031415874858795635; /* 2 pi 4 / 8000 */
    double bc = 1.0, bs = 0.0, sc = 1.0, ss = 0.0, next;
    for (i = 0; i < kRate; ++i) {
      pcm[i] = (int16_t)(8000.0 * (0.5 - 0.5 * sc) * bs);
      next = bc * buzzCos - bs * buzzSin;
      bs = bs * buzzCos + bc * buzzSin;
      bc = next;
      next = sc * syllableCos - ss * syllableSin;
      ss = ss * syllableCos + sc * syllableSin;
      sc = next;
    }
  }
  while (taken < sizeof pcm) {
    r = koProcessAudioData(ctx, (const uint8_t*)pcm + taken, (uint32_t)sizeof pcm - taken, &consumed);
    if (r < 0) return Fail("koProcessAudioData", r);
    taken += consumed;
    if (r == KO_NEED_MORE_DATA) break; /* a tail short of a block: the closing call takes it */
  }
  if ((r = koProcessAudioData(ctx, NULL, 0, NULL)) != KO_OK) return Fail("koProcessAudioData (closing)", r);
  koDestroyCtx(ctx);
  koDoneLibrary();

  printf("install host: library %s, %u frames of %u bytes, %u shades of luma in the last\n", koGetVersion(),
         frames.count, (unsigned)frames.bytes, frames.shades);
  if (frames.count < 26 || frames.bytes != kWidth * kHeight * 3 / 2 || frames.shades < 16) {
    fprintf(stderr, "install host: expected at least 26 frames of %d bytes showing an avatar\n",
            kWidth * kHeight * 3 / 2);
    return 1;
  }
  return 0;
}
