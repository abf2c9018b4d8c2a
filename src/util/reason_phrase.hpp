#pragma once

#include <string_view>

namespace tarnwick::util {

// The reason phrase of an HTTP status ("Service Unavailable"); empty when unknown. Shared by the
// server's status lines and the outbound clients' failure texts.
std::string_view reason_phrase(int status);

} // namespace tarnwick::util
