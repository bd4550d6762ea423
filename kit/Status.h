// The library's status codes: every internal operation, the kit's included,
// returns kOk or one of the negative codes.
#pragma once

namespace m4v {

enum Status : int {
    kOk = 0,
    kOutOfMemory = -1,
    kNotVideo = -3,
    kHeaderRefused = -4,
    kStreamError = -5,
    kPictureTooLarge = -6,  // above the host's picture-size limit
    // Kit operations given arguments outside their range; callers treat
    // them as stream errors.
    kNullPointer = -7,
    kBadSize = -8,
    kBadArgument = -9,
    // Well-formed syntax carrying a value no encoder writes (an intra DC that
    // no samples give): the data it came from is damaged. A stream error,
    // which the partitioned layouts place in the packet part that held it.
    kImplausibleValue = -10,
    // A VOP start code with a short text behind it: the user data start
    // code one flipped bit made a VOP's. No picture is there.
    kNotAPicture = -11,
};

}  // namespace m4v
