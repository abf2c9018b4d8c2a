#include "core/error.hpp"

#include <cstring>

namespace tarnwick::core {

IoError io_error_from_errno(const std::string& what, int code) {
    return IoError(what + ": " + std::strerror(code), code);
}

} // namespace tarnwick::core
