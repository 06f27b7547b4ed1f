/* The module's routines all come from the C library (capi); emcc links a
 * module as a program, and a program needs a source of its own. */
#include "capi/vmconvrt.h"
