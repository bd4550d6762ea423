/* A host of the C interface, in C99: cuts an elementary stream into access
 * units, decodes them with m4vdec_decode and m4vdec_flush, and writes every
 * picture it gets as raw I420 (chroma planes of (width+1)/2 x (height+1)/2).
 *   c_host [--order decode] [--reference intra] [--padding vop]
 *          [--idct auto|exact|xvid|lavc] [--deblock] [--deinterlace]
 *          [--max-pixels N] STREAM OUTPUT.yuv
 * Prints one line per picture (number, type, time, resolution) and a count;
 * exit status 0 on success, 1 on a failed call, 2 on bad arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "m4vdec/m4vdec.h"

static unsigned char *read_file(const char *name, size_t *size) {
    FILE *f = fopen(name, "rb");
    unsigned char *data = NULL;
    size_t used = 0, capacity = 0;
    if (!f) return NULL;
    for (;;) {
        size_t n;
        if (used == capacity) {
            unsigned char *grown;
            capacity = capacity ? 2 * capacity : 65536;
            grown = (unsigned char *)realloc(data, capacity);
            if (!grown) break;
            data = grown;
        }
        n = fread(data + used, 1, capacity - used, f);
        if (n == 0) break;
        used += n;
    }
    fclose(f);
    *size = used;
    return data;
}

/* Short header when a picture start code (22 bits 0000 0000 0000 0000 1000 00,
 * byte aligned) comes before any 00 00 01 start code. */
static int is_short_header(const unsigned char *d, size_t size) {
    size_t p;
    for (p = 0; p + 2 < size; ++p) {
        if (d[p] != 0 || d[p + 1] != 0) continue;
        if (d[p + 2] == 1) return 0;
        if ((d[p + 2] & 0xFC) == 0x80) return 1;
    }
    return 0;
}

/* Offset of the access unit after the one at `from`: units start at VOP
 * start codes (short-header picture start codes), except that the first one
 * also holds the stream headers before its VOP. */
static size_t next_unit(const unsigned char *d, size_t size, size_t from, int first, int short_header) {
    size_t p;
    int seen = 0;
    for (p = from; p + 3 < size; ++p) {
        if (d[p] != 0 || d[p + 1] != 0) continue;
        if (short_header ? (d[p + 2] & 0xFC) == 0x80 : d[p + 2] == 1 && d[p + 3] == 0xB6) {
            if (p > from && (!first || seen > 0)) return p;
            ++seen;
        }
    }
    return size;
}

static int write_picture(FILE *out, const M4vdecPicture *pic) {
    int plane, y;
    for (plane = 0; plane < 3; ++plane) {
        const int w = plane ? (pic->width + 1) / 2 : pic->width;
        const int h = plane ? (pic->height + 1) / 2 : pic->height;
        for (y = 0; y < h; ++y)
            if (fwrite(pic->data[plane] + (ptrdiff_t)y * pic->stride[plane], 1, (size_t)w, out) != (size_t)w)
                return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    M4vdecSettings settings;
    M4vdecContext *ctx = NULL;
    M4vdecPicture pic;
    const char *input = NULL, *output = NULL;
    unsigned char *data;
    size_t size = 0, at = 0;
    long pictures = 0;
    int i, status, first = 1, short_header;
    FILE *out;

    m4vdec_default_settings(&settings);
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--order") == 0 && i + 1 < argc) {
            settings.output_order = strcmp(argv[++i], "decode") == 0 ? M4VDEC_ORDER_DECODE : M4VDEC_ORDER_DISPLAY;
        } else if (strcmp(argv[i], "--reference") == 0 && i + 1 < argc) {
            settings.reference_mode = strcmp(argv[++i], "intra") == 0 ? M4VDEC_REFERENCE_INTRA
                                                                       : M4VDEC_REFERENCE_STANDARD;
        } else if (strcmp(argv[i], "--padding") == 0 && i + 1 < argc) {
            settings.padding = strcmp(argv[++i], "vop") == 0 ? M4VDEC_PADDING_VOP : M4VDEC_PADDING_ALIGNED;
        } else if (strcmp(argv[i], "--idct") == 0 && i + 1 < argc) {
            ++i;
            settings.idct = strcmp(argv[i], "exact") == 0  ? M4VDEC_IDCT_EXACT
                            : strcmp(argv[i], "xvid") == 0 ? M4VDEC_IDCT_XVID
                            : strcmp(argv[i], "lavc") == 0 ? M4VDEC_IDCT_LAVC
                                                           : M4VDEC_IDCT_AUTO;
        } else if (strcmp(argv[i], "--deblock") == 0) {
            settings.filters |= M4VDEC_FILTER_DEBLOCK;
        } else if (strcmp(argv[i], "--deinterlace") == 0) {
            settings.filters |= M4VDEC_FILTER_DEINTERLACE;
        } else if (strcmp(argv[i], "--max-pixels") == 0 && i + 1 < argc) {
            settings.max_pixels = (uint32_t)strtoul(argv[++i], NULL, 10);
        } else if (!input) {
            input = argv[i];
        } else if (!output) {
            output = argv[i];
        } else {
            input = NULL;
            break;
        }
    }
    if (!input || !output) {
        fprintf(stderr, "usage: %s [options] STREAM OUTPUT.yuv\n", argv[0]);
        return 2;
    }
    data = read_file(input, &size);
    if (!data || size == 0) {
        fprintf(stderr, "%s: cannot read or empty\n", input);
        return 2;
    }
    short_header = is_short_header(data, size);
    out = fopen(output, "wb");
    if (!out) {
        fprintf(stderr, "%s: cannot write\n", output);
        return 2;
    }
    printf("version %06x\n", m4vdec_version());
    {
        int w = 0, h = 0;
        if (m4vdec_probe(data, size, &w, &h) == 1) printf("probe %dx%d\n", w, h);
    }
    status = m4vdec_open(&ctx, &settings);
    if (status < 0) {
        fprintf(stderr, "m4vdec_open: %s\n", m4vdec_strerror(status));
        return 1;
    }
    while (at < size) {
        const size_t end = next_unit(data, size, at, first, short_header);
        status = m4vdec_decode(ctx, data + at, end - at, &pic);
        if (status < 0) {
            fprintf(stderr, "access unit at %lu: %s\n", (unsigned long)at, m4vdec_strerror(status));
            if (first) return 1;
        }
        first = 0;
        at = end;
        for (;;) {
            if (status == 1) {
                printf("%ld %c %lld/%d\n", pictures, pic.type, (long long)pic.time, pic.time_resolution);
                if (!write_picture(out, &pic)) return 1;
                ++pictures;
            }
            if (at < size) break;
            /* End of stream: what the decoder still holds. */
            status = m4vdec_flush(ctx, &pic);
            if (status < 0) {
                fprintf(stderr, "m4vdec_flush: %s\n", m4vdec_strerror(status));
                return 1;
            }
            if (status == 0) break;
        }
    }
    m4vdec_close(&ctx);
    if (ctx != NULL) {
        fprintf(stderr, "m4vdec_close left the context pointer set\n");
        return 1;
    }
    m4vdec_close(&ctx);
    fclose(out);
    free(data);
    printf("pictures %ld\n", pictures);
    return 0;
}
