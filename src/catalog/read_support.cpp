#include "catalog/read_support.hpp"

#include "json/writer.hpp"

namespace tarnwick::catalog {

std::string id_array(std::span<const util::Uuid> ids) {
    std::string out;
    out.reserve(2 + ids.size() * 39);
    auto array = json_out::begin_array(out, ids.size());
    for (const auto& id : ids) {
        array.next();
        out += '"';
        json_out::write_uuid(out, id); // bare digits and hyphens: nothing to escape
        out += '"';
    }
    json_out::end_array(array);
    return out;
}

std::optional<std::string> library_filter(std::span<const util::Uuid> library_ids) {
    if (library_ids.empty()) {
        return std::nullopt;
    }
    return id_array(library_ids);
}

} // namespace tarnwick::catalog
