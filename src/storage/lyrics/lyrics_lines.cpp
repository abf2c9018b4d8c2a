#include "storage/lyrics/lyrics_lines.hpp"

#include "util/saturating.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tarnwick::storage::lyrics {

namespace {

// Upper bound of the timed expansion of one text, and the cost of each entry on top of its text.
constexpr std::uint64_t timed_budget = 8'388'608;
constexpr std::uint64_t entry_overhead = 32;

std::vector<std::string_view> lines_of(std::string_view normalized) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < normalized.size()) {
        const std::size_t end = normalized.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(normalized.substr(start));
            break;
        }
        lines.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::optional<std::int64_t> read_decimal_i64(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        const int d = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, d, &value)
                      : __builtin_add_overflow(value, d, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

namespace {

// Reads one time tag body ("mm:ss.xx"); nothing when it is no time tag.
std::optional<std::int64_t> read_tag(std::string_view body) {
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const std::string_view seconds_part = body.substr(colon + 1);
    if (seconds_part.empty()) {
        return std::nullopt;
    }
    std::string_view seconds_text = seconds_part;
    std::string_view fraction;
    if (const std::size_t dot = seconds_part.find('.'); dot != std::string_view::npos) {
        seconds_text = seconds_part.substr(0, dot);
        fraction = seconds_part.substr(dot + 1);
    }
    const auto minutes = read_decimal_i64(body.substr(0, colon));
    const auto seconds = read_decimal_i64(seconds_text);
    if (!minutes || !seconds || *minutes < 0 || *seconds < 0 || *seconds > 59) {
        return std::nullopt;
    }
    if (fraction.size() > 3 || !std::all_of(fraction.begin(), fraction.end(),
                                            [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t millis = 0;
    for (const char c : fraction) {
        millis = millis * 10 + (c - '0');
    }
    if (fraction.size() == 1) {
        millis *= 100;
    } else if (fraction.size() == 2) {
        millis *= 10;
    }
    std::int64_t total = 0;
    if (__builtin_mul_overflow(*minutes, std::int64_t{60'000}, &total) ||
        __builtin_add_overflow(total, *seconds * 1000, &total) ||
        __builtin_add_overflow(total, millis, &total)) {
        return std::nullopt;
    }
    return total;
}

using util::saturating_add;

std::vector<LyricsLine> untimed(const std::vector<std::string_view>& lines) {
    std::vector<LyricsLine> out;
    out.reserve(lines.size());
    for (const auto line : lines) {
        out.push_back(LyricsLine{std::nullopt, std::string(line)});
    }
    return out;
}

} // namespace

std::string split_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

TimeTags parse_time_tags(std::string_view line) {
    TimeTags tags{{}, line};
    while (!tags.rest.empty() && tags.rest.front() == '[') {
        const std::size_t close = tags.rest.find(']');
        if (close == std::string_view::npos) {
            break;
        }
        const auto time = read_tag(tags.rest.substr(1, close - 1));
        if (!time) {
            break;
        }
        tags.times.push_back(*time);
        tags.rest.remove_prefix(close + 1);
    }
    return tags;
}

bool has_time_tags(std::string_view text) {
    const std::string normalized = split_lines(text);
    std::uint64_t count = 0;
    bool any = false;
    for (const auto line : lines_of(normalized)) {
        const TimeTags tags = parse_time_tags(line);
        for (std::size_t i = 0; i < tags.times.size(); ++i) {
            count = saturating_add(count, tags.rest.size() + entry_overhead);
            if (count > timed_budget) {
                return false;
            }
        }
        any = any || !tags.times.empty();
    }
    return any;
}

std::vector<LyricsLine> parse_lines(std::string_view text, bool timed) {
    const std::string normalized = split_lines(text);
    const std::vector<std::string_view> lines = lines_of(normalized);
    if (!timed) {
        return untimed(lines);
    }
    struct Entry {
        std::int64_t time;
        std::string value;
    };
    std::vector<Entry> entries;
    std::uint64_t count = 0;
    for (const auto line : lines) {
        const TimeTags tags = parse_time_tags(line);
        for (const std::int64_t time : tags.times) {
            count = saturating_add(count, tags.rest.size() + entry_overhead);
            if (count > timed_budget) {
                return untimed(lines);
            }
            entries.push_back(Entry{time, std::string(tags.rest)});
        }
    }
    if (entries.empty()) {
        return untimed(lines);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.time < b.time; });
    std::vector<LyricsLine> out;
    out.reserve(entries.size());
    for (auto& entry : entries) {
        out.push_back(LyricsLine{entry.time, std::move(entry.value)});
    }
    return out;
}

bool has_words(const std::vector<LyricsLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const LyricsLine& line) { return !util::trim(line.value).empty(); });
}

} // namespace tarnwick::storage::lyrics
