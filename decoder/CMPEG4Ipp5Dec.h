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

// Filter flags of QEL_Decoder (may be combined).
enum {
    M4VDEC_FILTER_DEINTERLACE = 1,
    M4VDEC_FILTER_DEBLOCK = 2,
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

    // The inverse DCT: 0 (the default) the one of the encoder the stream's
    // user data names (ffmpeg's), the exact transform for any other
    // stream; 1 always the exact transform; 2 always ffmpeg's encoders'.
    // Call before the first decoding call.
    void SetInverseDct(unsigned char mode);

    unsigned char intraReferenceMode;
    unsigned char inverseDctMode;
    unsigned char firstCallDone;
    m4v::DecoderState* state;

    CMPEG4Ipp5Dec(const CMPEG4Ipp5Dec&) = delete;
};

#endif
