/* vmconvrt: the Vellumark picture formats over bytes in memory.
 *
 * Reads version-2 pictures, 3.0 picture files, PCX, PNG, GIF, TIFF, BMP, JPEG
 * and WebP (full-colour pictures reduced into the paint program's layouts),
 * and writes picture files, PCX, PNG, GIF and TIFF, with exactly the bytes
 * the vmconvrt program writes. Nothing here prints, touches a file, a signal or
 * a descriptor, or keeps state between calls: any number of threads may
 * work on different pictures at once.
 *
 * Every call that can fail returns a status (VMC_OK or a VMC_ERROR_) and,
 * when message is not null, writes the program's text for the failure into
 * message (at most message_size bytes, always terminated). On a failure
 * nothing is left allocated and the out-arguments are untouched.
 *
 * Valid C99 and C++. Licence: GPL-3.0-or-later. */
#ifndef VMCONVRT_H
#define VMCONVRT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VMC_API
#elif defined(__GNUC__)
#define VMC_API __attribute__((visibility("default")))
#else
#define VMC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of file, as vmc_identify tells them and vmc_encode takes them. */
enum {
  VMC_FORMAT_UNKNOWN = 0,
  VMC_FORMAT_V2 = 1,      /* a Vellumark 2.x picture (read only) */
  VMC_FORMAT_PICTURE = 2, /* a Vellumark 3.0 picture file, ".st" */
  VMC_FORMAT_PCX = 3,     /* PaintBrush, version 5, run-length encoded */
  VMC_FORMAT_PNG = 4,     /* palette PNG */
  VMC_FORMAT_GIF = 5,
  VMC_FORMAT_TIFF = 6,    /* written as a palette TIFF with PackBits strips */
  VMC_FORMAT_BMP = 7,     /* read only */
  VMC_FORMAT_JPEG = 8,    /* read only */
  VMC_FORMAT_WEBP = 9     /* read only */
};

/* How a picture keeps its pixels: one byte, four planes of one bit, one
 * bit, or two bits a pixel; 256, 16, 2 and 4 colours. */
enum { VMC_LAYOUT_8BIT = 1, VMC_LAYOUT_4PLANE = 2, VMC_LAYOUT_1BIT = 3, VMC_LAYOUT_2BIT = 4 };

enum {
  VMC_OK = 0,
  VMC_ERROR_FORMAT = 1,      /* damaged, cut short or not a picture */
  VMC_ERROR_LIMIT = 2,       /* over the pixel limit */
  VMC_ERROR_MEMORY = 3,      /* memory ran out */
  VMC_ERROR_UNSUPPORTED = 4, /* valid, but no layout holds it */
  VMC_ERROR_CANCELLED = 5,   /* the progress callback asked to stop */
  VMC_ERROR_ARGUMENT = 6,    /* a null pointer, an unknown format or layout, an index the layout cannot hold */
  VMC_ERROR_LIBRARY = 7      /* a format library (libspng, giflib, libtiff, libjpeg, libwebp, libimagequant) could not be loaded */
};

typedef struct vmc_picture vmc_picture;

typedef struct vmc_options {
  uint32_t size;       /* sizeof(vmc_options), so that the struct can grow */
  int reduced_colors;  /* a version-2 picture: 0 = 256 colours (/f), 1 = 16 colours (/r) */
  uint64_t max_pixels; /* 0 = the default, 2^28 */
  /* Called before each row of the conversions that show progress, with
   * the rows done so far; a non-zero answer cancels. May be null. */
  int (*progress)(void* user, uint32_t rows_done, uint32_t rows);
  void* user;
  /* The file name the messages give; null: "input" when decoding,
   * "output" when encoding. */
  const char* name;
  /* Pictures of today: the layout's colours (2, 4, 16 or 256); 0 lets a
   * palette picture keep its own and any other take the smallest layout
   * that holds its colours exactly, else 256, its colours reduced. */
  uint32_t colors;
  int dither;                /* reduced colours with error diffusion: 1 (the default) or 0 */
  uint8_t background[3];     /* what transparent pixels are put on: white by default */
  uint32_t frame;            /* of an animated or many-page picture; 0 is the first */
} vmc_options;

/* What decoding did to a picture's colours and frames. */
typedef struct vmc_report {
  uint32_t colors_found;   /* distinct colours of a full-colour input; 0 for a palette input */
  uint32_t colors_reduced; /* the colours they were reduced to; 0 when none were */
  int transparent;         /* some pixel was put on the background */
  uint32_t frames;         /* in the file */
  uint32_t frame;          /* the one decoded */
} vmc_report;

/* Fills *options with the defaults, size included. */
VMC_API void vmc_options_init(vmc_options* options);

/* The library's version, as "1.0.0". */
VMC_API const char* vmc_version(void);

/* The kind of the data from its first bytes (16 are enough): a VMC_FORMAT_. */
VMC_API int vmc_identify(const void* data, size_t size);

/* Decodes the data into a new picture, which vmc_picture_free gives back.
 * options may be null for the defaults. */
VMC_API int vmc_decode(const void* data, size_t size, const vmc_options* options, vmc_picture** picture,
                       char* message, size_t message_size);

/* Encodes the picture as format (not VMC_FORMAT_V2); *data is new memory of
 * *size bytes, which vmc_free gives back. */
VMC_API int vmc_encode(const vmc_picture* picture, int format, const vmc_options* options, void** data,
                       size_t* size, char* message, size_t message_size);
VMC_API void vmc_free(void* data);

VMC_API uint32_t vmc_width(const vmc_picture* picture);
VMC_API uint32_t vmc_height(const vmc_picture* picture);
/* A VMC_LAYOUT_. */
VMC_API int vmc_layout(const vmc_picture* picture);
/* The palette as 8-bit levels (each 6-bit level v of the file as
 * v << 2 | v >> 4), red, green, blue for each entry; the entries, at most
 * 256. rgb may be null to ask for the count alone. */
VMC_API uint32_t vmc_palette(const vmc_picture* picture, uint8_t rgb[768]);
/* Row y (0 is the top) as width palette indices, one a byte. */
VMC_API int vmc_row(const vmc_picture* picture, uint32_t y, uint8_t* indices);
/* Every row at once, top-down: width x height indices, one call for a
 * caller to whom each call costs. */
VMC_API int vmc_indices(const vmc_picture* picture, uint8_t* indices);

/* A picture of the layout from width x height indices (one a byte, rows
 * top-down, each below the layout's colours) and a palette of entries
 * 8-bit RGB triples (at most 256), kept as 6-bit levels (v >> 2). Width
 * and height are at most 65535. */
VMC_API int vmc_picture_new(uint32_t width, uint32_t height, int layout, const uint8_t* indices,
                            const uint8_t* rgb, uint32_t entries, vmc_picture** picture, char* message,
                            size_t message_size);
VMC_API void vmc_picture_free(vmc_picture* picture);
/* What vmc_decode did to the picture (zeros and one frame for a picture
 * made by vmc_picture_new). */
VMC_API void vmc_picture_report(const vmc_picture* picture, vmc_report* report);

/* What vmc_decode would give of a picture's size, layout and palette (8-bit
 * levels, as vmc_palette gives them), read from the header of a picture file
 * or a version-2 picture without its pixels (a viewer's quick look); any
 * other kind is decoded for it. */
typedef struct vmc_header {
  uint32_t width;
  uint32_t height;
  int layout;       /* a VMC_LAYOUT_, 0 for a layout no display has */
  uint32_t entries; /* of the palette */
  uint8_t rgb[768];
} vmc_header;
VMC_API int vmc_probe(const void* data, size_t size, const vmc_options* options, vmc_header* header, char* message,
                      size_t message_size);

/* What the data is, as `vmconvrt --info=json` prints it for a file: one
 * JSON object (no line break) in json, always terminated; the keys are
 * named in the manual, "file" is options->name (null: "input"). A picture
 * over the pixel limit is VMC_OK: the header's facts, with
 * "over_pixel_limit" in place of the layout and colours. A file that
 * cannot be read gives its status and message, and no object; so does an
 * object longer than json_size - 1 bytes (VMC_ERROR_ARGUMENT, the message
 * gives its length). 4096 bytes hold any but a long name's. */
VMC_API int vmc_info(const void* data, size_t size, const vmc_options* options, char* json, size_t json_size,
                     char* message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* VMCONVRT_H */
