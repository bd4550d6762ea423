// Status codes of the internal operations.
#pragma once

namespace m4v {

enum Status : int {
    kOk = 0,
    kOutOfMemory = -1,
    kNotVideo = -3,
    kHeaderRefused = -4,
    kStreamError = -5,
    kPictureTooLarge = -6,  // above the host's picture-size limit
};

}  // namespace m4v
