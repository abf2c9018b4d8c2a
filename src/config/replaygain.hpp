#pragma once

#include <optional>
#include <string_view>

namespace tarnwick::config {

// Which ReplayGain values the Subsonic front end reports.
enum class ReplayGainMode { Off, Track, Album };

// Trims Unicode white space and lowers ASCII letters, then accepts "0", "off", "none", "false"
// (off), "track" and "album"; anything else, the empty text included, gives nothing.
std::optional<ReplayGainMode> parse_replaygain_mode(std::string_view text);

} // namespace tarnwick::config
