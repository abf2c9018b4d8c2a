#include "storage/catalog/track_credit.hpp"

#include <array>

namespace tarnwick::storage::catalog {

namespace {
constexpr std::array<std::string_view, 13> role_words = {
    "artist",   "albumartist", "composer", "lyricist", "conductor", "arranger", "producer",
    "director", "engineer",    "mixer",    "remixer",  "djmixer",   "performer"};
} // namespace

std::string_view role_word(CreditRole role) noexcept {
    return role_words[static_cast<std::size_t>(role)];
}

std::optional<CreditRole> role_from_word(std::string_view word) noexcept {
    for (std::size_t i = 0; i < role_words.size(); ++i) {
        if (role_words[i] == word) {
            return static_cast<CreditRole>(i);
        }
    }
    return std::nullopt;
}

} // namespace tarnwick::storage::catalog
