#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::storage::catalog {

// The part names of a stored split decision: the list when the text is a JSON array of strings,
// nothing otherwise (the parse error is dropped).
std::optional<std::vector<std::string>> read_credit_parts(std::string parts);

} // namespace tarnwick::storage::catalog
