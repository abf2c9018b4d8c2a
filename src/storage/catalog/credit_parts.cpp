#include "storage/catalog/credit_parts.hpp"

#include "storage/decode.hpp"

namespace tarnwick::storage::credit_decisions {

std::optional<std::vector<std::string>> read_parts(std::string parts) {
    return storage::parse_string_array(parts);
}

} // namespace tarnwick::storage::credit_decisions
