#include "config/replaygain.hpp"

#include "config/config_values.hpp"

namespace tarnwick::config::replaygain {

std::optional<Mode> parse_mode(std::string_view text) {
    const std::string value = core::ascii::to_lower(config::trim(text));
    if (value == "0" || value == "off" || value == "none" || value == "false") {
        return Mode::Off;
    }
    if (value == "track") {
        return Mode::Track;
    }
    if (value == "album") {
        return Mode::Album;
    }
    return std::nullopt;
}

} // namespace tarnwick::config::replaygain
