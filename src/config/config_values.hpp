#pragma once

#include "config/config.hpp"
#include "core/ascii.hpp"
#include "util/escape.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

// The value kinds every setting is read by, and the splitters of list settings.
namespace tarnwick::config {

class Reader {
public:
    explicit Reader(const Environment& env) : env_(env) {}

    // The raw bytes, or nothing when absent.
    std::optional<std::string> raw(std::string_view name) const;
    // The value when present and valid UTF-8.
    std::optional<std::string> text(std::string_view name) const;
    bool present(std::string_view name) const { return raw(name).has_value(); }

    std::uint64_t n64(std::string_view name, std::uint64_t fallback) const;
    std::uint32_t n32(std::string_view name, std::uint32_t fallback) const;
    std::int64_t p64(std::string_view name, std::int64_t fallback) const;
    std::uint64_t u64(std::string_view name, std::uint64_t fallback) const;
    bool flag(std::string_view name, bool fallback) const;
    // Trimmed; empty after trimming counts as unset.
    std::optional<std::string> optional_text(std::string_view name) const;

    const Environment& env() const noexcept { return env_; }

private:
    const Environment& env_;
};

// The message of a failed integer: "cannot parse integer from empty string", ...
enum class IntError { Empty, InvalidDigit, PosOverflow, NegOverflow };
const char* int_error_text(IntError error) noexcept;

// Parses decimal digits with at most one leading "+" (and "-" when `is_signed`), within
// [min, max] as signed or unsigned 64-bit values; throws the IntError.
std::uint64_t parse_unsigned(std::string_view text, std::uint64_t max);
std::int64_t parse_signed(std::string_view text);

// Messages quote values the way a debug rendering of a string reads.
using text::debug_quoted;
std::string_view trim(std::string_view text);

std::vector<std::string> comma_list(std::string_view text);
// The next item of a word list (items separated by "," or Unicode white space; empty items
// skipped), advancing `rest` past it; nothing when no item is left.
std::optional<std::string_view> next_list_item(std::string_view& rest);
// Every item of a word list, in order.
std::vector<std::string> word_list(std::string_view text);
// ";"-separated, double quotes group and are removed; empty items dropped.
std::vector<std::string> path_list(std::string_view text);

} // namespace tarnwick::config
