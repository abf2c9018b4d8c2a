// The settings-file grammar (.env and laptop.env), applied to a target of its own.
#include "config/settings_files.hpp"

#include <map>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, std::string> values;
    tarnwick::config::SettingsTarget target;
    target.get = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    target.set = [&](const std::string& name, const std::string& value) { values[name] = value; };
    try {
        tarnwick::config::apply_settings(
            std::string_view(reinterpret_cast<const char*>(data), size), target);
    } catch (const tarnwick::config::SettingsError&) {
    }
    return 0;
}
