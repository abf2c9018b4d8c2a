#pragma once

#include <string>

namespace tarnwick::util {

// "No such file or directory (os error 2)": the operating system's text of an errno value, the
// way every start-up and command error shows it.
std::string os_error_text(int code);

} // namespace tarnwick::util
