/* Compiled as strict C99: the public header must stay plain C. */
#include <stddef.h>
#include "voxavatar.h"

/* Each typedef declares an array of size -1 when its layout condition is false, so a wrong offset
   or size stops the C99 build. */
typedef char check_parameter_key_offset[offsetof(koParameter, key) == 0 ? 1 : -1];
typedef char check_parameter_value_offset[offsetof(koParameter, value) == sizeof(uintptr_t) ? 1 : -1];
typedef char check_parameter_size[sizeof(koParameter) == 3 * sizeof(uintptr_t) ? 1 : -1];
typedef char check_parameters_list[offsetof(koParameters, list) == sizeof(void*) ? 1 : -1];
typedef char check_image_data[offsetof(koImage, data) == 16 ? 1 : -1];
typedef char check_image_size[sizeof(koImage) == 16 + sizeof(void*) ? 1 : -1];

/* Reports the three record sizes as this C compiler sees them, for the C host to check. */
int vox_abi_sizes(size_t* parameter, size_t* parameters, size_t* image) {
  *parameter = sizeof(koParameter);
  *parameters = sizeof(koParameters);
  *image = sizeof(koImage);
  return KO_OK;
}
