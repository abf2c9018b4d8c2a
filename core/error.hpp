#pragma once

#include <stdexcept>
#include <string>

// Errors of the core media library. It stands apart from the server code, so it has its own
// types; the server turns them into its own errors where it calls in.
namespace tarnwick::core {

// A failed file operation. `code` is the errno value when the system reported one, else 0 (a
// failure of the general kind, such as a file that ended before the expected length).
class IoError : public std::runtime_error {
public:
    IoError(std::string message, int code = 0)
        : std::runtime_error(std::move(message)), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Builds an IoError from errno with a short description of what was being done.
IoError io_error_from_errno(const std::string& what, int code);

} // namespace tarnwick::core
