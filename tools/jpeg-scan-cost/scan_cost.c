/*
 * Times the JPEG decoder's entropy decoding alone: jpeg_read_coefficients
 * over a file held in memory (no inverse transform, no pixels), the best of
 * REPS runs in thread CPU time, printed in nanoseconds a block:
 *   scan_cost REPS FILE...
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <jpeglib.h>

static double CpuSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s REPS FILE...\n", argv[0]);
    return 2;
  }
  const int reps = atoi(argv[1]);
  for (int a = 2; a < argc; ++a) {
    FILE* file = fopen(argv[a], "rb");
    if (file == NULL) {
      fprintf(stderr, "%s: not readable\n", argv[a]);
      return 2;
    }
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* bytes = malloc((size_t)size);
    if (bytes == NULL || fread(bytes, 1, (size_t)size, file) != (size_t)size) return 2;
    fclose(file);
    double best = 1e9;
    long blocks = 0;
    for (int r = 0; r < reps; ++r) {
      struct jpeg_decompress_struct info;
      struct jpeg_error_mgr errors;
      info.err = jpeg_std_error(&errors);
      jpeg_create_decompress(&info);
      jpeg_mem_src(&info, bytes, (unsigned long)size);
      jpeg_read_header(&info, TRUE);
      const double start = CpuSeconds();
      jpeg_read_coefficients(&info);
      const double spent = CpuSeconds() - start;
      if (spent < best) best = spent;
      blocks = 0;
      for (int c = 0; c < info.num_components; ++c) {
        blocks += (long)info.comp_info[c].width_in_blocks * info.comp_info[c].height_in_blocks;
      }
      jpeg_destroy_decompress(&info);
    }
    printf("%-40s %10ld bytes %8.1f ns a block\n", argv[a], size, best * 1e9 / (double)blocks);
    free(bytes);
  }
  return 0;
}
