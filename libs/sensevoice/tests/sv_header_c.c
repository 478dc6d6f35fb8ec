/* The recogniser's header must stay plain C. */
#include "libs/sensevoice/sv.h"

int dk_sv_header_is_c(void) {
  sv_init_params params = {0, 0, 0, 0, 0, 0, 0};
  sv_output_free(0);
  return (int)sizeof(params) + (int)sizeof(sv_segment);
}
