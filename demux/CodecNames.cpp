/*
 * Sorts the codec codes found in containers into the two codecs the decoder takes, and gives the
 * rest a readable name. The three lookups answer Codec::kNone for a code they do not list, and
 * NameOfOtherCodec supplies the words for a refusal. FourCCs are compared in upper case, while
 * sample entries and Matroska IDs must match exactly as written.
 */
#include "demux/CodecNames.h"

#include <cctype>

namespace m4v::demux {
namespace {

std::string Upper(const std::string& s) {
    std::string u = s;
    // The cast is needed because toupper is undefined for negative values other than EOF, and a
    // plain char above 0x7F may be negative.
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Compares whole strings, blanks included, which is why "MP4 " is listed with its trailing space.
// Callers that pass upper-cased text need upper-case items.
bool OneOf(const std::string& s, std::initializer_list<const char*> list) {
    for (const char* item : list)
        if (s == item) return true;
    return false;
}

}  // namespace

Codec CodecFromFourCc(const std::string& fourcc) {
    const std::string f = Upper(fourcc);
    // Encoders of MPEG-4 Part 2 by their AVI FourCCs (DIV3, MP43 and the
    // like are Microsoft's earlier MPEG-4 dialects, another bitstream).
    if (OneOf(f, {"XVID", "DIVX", "DX50", "FMP4", "MP4V", "MP4S", "M4S2", "3IV2", "DM4V", "RMP4", "SMP4", "BLZ0",
                  "UMP4", "WV1F", "SEDG", "DXGM", "EPHV", "FFDS", "FVFW", "GEOX", "HDX4", "M4CC", "MVXM", "QMP4",
                  "NDIG", "WAWV", "DIGI", "INMC", "LMP4", "DCOD", "XVIX", "EM4A", "SN40", "VIDM", "DIV1", "DIV5",
                  "DIV6", "MP4 ", "PVMM", "DREX", "ANIM", "XVI ", "SIPP"}))
        return Codec::kMpeg4;
    if (OneOf(f, {"H263", "U263", "S263", "M263", "L263", "X263", "VX1K", "T263", "VIV1"})) return Codec::kH263;
    return Codec::kNone;
}

// An mp4v answer is provisional: ReadSampleEntry withdraws it when the esds names another object
// type.
Codec CodecFromSampleEntry(const std::string& entry) {
    if (entry == "mp4v") return Codec::kMpeg4;
    if (entry == "s263" || entry == "h263" || entry == "H263") return Codec::kH263;
    return Codec::kNone;
}

Codec CodecFromMatroskaId(const std::string& id) {
    if (id == "V_MPEG4/ISO/ASP" || id == "V_MPEG4/ISO/SP" || id == "V_MPEG4/ISO/AP") return Codec::kMpeg4;
    if (id == "V_H263") return Codec::kH263;
    return Codec::kNone;
}

std::string NameOfOtherCodec(const std::string& code) {
    const std::string u = Upper(code);
    if (OneOf(u, {"H264", "AVC1", "AVC3", "X264", "V_MPEG4/ISO/AVC", "DAVC", "VSSH"})) return "h264";
    if (OneOf(u, {"HEVC", "HVC1", "HEV1", "H265", "X265", "V_MPEGH/ISO/HEVC"})) return "hevc";
    if (OneOf(u, {"DIV3", "DIV4", "MP43", "MPG3", "AP41", "COL1"})) return "msmpeg4v3";
    if (OneOf(u, {"MP42", "DIV2"})) return "msmpeg4v2";
    if (OneOf(u, {"MPG4", "MP41"})) return "msmpeg4v1";
    if (OneOf(u, {"MJPG", "JPEG", "MJPA", "MJPB", "AVRN", "V_MJPEG"})) return "mjpeg";
    if (OneOf(u, {"VP80", "V_VP8"})) return "vp8";
    if (OneOf(u, {"VP90", "VP09", "V_VP9"})) return "vp9";
    if (OneOf(u, {"AV01", "V_AV1"})) return "av1";
    if (OneOf(u, {"WMV1"})) return "wmv1";
    if (OneOf(u, {"WMV2"})) return "wmv2";
    if (OneOf(u, {"WMV3", "WVC1", "V_MS/VFW/WVC1"})) return "vc1";
    if (OneOf(u, {"MPEG", "MPG1", "MPG2", "MP2V", "MPGV", "M2V1", "V_MPEG1", "V_MPEG2", "MX5P", "XDVD"}))
        return "mpeg1/2 video";
    if (OneOf(u, {"THEORA", "V_THEORA", "THEO"})) return "theora";
    if (OneOf(u, {"DVSD", "DV25", "DVH1", "DVCP", "DVPP"})) return "dv";
    if (OneOf(u, {"FFV1", "V_FFV1"})) return "ffv1";
    if (OneOf(u, {"MP4A", "A_AAC"})) return "aac";
    std::string printable;
    // An unlisted code is shown from the original, not from the upper-cased copy. Bytes outside
    // 0x20 to 0x7E become question marks and trailing blanks are dropped, so 'a', 'b', 0x01, blank
    // reads "ab?".
    for (char c : code) printable += (c >= 0x20 && c < 0x7F) ? c : '?';
    while (!printable.empty() && printable.back() == ' ') printable.pop_back();
    return printable.empty() ? "an unnamed codec" : printable;
}

}  // namespace m4v::demux
