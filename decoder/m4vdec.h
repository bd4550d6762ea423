/* m4vdec: MPEG-4 Part 2 (ISO/IEC 14496-2) and short-header (H.263) video
 * decoder, C interface. Valid C99 and C++; fixed-size types only, so a host
 * built by any compiler (or a language with a C foreign-function interface)
 * can call it.
 *
 * One context per stream. Feed access units in decoding order (the first
 * carries the stream headers); pictures come back in display order (or in
 * decoding order when asked) as pointers into the decoder's own frames.
 */
#ifndef M4VDEC_M4VDEC_H
#define M4VDEC_M4VDEC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(M4VDEC_BUILDING)
#    define M4VDEC_C_API __declspec(dllexport)
#  elif defined(M4VDEC_STATIC)
#    define M4VDEC_C_API
#  else
#    define M4VDEC_C_API __declspec(dllimport)
#  endif
#  define M4VDEC_CALL __cdecl
#else
#  define M4VDEC_C_API __attribute__((visibility("default")))
#  define M4VDEC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 and positive values are results, negative ones errors. */
#define M4VDEC_ERR_ARGUMENT (-1)    /* a null pointer where one is needed */
#define M4VDEC_ERR_SETTING (-2)     /* a settings field holds no known value */
#define M4VDEC_ERR_UNSUPPORTED (-3) /* a setting this build does not offer */
#define M4VDEC_ERR_MEMORY (-4)      /* out of memory */
#define M4VDEC_ERR_HEADERS (-5)     /* no acceptable stream headers in the first access unit */
#define M4VDEC_ERR_PICTURE_SIZE (-6) /* the picture is larger than max_pixels */
#define M4VDEC_ERR_PICTURE (-7)     /* a refused VOP or picture header; nothing decoded */
#define M4VDEC_ERR_INTERNAL (-8)    /* an unexpected failure inside the decoder */

/* reference_mode */
#define M4VDEC_REFERENCE_STANDARD 0 /* each P-VOP predicts from the anchor before it */
#define M4VDEC_REFERENCE_INTRA 1    /* consecutive P-VOPs all predict from the last I-VOP */

/* filters (may be combined); the values of the class header's flags */
#ifndef M4VDEC_FILTER_FLAGS_DEFINED
#define M4VDEC_FILTER_FLAGS_DEFINED
enum {
    M4VDEC_FILTER_DEINTERLACE = 1, /* blend the fields of the returned luminance */
    M4VDEC_FILTER_DEBLOCK = 2      /* deblock the luminance in place, as the class does */
};
#endif

/* output_order */
#define M4VDEC_ORDER_DISPLAY 0 /* anchors held until the next anchor or m4vdec_flush */
#define M4VDEC_ORDER_DECODE 1  /* each coded VOP at once */

/* padding: where references are padded from when the size is not a multiple
 * of 16; the values of the class header's modes */
#ifndef M4VDEC_PADDING_MODES_DEFINED
#define M4VDEC_PADDING_MODES_DEFINED
enum {
    M4VDEC_PADDING_ALIGNED = 0, /* the macroblock-aligned decoded picture, as the encoders predict */
    M4VDEC_PADDING_VOP = 1      /* the VOP's own edge */
};
#endif

/* idct */
#define M4VDEC_IDCT_AUTO 0  /* the transform of the encoder the stream's user data names */
#define M4VDEC_IDCT_EXACT 1 /* the exact transform */
#define M4VDEC_IDCT_XVID 2  /* the integer transform of XviD streams */
#define M4VDEC_IDCT_LAVC 3  /* the integer transform of ffmpeg's encoders */

typedef struct M4vdecContext M4vdecContext; /* opaque */

typedef struct M4vdecSettings {
    int reference_mode;   /* M4VDEC_REFERENCE_STANDARD (default) or M4VDEC_REFERENCE_INTRA */
    unsigned filters;     /* M4VDEC_FILTER_DEBLOCK | M4VDEC_FILTER_DEINTERLACE, default 0 */
    int output_order;     /* M4VDEC_ORDER_DISPLAY (default) or M4VDEC_ORDER_DECODE */
    int padding;          /* M4VDEC_PADDING_ALIGNED (default) or M4VDEC_PADDING_VOP */
    int idct;             /* M4VDEC_IDCT_AUTO (default) */
    uint32_t max_pixels;  /* largest width x height accepted; 0 (default): the decoder's maximum */
    uint32_t reserved[8]; /* zero; room for later settings with the same layout */
} M4vdecSettings;

typedef struct M4vdecPicture {
    const uint8_t *data[3]; /* Y, Cb, Cr */
    ptrdiff_t stride[3];
    int width, height;      /* chroma planes are (width+1)/2 x (height+1)/2 */
    char type;              /* 'I', 'P', 'B' or 'S' */
    int64_t time;           /* VOP time in ticks of time_resolution */
    int time_resolution;    /* vop_time_increment_resolution (30000 for short headers) */
    int concealed_macroblocks; /* of this picture, lost to damage and concealed (0: intact) */
} M4vdecPicture;

/* (major << 16) | (minor << 8) | patch */
M4VDEC_C_API unsigned M4VDEC_CALL m4vdec_version(void);

M4VDEC_C_API void M4VDEC_CALL m4vdec_default_settings(M4vdecSettings *s);

/* 0, or a negative M4VDEC_ERR_*. NULL settings: the defaults. */
M4VDEC_C_API int M4VDEC_CALL m4vdec_open(M4vdecContext **ctx, const M4vdecSettings *s);

/* One access unit. 1: *pic holds a picture; 0: none yet; negative: error,
 * stream state kept. A picture stays valid until the next call on ctx. */
M4VDEC_C_API int M4VDEC_CALL m4vdec_decode(M4vdecContext *ctx, const uint8_t *data, size_t size,
                                           M4vdecPicture *pic);

/* End of stream: 1 while held pictures remain, then 0. */
M4VDEC_C_API int M4VDEC_CALL m4vdec_flush(M4vdecContext *ctx, M4vdecPicture *pic);

/* Frees the context and sets *ctx to NULL; NULL (or *ctx NULL) is fine. */
M4VDEC_C_API void M4VDEC_CALL m4vdec_close(M4vdecContext **ctx);

/* A message for any status; never NULL. */
M4VDEC_C_API const char *M4VDEC_CALL m4vdec_strerror(int status);

/* Picture size from the stream headers, without a context: 1 when headers
 * were accepted, 0 when not, M4VDEC_ERR_ARGUMENT for null data. width and
 * height may be NULL. */
M4VDEC_C_API int M4VDEC_CALL m4vdec_probe(const uint8_t *data, size_t size, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif
