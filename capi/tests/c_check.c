/* The C interface from C: every input of a corpus decoded and encoded into
 * every format, the bytes compared with the files the program wrote.
 *
 * usage: c_check MANIFEST
 * Each line of the manifest: INPUT REDUCED FORMAT EXPECTED, with paths
 * relative to the manifest's directory; REDUCED is 0 or 1 (/f or /r), FORMAT
 * one of st pcx png gif tif. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vmconvrt.h"

/* A whole file in memory. After read_whole succeeds, data belongs to the caller, who must free it. */
struct bytes {
  unsigned char* data;
  size_t size;
};

/* Returns 1 on success. On 0 the file is closed and no memory is kept, so the caller has nothing
   to free. */
static int read_whole(const char* path, struct bytes* out) {
  FILE* file = fopen(path, "rb");
  long size;
  if (file == NULL) return 0;
  /* ftell gives -1 on failure, so the sign is tested before the size becomes a size_t. */
  if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
    fclose(file);
    return 0;
  }
  out->size = (size_t)size;
  /* The extra byte keeps the request above 0 for an empty file, for which malloc could otherwise
     return NULL and look like a failure. */
  out->data = malloc(out->size + 1);
  if (out->data == NULL || fread(out->data, 1, out->size, file) != out->size) {
    free(out->data);
    fclose(file);
    return 0;
  }
  fclose(file);
  return 1;
}

static int format_of(const char* name) {
  static const struct {
    const char* name;
    int format;
  } names[] = {{"st", VMC_FORMAT_PICTURE}, {"pcx", VMC_FORMAT_PCX}, {"png", VMC_FORMAT_PNG},
               {"gif", VMC_FORMAT_GIF},    {"tif", VMC_FORMAT_TIFF}};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (strcmp(names[i].name, name) == 0) return names[i].format;
  }
  /* An unlisted name is not reported here; the value goes on to vmc_encode. */
  return VMC_FORMAT_UNKNOWN;
}

/* 0 when the library's bytes are the program's. */
static int check(const char* directory, const char* input, int reduced, const char* format_name,
                 const char* expected_name) {
  char path[4096];
  char message[512];
  struct bytes in, expected;
  vmc_options options;
  vmc_picture* picture = NULL;
  void* data = NULL;
  size_t size = 0;
  int status, same;
  snprintf(path, sizeof path, "%s/%s", directory, input);
  /* The comma expression prints and then yields 1, so an unreadable file counts as one failure in
     main's sum. */
  if (!read_whole(path, &in)) return fprintf(stderr, "cannot read %s\n", path), 1;
  snprintf(path, sizeof path, "%s/%s", directory, expected_name);
  if (!read_whole(path, &expected)) return fprintf(stderr, "cannot read %s\n", path), free(in.data), 1;
  vmc_options_init(&options);
  options.reduced_colors = reduced;
  status = vmc_decode(in.data, in.size, &options, &picture, message, sizeof message);
  /* Encoding runs only after a good decode, so status and message tell of the first step that
     failed. */
  if (status == VMC_OK) status = vmc_encode(picture, format_of(format_name), &options, &data, &size, message, sizeof message);
  /* The order matters: data is looked at only on success, and equal sizes keep memcmp inside both
     blocks. */
  same = status == VMC_OK && size == expected.size && memcmp(data, expected.data, size) == 0;
  if (!same) {
    fprintf(stderr, "%s /%s -> %s: %s\n", input, reduced ? "r" : "f", format_name,
            status != VMC_OK ? message : "the bytes differ from the program's");
  }
  vmc_free(data);
  vmc_picture_free(picture);
  free(in.data);
  free(expected.data);
  return same ? 0 : 1;
}

int main(int argc, char** argv) {
  char directory[4096];
  char line[4096];
  char input[1024], format[16], expected[1024];
  int reduced, failures = 0, checks = 0;
  char* slash;
  FILE* manifest;
  if (argc != 2) return fprintf(stderr, "usage: c_check MANIFEST\n"), 2;
  snprintf(directory, sizeof directory, "%s", argv[1]);
  /* Cuts the manifest's path to its directory: a/b/list becomes a/b, and a bare name becomes the
     current directory. */
  slash = strrchr(directory, '/');
  if (slash != NULL) *slash = '\0';
  else strcpy(directory, ".");
  manifest = fopen(argv[1], "r");
  if (manifest == NULL) return fprintf(stderr, "cannot read %s\n", argv[1]), 2;
  while (fgets(line, sizeof line, manifest) != NULL) {
    /* The widths are one less than the buffers, leaving room for the final 0. Lines without all
       four fields, such as blank ones, are passed over and not counted. */
    if (sscanf(line, "%1023s %d %15s %1023s", input, &reduced, format, expected) != 4) continue;
    failures += check(directory, input, reduced, format, expected);
    ++checks;
  }
  fclose(manifest);
  printf("vmconvrt %s: %d of %d conversions gave the program's bytes\n", vmc_version(), checks - failures, checks);
  /* A manifest that gave no check at all is a failure too, so an empty list cannot pass. */
  return failures == 0 && checks > 0 ? 0 : 1;
}
