#include "storage/catalog/credit_parts.hpp"

#include "storage/decode.hpp"

namespace tarnwick::storage::catalog {

std::optional<std::vector<std::string>> read_credit_parts(std::string parts) {
    return storage::parse_string_array(parts);
}

} // namespace tarnwick::storage::catalog
