#include "subsonic/elements/element_values.hpp"

#include <array>
#include <chrono>

#include "subsonic/params.hpp"
#include "util/text.hpp"

namespace tarnwick::subsonic::elements {

namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

struct CivilTime {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::int64_t millis_of_day = 0;
};

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if (value % divisor != 0 && (value < 0) != (divisor < 0)) {
        --quotient;
    }
    return quotient;
}

// The UTC calendar time of a millisecond count, within the years 0000 to 9999.
std::optional<CivilTime> civil_time(std::int64_t millis) {
    using namespace std::chrono;
    static const std::int64_t first_day =
        sys_days{year{0} / January / 1}.time_since_epoch().count();
    static const std::int64_t last_day =
        sys_days{year{9999} / December / 31}.time_since_epoch().count();
    const std::int64_t day = floor_div(millis, kMillisPerDay);
    if (day < first_day || day > last_day) {
        return std::nullopt;
    }
    const year_month_day date{sys_days{days{day}}};
    return CivilTime{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), millis - day * kMillisPerDay};
}

} // namespace

std::optional<std::int64_t> utc_year(std::int64_t millis) {
    if (auto civil = civil_time(millis)) {
        return civil->year;
    }
    return std::nullopt;
}

std::string format_time(std::int64_t millis) {
    const auto civil = civil_time(millis);
    if (!civil) {
        return "1970-01-01T00:00:00+00:00";
    }
    const std::int64_t seconds = civil->millis_of_day / 1000;
    const std::int64_t fraction = civil->millis_of_day % 1000;
    // Written digit by digit: a long answer formats thousands of these. Every field fits its
    // width (the year lies in 0..9999).
    std::string out;
    out.reserve(29);
    const auto digits = [&](std::int64_t value, int width) {
        char text[4];
        for (int i = width - 1; i >= 0; --i) {
            text[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        out.append(text, static_cast<std::size_t>(width));
    };
    digits(civil->year, 4);
    out += '-';
    digits(civil->month, 2);
    out += '-';
    digits(civil->day, 2);
    out += 'T';
    digits(seconds / 3600, 2);
    out += ':';
    digits(seconds / 60 % 60, 2);
    out += ':';
    digits(seconds % 60, 2);
    if (fraction != 0) {
        out += '.';
        digits(fraction, 3);
    }
    out += "+00:00";
    return out;
}

std::string_view content_type_for_suffix(std::string_view suffix) {
    struct Entry {
        std::string_view suffix;
        std::string_view type;
    };
    static constexpr std::array<Entry, 11> kTypes{{
        {"mp3", "audio/mpeg"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"wav", "audio/wav"},
        {"m4a", "audio/mp4"},
        {"mp4", "audio/mp4"},
        {"aac", "audio/aac"},
        {"dsf", "audio/dsd"},
        {"dff", "audio/dsd"},
        {"", "application/octet-stream"},
    }};
    for (const auto& entry : kTypes) {
        if (!entry.suffix.empty() && entry.suffix == suffix) {
            return entry.type;
        }
    }
    return kTypes.back().type;
}

std::string display_composer(const std::vector<storage::rows::Contributor>& contributors) {
    std::string out;
    for (const auto& contributor : contributors) {
        if (contributor.role != "composer") {
            continue;
        }
        if (!out.empty()) {
            out += " \xE2\x80\xA2 ";
        }
        out += contributor.artist.name;
    }
    return out;
}

std::optional<DateParts> date_parts(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    // Year, month and day run to the first, second and third separator (or the end).
    std::array<std::string_view, 3> parts{};
    std::string_view rest = util::trim(*text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto cut = rest.find_first_of("-/.");
        parts[i] = util::trim(rest.substr(0, cut));
        if (cut == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(cut + 1);
    }
    const std::string_view year = parts[0];
    if (year.size() != 4 || year == "0000" ||
        year.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    DateParts out;
    out.year = *parse_signed_decimal(year);
    const auto month = parse_signed_decimal(parts[1]);
    if (month && *month >= 1 && *month <= 12) {
        out.month = month;
        const auto day = parse_signed_decimal(parts[2]);
        if (day && *day >= 1 && *day <= 31) {
            out.day = day;
        }
    }
    return out;
}

void set_optional_text(SubsonicNode& node, AttributeKey key,
                       const std::optional<std::string>& value) {
    if (value) {
        node.set_text(key, *value);
    }
}

} // namespace tarnwick::subsonic::elements
