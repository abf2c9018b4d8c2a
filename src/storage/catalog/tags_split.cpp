#include "storage/catalog/tags_split.hpp"

#include "util/text.hpp"

namespace tarnwick::storage::catalog {

std::vector<std::string> split_joined(std::optional<std::string_view> text) {
    std::vector<std::string> out;
    if (!text) {
        return out;
    }
    out.reserve(4);
    std::string_view rest = *text;
    while (true) {
        const std::size_t cut = rest.find(';');
        const std::string_view piece = util::trim(rest.substr(0, cut));
        if (!piece.empty()) {
            out.emplace_back(piece);
        }
        if (cut == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(cut + 1);
    }
    return out;
}

} // namespace tarnwick::storage::catalog
