// A feed's dates (RFC 2822, else RFC 3339) and episode durations ("[[hours:]minutes:]seconds").

#include "remote/podcasts/podcast_feed.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "remote/http/outbound.hpp"
#include "util/text.hpp"

namespace tarnwick::remote::podcasts {

namespace {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)".
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    if (*month < 1 || *month > 12 || *day < 1 || *day > month_days[*month - 1] ||
        (*month == 2 && *day == 29 && !leap) || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t millis = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        int scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            millis += scale * (text[pos] - '0');
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    if (pos >= text.size()) {
        return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const auto oh = digits_at(text, pos + 1, 2);
        const auto om = digits_at(text, pos + 4, 2);
        if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        offset_minutes = (*oh * 60 + *om) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 +
                                 std::min(*second, 59) + (*second == 60 ? 1 : 0) -
                                 offset_minutes * 60;
    return seconds * 1000 + millis;
}

// Reads one duration part: a finite, non-negative decimal number.
std::optional<double> duration_part(std::string_view part) {
    part = util::trim(part);
    if (part.empty() || part.size() > 64 ||
        part.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string copy(part);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 ||
        std::signbit(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int64_t> feed_date(std::string_view raw) {
    const std::string_view text = util::trim(raw);
    if (const auto seconds = http::parse_rfc2822(text)) {
        if (*seconds > std::numeric_limits<std::int64_t>::max() / 1000 ||
            *seconds < std::numeric_limits<std::int64_t>::min() / 1000) {
            return std::nullopt;
        }
        return *seconds * 1000;
    }
    return parse_rfc3339(text);
}

std::optional<std::int64_t> parse_duration(std::string_view raw) {
    const std::string_view text = util::trim(raw);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        parts.push_back(
            text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        if (parts.size() >= 3) {
            return std::nullopt; // a fourth part follows
        }
        start = colon + 1;
    }
    std::int64_t total = 0;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    for (const auto part : parts) {
        const auto value = duration_part(part);
        if (!value) {
            return std::nullopt;
        }
        const double whole = std::trunc(*value);
        if (whole >= 9.2e18 || total > (max - static_cast<std::int64_t>(whole)) / 60) {
            return std::nullopt;
        }
        total = total * 60 + static_cast<std::int64_t>(whole);
    }
    if (total > max / 1000) {
        return std::nullopt;
    }
    const std::int64_t millis = total * 1000;
    if (millis >= 360000000) {
        return std::nullopt;
    }
    return millis;
}

} // namespace tarnwick::remote::podcasts
