/* qsort as the program's C library has it: glibc's is a merge sort, which
 * keeps equal elements in their order, where musl's (the module's) is not.
 * libimagequant sorts its palette by popularity with it, and two colours
 * as popular as each other would otherwise change places in the page's
 * files. Any stable sort gives the same order as any other. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef int (*compare_fn)(const void*, const void*);

/* The n elements at base, sorted through the room at spare (as many). */
static void merge_sort(unsigned char* base, unsigned char* spare, size_t n, size_t size, compare_fn compare) {
  if (n < 2) return;
  const size_t half = n / 2;
  unsigned char* right = base + half * size;
  merge_sort(base, spare, half, size, compare);
  merge_sort(right, spare, n - half, size, compare);
  unsigned char *left = base, *end_left = right, *end_right = base + n * size, *out = spare;
  while (left < end_left && right < end_right) {
    /* The left one first when equal: that is what keeps the order. */
    unsigned char** from = compare(left, right) <= 0 ? &left : &right;
    memcpy(out, *from, size);
    *from += size;
    out += size;
  }
  memcpy(out, left, (size_t)(end_left - left));
  out += end_left - left;
  memcpy(out, right, (size_t)(end_right - right));
  out += end_right - right;
  memcpy(base, spare, n * size);
}

/* Without the room: an insertion sort, stable too. */
static void insertion_sort(unsigned char* base, size_t n, size_t size, compare_fn compare) {
  for (size_t i = 1; i < n; ++i) {
    for (size_t k = i; k > 0 && compare(base + (k - 1) * size, base + k * size) > 0; --k) {
      unsigned char* a = base + (k - 1) * size;
      unsigned char* b = a + size;
      for (size_t j = 0; j < size; ++j) {
        const unsigned char t = a[j];
        a[j] = b[j];
        b[j] = t;
      }
    }
  }
}

void qsort(void* base, size_t n, size_t size, compare_fn compare) {
  if (n < 2 || size == 0) return;
  unsigned char* spare = n <= SIZE_MAX / size ? malloc(n * size) : NULL;
  if (spare == NULL) {
    insertion_sort(base, n, size, compare);
    return;
  }
  merge_sort(base, spare, n, size, compare);
  free(spare);
}
