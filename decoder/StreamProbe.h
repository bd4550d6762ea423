// m4vdec stream probe: what a host needs to know about an MPEG-4 Part 2 or
// H.263 stream before and while decoding it, without decoding a picture.
// Finds the kind of stream, reads the headers (size, timing, aspect ratio,
// coding tools, the encoder named in user data), cuts an elementary stream
// into the access units QEL_Decoder takes, and reads each unit's picture
// header (coding type, vop_coded, time).
#ifndef M4VDEC_STREAMPROBE_H
#define M4VDEC_STREAMPROBE_H

#include <cstddef>
#include <cstdint>

#include "CMPEG4Ipp5Dec.h"

namespace m4v {

enum class StreamKind { kUnknown, kMpeg4, kShortHeader };

// MPEG-4 when a start code 00 00 01 comes before any short-header picture
// marker (the 22 bits 0000 0000 0000 0000 1000 00, byte aligned), short
// header in the other case, unknown when neither occurs.
M4VDEC_API StreamKind DetectStreamKind(const uint8_t* data, size_t size);

// The end of the access unit that starts at `start`. MPEG-4: a unit runs from
// its start through the data of the next VOP, so that headers, GOV headers
// and user data travel with the VOP they precede. Short header: from one
// picture marker to the next. `hasPicture` tells whether the unit holds a
// VOP or a short-header picture (a unit without one ends at `size`).
M4VDEC_API size_t NextUnitEnd(const uint8_t* data, size_t size, size_t start, StreamKind kind, bool* hasPicture);

// The headers as the decoder reads them.
struct StreamDescription {
    StreamKind kind;
    int width;
    int height;
    int vop_time_increment_resolution;  // 30000 for short header (temporal_reference in 1001ths)
    int fixed_vop_rate;
    int fixed_vop_time_increment;
    int pixelAspectWidth;   // from aspect_ratio_info; 0 when unspecified
    int pixelAspectHeight;
    int short_video_header;
    int interlaced;
    int quarter_sample;
    int obmc_disable;
    int sprite_enable;  // 0 none, 1 static, 2 GMC
    int data_partitioned;
    int reversible_vlc;
    int resync_marker_disable;
    int quant_type;
    int low_delay;
    int video_object_type_indication;
    int profile_and_level_indication;  // -1 when no visual object sequence header
    int userDataEncoder;               // 2 for DivX user data
    int oldEncoderVersion;
    char encoder[48];  // the user data naming the encoder (XviD, DivX, Lavc), empty when none
};

// The first VOP header (or short-header picture header) of an access unit.
struct PictureHeader {
    int codingType;          // 0 I, 1 P, 2 B, 3 S (-1: see ReadPicture)
    int coded;               // vop_coded
    int moduloTimeBase;      // seconds since the reference time base
    int timeIncrement;       // vop_time_increment; temporal_reference for short header
    int topFieldFirst;
    int govSeconds;          // time_code of a GOV header in the unit, in seconds; -1 when none
};

class M4VDEC_API StreamProbe {
public:
    StreamProbe();
    ~StreamProbe();
    StreamProbe(const StreamProbe&) = delete;
    StreamProbe& operator=(const StreamProbe&) = delete;

    // Walks the headers the way the decoder does and reads the first VOL (or
    // sets up the one a short-header picture implies). False, with Reason(),
    // when no VOL is found or the decoder would refuse it.
    bool ReadHeaders(const uint8_t* data, size_t size, StreamKind kind);
    const StreamDescription& Description() const { return description_; }
    const char* Reason() const { return reason_; }

    // Reads the picture header of the unit's first VOP. False when the unit
    // holds none or it is cut short or refused; codingType is -1 where its
    // only VOP start codes have a short text behind them (user data start
    // codes damage made VOPs': no picture is there). Needs ReadHeaders
    // first.
    bool ReadPicture(const uint8_t* data, size_t size, PictureHeader& header);

private:
    m4v::DecoderState* state_;
    StreamDescription description_;
    const char* reason_;
};

}  // namespace m4v

#endif
