#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::storage::catalog {

// The credit roles, in their fixed order (also the order credits sort in); each is stored as
// exactly its word.
enum class CreditRole {
    Artist,
    AlbumArtist,
    Composer,
    Lyricist,
    Conductor,
    Arranger,
    Producer,
    Director,
    Engineer,
    Mixer,
    Remixer,
    DjMixer,
    Performer,
};

// The stored word of a role ("artist", "albumartist", ...).
std::string_view role_word(CreditRole role) noexcept;
// The role a stored word names, or nothing for any other text.
std::optional<CreditRole> role_from_word(std::string_view word) noexcept;

// One raw credit of a track as the tag mapper produced it.
struct TrackCredit {
    CreditRole role = CreditRole::Artist;
    std::string sub_role; // empty or an instrument
    std::int64_t position = 0;
    std::string name;
    std::optional<std::string> sort_name;

    friend bool operator==(const TrackCredit&, const TrackCredit&) = default;
};

} // namespace tarnwick::storage::catalog
