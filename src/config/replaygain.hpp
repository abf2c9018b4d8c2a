#pragma once

#include <optional>
#include <string_view>

namespace tarnwick::config::replaygain {

// Which ReplayGain values the Subsonic front end reports.
enum class Mode { Off, Track, Album };

// Trims Unicode white space and lowers ASCII letters, then accepts "0", "off", "none", "false"
// (off), "track" and "album"; anything else, the empty text included, gives nothing.
std::optional<Mode> parse_mode(std::string_view text);

} // namespace tarnwick::config::replaygain
