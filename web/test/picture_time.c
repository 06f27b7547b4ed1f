/* Times what the page's worker does with a picture, natively: the decode
 * and every row as RGBA, from the file's bytes in memory. Prints the
 * median of the runs in microseconds.
 *   picture_time FILE [RUNS] */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "capi/vmconvrt.h"
#include "rgba.h"

/* The monotonic clock is not set back or forward with the time of day, so a difference of two
   readings holds. 2 s and 500 ns come out as 2000000.5. */
static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* Gives -1, 0 or 1 from two comparisons; a difference cut to int would make 0.4 and 0.9 equal. */
static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The whole file in a buffer that starts at 65536 bytes and doubles when full; the caller frees
   it. NULL when the file does not open. */
static unsigned char* read_all(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  unsigned char* data = NULL;
  size_t used = 0, room = 0, got;
  do {
    if (used == room) {
      room = room ? 2 * room : 1 << 16;
      unsigned char* more = realloc(data, room);
      if (more == NULL) break;
      data = more;
    }
    got = fread(data + used, 1, room - used, file);
    used += got;
  } while (got > 0);
  fclose(file);
  *size = used;
  return data;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: picture_time FILE [RUNS]\n", stderr);
    return 2;
  }
  const int runs = argc > 2 ? atoi(argv[2]) : 51;
  size_t size = 0;
  unsigned char* data = read_all(argv[1], &size);
  double* times = malloc(sizeof(double) * (size_t)(runs > 0 ? runs : 1));
  if (data == NULL || times == NULL || runs < 1) {
    fprintf(stderr, "picture_time: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int run = 0; run < runs; ++run) {
    const double start = now_us();
    vmc_picture* picture = NULL;
    char message[256];
    if (vmc_decode(data, size, NULL, &picture, message, sizeof message) != VMC_OK) {
      fprintf(stderr, "picture_time: %s", message);
      return 1;
    }
    /* Widened before the multiplication, so the product is not held to 32 bits. */
    const size_t bytes = (size_t)vmc_width(picture) * vmc_height(picture) * 4;
    unsigned char* rgba = malloc(bytes > 0 ? bytes : 1);
    if (rgba == NULL || vmw_rgba(picture, 0, vmc_height(picture), rgba) != VMC_OK) return 1;
    free(rgba);
    vmc_picture_free(picture);
    /* The run's time takes in the RGBA buffer's malloc and both frees, besides the decode and the
       rows. */
    times[run] = now_us() - start;
  }
  qsort(times, (size_t)runs, sizeof(double), by_value);
  /* With the default 51 runs this is index 25, with 25 times on either side; for an even count it
     is the upper of the middle two. */
  printf("%.1f\n", times[runs / 2]);
  free(times);
  free(data);
  return 0;
}
