/* A C host: takes the sizes from the header and calls the library. */
#include <stdio.h>
#include <string.h>
#include "voxavatar.h"

/* Defined in abi_check.c, which is built as a separate C unit. */
int vox_abi_sizes(size_t* parameter, size_t* parameters, size_t* image);

int main(void) {
  size_t parameter = 0, parameters = 0, image = 0;
  vox_abi_sizes(&parameter, &parameters, &image);
  /* On 64-bit targets the records must be 24, 16 and 24 bytes: three words for koParameter and 16
     plus a pointer for koImage. */
  if (sizeof(void*) == 8 && (parameter != 24 || parameters != 16 || image != 24)) {
    fprintf(stderr, "unexpected record sizes %zu %zu %zu\n", parameter, parameters, image);
    return 1;
  }
  if (strcmp(koGetVersion(), "2.0.0.10") != 0) {
    fprintf(stderr, "unexpected version %s\n", koGetVersion());
    return 1;
  }
  /* Any failure returns 1, so a non-zero exit marks the check as failed. */
  if (koDoneLibrary() != KO_OK) return 1;
  printf("record sizes %zu %zu %zu\n", parameter, parameters, image);
  return 0;
}
