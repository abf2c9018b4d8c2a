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

// Upper bounds of time-out and interval settings, in seconds.
inline constexpr std::uint64_t kHourSecs = 3'600;
inline constexpr std::uint64_t kDaySecs = 86'400;
inline constexpr std::uint64_t kYearSecs = 31'536'000;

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
    // A number of seconds from `min` to `max`: a time-out or an interval, whose value past any
    // sane length would overflow a clock or, near zero, spin a loop.
    std::uint64_t seconds(std::string_view name, std::uint64_t fallback, std::uint64_t min,
                          std::uint64_t max) const;
    // The same, or 0 for "off".
    std::uint64_t seconds_or_off(std::string_view name, std::uint64_t fallback, std::uint64_t min,
                                 std::uint64_t max) const;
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
using util::debug_quoted;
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
