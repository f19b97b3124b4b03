/* Compiled as C: every public header must be valid C. */
#include "vorlix/vorlix.h"

int vorlix_c_header_check(void) { return (int)sizeof(VorlixBufferView); }
