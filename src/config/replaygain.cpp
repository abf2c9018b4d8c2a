#include "config/replaygain.hpp"

#include "config/config_values.hpp"

namespace tarnwick::config {

std::optional<ReplayGainMode> parse_replaygain_mode(std::string_view text) {
    const std::string value = core::ascii::to_lower(config::trim(text));
    if (value == "0" || value == "off" || value == "none" || value == "false") {
        return ReplayGainMode::Off;
    }
    if (value == "track") {
        return ReplayGainMode::Track;
    }
    if (value == "album") {
        return ReplayGainMode::Album;
    }
    return std::nullopt;
}

} // namespace tarnwick::config
