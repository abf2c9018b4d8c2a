#pragma once

#include <string>
#include <string_view>
#include <vector>

// A header of its own so that the modules needing only these types do not rebuild with every
// change of the configuration record.
namespace tarnwick::config {

// One term of an identity rule.
struct PidTerm {
    enum class Kind { AlbumId, AlbumArtistId, Album, Title, Folder, Tag };
    Kind kind = Kind::Tag;
    std::string tag; // the lowered field name, for Kind::Tag only
    friend bool operator==(const PidTerm&, const PidTerm&) = default;
};

// A catalogue identity rule: the text as read and its alternatives, each a list of terms.
struct PidSpec {
    std::string text;
    std::vector<std::vector<PidTerm>> alternatives;

    // Throws ConfigError "invalid identifier spec `{}`: {}".
    static PidSpec parse(std::string_view text, bool allow_albumid);
};

} // namespace tarnwick::config
