// File-name tests shared by the tool's input and output handling.
#pragma once
#include <cctype>
#include <cstring>
#include <string>

namespace m4v {

// True when `name` ends with `extension` (lower case, with its dot), in any case.
inline bool HasExtension(const std::string& name, const char* extension) {
    const size_t n = std::strlen(extension);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != extension[i]) return false;
    return true;
}

}  // namespace m4v
