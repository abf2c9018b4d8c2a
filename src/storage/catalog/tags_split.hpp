#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::storage::catalog {

// The values of a ";"-joined tag or column text: split at every ";", each piece trimmed of
// Unicode white space, empty pieces skipped, order kept. An absent text has no values.
std::vector<std::string> split_joined(std::optional<std::string_view> text);

} // namespace tarnwick::storage::catalog
