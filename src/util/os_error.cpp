#include "util/os_error.hpp"

#include <system_error>

namespace tarnwick::util {

std::string os_error_text(int code) {
    return std::error_code(code, std::generic_category()).message() + " (os error " +
           std::to_string(code) + ")";
}

} // namespace tarnwick::util
