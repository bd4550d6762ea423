// m4vdec: MPEG-4 Part 2 (ISO/IEC 14496-2) and short-header (H.263) video decoder.
//
// One object per stream, one access unit per QEL_Decoder call. The first call's
// buffer carries the stream headers (and normally the first VOP); every later
// buffer carries one VOP. Pictures come back in decoding order.
#ifndef M4VDEC_CMPEG4IPP5DEC_H
#define M4VDEC_CMPEG4IPP5DEC_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(M4VDEC_BUILDING)
#    define M4VDEC_API __declspec(dllexport)
#  elif defined(M4VDEC_STATIC)
#    define M4VDEC_API
#  else
#    define M4VDEC_API __declspec(dllimport)
#  endif
#else
#  define M4VDEC_API __attribute__((visibility("default")))
#endif

namespace m4v {
struct DecoderState;
}

// Output layouts of QEL_Decoder.
enum _COLOR_SPACE {
    COLOR_BGR24 = 0,   // B, G, R rows stored bottom-up, 3 x w x h bytes
    COLOR_BGR32 = 1,   // B, G, R, 0 rows stored top-down, 4 x w x h bytes
    COLOR_YUV420 = 2,  // planar Y, Cb, Cr; w x h + 2 x (w/2) x (h/2) bytes
};

// Padding modes of SetPaddingMode; m4vdec.h defines the same.
#ifndef M4VDEC_PADDING_MODES_DEFINED
#define M4VDEC_PADDING_MODES_DEFINED
enum {
    M4VDEC_PADDING_ALIGNED = 0,  // from the macroblock-aligned decoded picture
    M4VDEC_PADDING_VOP = 1,      // from the VOP's own edge
};
#endif

// Filter flags of QEL_Decoder (may be combined); m4vdec.h defines the same.
#ifndef M4VDEC_FILTER_FLAGS_DEFINED
#define M4VDEC_FILTER_FLAGS_DEFINED
enum {
    M4VDEC_FILTER_DEINTERLACE = 1,
    M4VDEC_FILTER_DEBLOCK = 2,
};
#endif

// What the last stream headers read by FirstDecoder (or the first QEL_Decoder
// call) came to; see GetHeaderStatus.
enum {
    M4VDEC_HEADERS_ACCEPTED = 0,
    M4VDEC_HEADERS_REFUSED = 1,       // no VOL header or short-header picture the decoder takes
    M4VDEC_HEADERS_TOO_LARGE = 2,     // the picture is above the SetMaxPixels limit
    M4VDEC_HEADERS_OUT_OF_MEMORY = 3,  // the frame store could not be allocated
};

class M4VDEC_API CMPEG4Ipp5Dec {
public:
    // Makes a new object into *slot. 0 when the slot already holds a pointer;
    // otherwise 1, with null in the slot when memory ran out.
    static int Create(void** slot);
    // Destroys the object in *slot and nulls the slot; 0 for an empty slot.
    static int Delete(void** slot);

    CMPEG4Ipp5Dec();
    ~CMPEG4Ipp5Dec();
    // Both objects then share one decoding state; the last one destroyed
    // releases it.
    CMPEG4Ipp5Dec& operator=(const CMPEG4Ipp5Dec& other);
    // How many objects share this object's decoding state (0 without one).
    int GetStateHolders() const;

    // Picture size from the stream headers in the buffer, without decoding.
    // 1 when an accepted VOL header or short-header picture was found.
    int GetRes(unsigned char* data, unsigned long length, unsigned short* width, unsigned short* height);

    // Reads the headers, sets up the frame store and decodes the first picture.
    int FirstDecoder(unsigned char* data, unsigned long length);
    // Decodes the first VOP (or short-header picture) in the buffer.
    int GetFrame(unsigned char* data, unsigned long length);
    // Decodes one access unit and writes the picture in the chosen layout.
    // 0 when decoding failed or no picture exists yet.
    int QEL_Decoder(_COLOR_SPACE colorSpace, unsigned char* data, unsigned long length, unsigned char* output,
                    unsigned short* width, unsigned short* height, unsigned char filterFlags);

    // 1 (the default): consecutive P-VOPs predict from the last I-VOP. Any
    // other value: each P-VOP predicts from the anchor decoded before it, as
    // ISO/IEC 14496-2 does. Call before the first decoding call.
    void SetIntraReferenceMode(unsigned char mode);
    // Where references are padded from when the picture size is not a
    // multiple of 16. M4VDEC_PADDING_ALIGNED (the default): from the
    // macroblock-aligned decoded picture, as the encoders predict, so every
    // stream they wrote decodes as they meant it. M4VDEC_PADDING_VOP: from the
    // VOP's own edge, as ISO/IEC 14496-2 describes; any other value means
    // aligned. Call before the first decoding call.
    void SetPaddingMode(unsigned char mode);
    // Largest picture the object sets up, in luminance samples (width x
    // height; a static sprite counts too). Stream headers above it are refused
    // (the decoding calls answer 0, GetHeaderStatus gives
    // M4VDEC_HEADERS_TOO_LARGE) before anything is allocated; GetRes still
    // reports the size. 0 (the default): the largest size a VOL can declare,
    // 8191 x 8191. Call before the first decoding call.
    void SetMaxPixels(unsigned long pixels);
    // One of the M4VDEC_HEADERS_* values; M4VDEC_HEADERS_REFUSED before any
    // stream headers were read.
    int GetHeaderStatus() const;

    // Macroblocks of the last decoded picture that the stream's damage cost:
    // lost and concealed, or rebuilt without their lost texture. 0 for an
    // intact picture.
    int GetConcealedMacroblocks() const;

    // The inverse DCT, numbered as M4VDEC_IDCT_* of m4vdec.h: 0 (the
    // default) the one of the encoder the stream's user data names (Xvid's
    // or ffmpeg's), the exact transform for any other stream; 1 always the
    // exact transform; 2 always Xvid's; 3 always ffmpeg's encoders'. Other
    // values mean 0. Call before the first decoding call.
    void SetInverseDct(unsigned char mode);

    unsigned char intraReferenceMode;
    unsigned char firstCallDone;
    unsigned char paddingMode;  // in the alignment gap before `state`: the layout keeps its size
    unsigned char inverseDctMode;  // in the same gap
    m4v::DecoderState* state;

    CMPEG4Ipp5Dec(const CMPEG4Ipp5Dec&) = delete;
};

#endif
