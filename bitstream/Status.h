// Status codes of the internal operations.
#pragma once

namespace m4v {

enum Status : int {
    kOk = 0,
    kOutOfMemory = -1,
    kNotVideo = -3,
    kHeaderRefused = -4,
    kStreamError = -5,
};

}  // namespace m4v
