#include "subsonic/params.hpp"

#include <chrono>
#include <limits>

#include "util/text.hpp"
#include "json/query.hpp"

namespace tarnwick::subsonic {

void SubsonicParams::append(std::vector<ParamPair> more) {
    pairs.insert(pairs.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
}

std::vector<ParamPair> parse_params(std::optional<std::string_view> text) {
    if (!text) {
        return {};
    }
    // The query decoder of the JSON API reads the same encoding the same way.
    return json::form_pairs(*text);
}

// ---- numbers -----------------------------------------------------------------------------------

namespace {

bool all_digits(std::string_view text) noexcept {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Digits accumulated up to `limit`; nothing past it.
std::optional<std::uint64_t> accumulate(std::string_view digits, std::uint64_t limit) noexcept {
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    const auto magnitude = accumulate(text, negative ? max + 1 : max);
    if (!magnitude) {
        return std::nullopt;
    }
    if (negative) {
        return static_cast<std::int64_t>(0 - *magnitude); // two's complement: -2^63 fits
    }
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    return accumulate(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<bool> parse_bool_text(std::string_view text) noexcept {
    // Players send "True" and "FALSE" as often as the lower-case words.
    if (text == "1" || util::equals_ascii_ci(text, "true")) {
        return true;
    }
    if (text == "0" || util::equals_ascii_ci(text, "false")) {
        return false;
    }
    return std::nullopt;
}

// ---- time values -------------------------------------------------------------------------------

namespace {

// `count` digits at `pos` as a number; nothing when any is not a digit.
std::optional<int> fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool at(std::string_view text, std::size_t pos, char c) {
    return pos < text.size() && text[pos] == c;
}

std::optional<std::int64_t> rfc3339_millis(std::string_view text) {
    const auto year = fixed_digits(text, 0, 4);
    const auto month = fixed_digits(text, 5, 2);
    const auto day = fixed_digits(text, 8, 2);
    const auto hour = fixed_digits(text, 11, 2);
    const auto minute = fixed_digits(text, 14, 2);
    const auto second = fixed_digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !at(text, 4, '-') ||
        !at(text, 7, '-') || !at(text, 13, ':') || !at(text, 16, ':')) {
        return std::nullopt;
    }
    if (!(at(text, 10, 'T') || at(text, 10, 't') || at(text, 10, ' '))) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t millis = 0;
    if (at(text, pos, '.')) {
        ++pos;
        const std::size_t start = pos;
        int scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            millis += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    std::int64_t offset_minutes = 0;
    if (at(text, pos, 'Z') || at(text, pos, 'z')) {
        ++pos;
    } else if (at(text, pos, '+') || at(text, pos, '-')) {
        const bool negative = text[pos] == '-';
        const auto offset_hour = fixed_digits(text, pos + 1, 2);
        const auto offset_minute = fixed_digits(text, pos + 4, 2);
        if (!offset_hour || !offset_minute || !at(text, pos + 3, ':') || *offset_hour > 23 ||
            *offset_minute > 59) {
            return std::nullopt;
        }
        offset_minutes = *offset_hour * 60 + *offset_minute;
        if (negative) {
            offset_minutes = -offset_minutes;
        }
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    const std::int64_t seconds =
        days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
    return seconds * 1000 + millis;
}

} // namespace

std::int64_t parse_time_param(std::string_view value) {
    if (const auto millis = parse_signed_decimal(value)) {
        return *millis;
    }
    if (const auto millis = rfc3339_millis(value)) {
        return *millis;
    }
    throw SubsonicError::invalid(Messages::invalid_date);
}

// ---- readers -----------------------------------------------------------------------------------

std::optional<std::string_view> param_first(const SubsonicParams& params, std::string_view name) {
    for (const auto& [key, value] : params.pairs) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> param_values(const SubsonicParams& params, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : params.pairs) {
        if (key == name) {
            values.push_back(value);
        }
    }
    return values;
}

std::optional<std::int64_t> param_optional_int(const SubsonicParams& params,
                                               std::string_view name) {
    const auto text = param_first(params, name);
    if (!text) {
        return std::nullopt;
    }
    const auto value = parse_signed_decimal(*text);
    if (!value) {
        throw SubsonicError::invalid(Messages::invalid_number);
    }
    return value;
}

std::int64_t param_required_int(const SubsonicParams& params, std::string_view name) {
    const auto value = param_optional_int(params, name);
    if (!value) {
        throw SubsonicError::missing();
    }
    return *value;
}

std::int64_t param_int_or(const SubsonicParams& params, std::string_view name,
                          std::int64_t fallback) {
    return param_optional_int(params, name).value_or(fallback);
}

std::uint64_t param_capped(const SubsonicParams& params, std::string_view name,
                           std::uint64_t fallback, std::uint64_t ceiling) {
    std::uint64_t value = fallback;
    if (const auto text = param_first(params, name)) {
        const auto parsed = parse_unsigned_decimal(*text);
        if (!parsed) {
            throw SubsonicError::invalid(Messages::invalid_number);
        }
        value = *parsed;
    }
    return std::min(value, ceiling);
}

std::optional<bool> param_optional_bool(const SubsonicParams& params, std::string_view name) {
    const auto text = param_first(params, name);
    if (!text) {
        return std::nullopt;
    }
    const auto value = parse_bool_text(*text);
    if (!value) {
        throw SubsonicError::invalid(Messages::invalid_boolean);
    }
    return value;
}

namespace {

util::Uuid request_uuid(std::string_view text) {
    const auto id = util::Uuid::parse_any(text);
    if (!id) {
        throw SubsonicError::invalid(Messages::invalid_uuid);
    }
    return *id;
}

} // namespace

util::Uuid param_required_uuid(const SubsonicParams& params, std::string_view name) {
    const auto text = param_first(params, name);
    if (!text) {
        throw SubsonicError::missing();
    }
    return request_uuid(*text);
}

std::vector<util::Uuid> param_uuid_list(const SubsonicParams& params, std::string_view name) {
    std::vector<util::Uuid> ids;
    for (const auto text : param_values(params, name)) {
        ids.push_back(request_uuid(text));
    }
    return ids;
}

std::vector<std::uint64_t> param_unsigned_list(const SubsonicParams& params,
                                               std::string_view name) {
    std::vector<std::uint64_t> values;
    for (const auto text : param_values(params, name)) {
        const auto value = parse_unsigned_decimal(text);
        if (!value) {
            throw SubsonicError::invalid(Messages::invalid_number);
        }
        values.push_back(*value);
    }
    return values;
}

std::optional<std::int64_t> parse_int_param(TextCursor& cursor,
                                            std::optional<SubsonicError>& error) {
    if (cursor.position >= cursor.items.size()) {
        return std::nullopt;
    }
    const auto value = parse_signed_decimal(cursor.items[cursor.position++]);
    if (!value) {
        error = SubsonicError::invalid(Messages::invalid_time);
        cursor.position = cursor.items.size();
    }
    return value;
}

std::optional<util::Uuid> parse_stored_uuid(OwnedTextCursor& cursor,
                                            std::optional<util::ServiceError>& error) {
    if (cursor.position >= cursor.items.size()) {
        return std::nullopt;
    }
    const std::string text = std::move(cursor.items[cursor.position++]);
    std::string reason;
    const auto id = util::Uuid::parse_any(text, &reason);
    if (!id) {
        error = util::ServiceError::database("UUID parsing failed: " + reason);
        cursor.position = cursor.items.size();
    }
    return id;
}

} // namespace tarnwick::subsonic
