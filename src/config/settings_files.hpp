#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Settings files: `.env` (looked up from the working folder upwards) and `laptop.env` (beside
// the executable). A file only supplies values: a variable already set is never replaced.
namespace tarnwick::config {

// A failure to read or apply a settings file. For a malformed line, `line_number` (1-based, the
// physical line where the logical line starts), `key` (when one could be read) and `position`
// say where; `what()` then quotes the line, so callers that may show it use `safe_reason()`.
class SettingsError : public std::runtime_error {
public:
    enum class Kind { NotFound, Io, Utf8, Malformed };

    SettingsError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    std::size_t line_number = 0;
    std::size_t position = 0;
    std::optional<std::string> key;

    // The reason without the offending line's text (it may hold a secret).
    std::string safe_reason() const;

private:
    Kind kind_;
};

// Where assignments go and where substitutions look first.
struct SettingsTarget {
    // A variable's value when it is set and valid UTF-8.
    std::function<std::optional<std::string>(const std::string&)> get;
    std::function<void(const std::string&, const std::string&)> set;
};
SettingsTarget process_settings_target();

// Parses the file content and applies each assignment whose key is not yet set (or not valid
// UTF-8) in the target. Lines before a malformed line stay applied. Throws SettingsError.
void apply_settings(std::string_view content, const SettingsTarget& target);

// Every assignment of the content in order, without applying (tests and tools).
std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view content,
                                                                const SettingsTarget& lookup);

// The first regular file named ".env" in `start` or one of its ancestors, applied. Throws
// SettingsError (NotFound: "path not found").
std::filesystem::path load_dotenv(const std::filesystem::path& start, const SettingsTarget& target);
std::filesystem::path load_dotenv();

// `laptop.env` in the executable's folder, applied. Nothing when the folder is unknown or the file
// does not exist. Throws SettingsError with "cannot read {path}: {reason}.{hint}".
std::optional<std::filesystem::path>
load_laptop_env(const std::optional<std::filesystem::path>& executable_dir,
                const SettingsTarget& target);
std::optional<std::filesystem::path> load_laptop_env();

// The folder of the running executable (from /proc/self/exe), when it can be told.
std::optional<std::filesystem::path> running_executable_dir();

} // namespace tarnwick::config
