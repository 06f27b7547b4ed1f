// How a picture file begins. On its own, so that a program that has its own
// copy of the test does not pull this one in beside it.
#include "picture/picture.h"

int is_picture(const uint8_t start[16]) { return start[0] == 'P' && start[1] == '2'; }
