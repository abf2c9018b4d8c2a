#include "services/playlists/smart_rules.hpp"

#include "util/text.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <chrono>
#include <span>

namespace tarnwick::services::playlists {

namespace {

namespace bj = boost::json;

constexpr std::array<std::string_view, 2> match_words = {"all", "any"};
constexpr std::array<std::string_view, 15> field_words = {
    "title",      "album",    "artist",  "album_artist", "genre",
    "year",       "rating",   "starred", "play_count",   "last_played",
    "date_added", "duration", "bitrate", "format",       "library"};
constexpr std::array<std::string_view, 13> operator_words = {
    "is",           "is_not",    "contains", "not_contains", "starts_with",     "ends_with",
    "greater_than", "less_than", "between",  "in_the_last",  "not_in_the_last", "before",
    "after"};
constexpr std::array<std::string_view, 11> sort_words = {
    "title",       "artist",     "album",    "year",    "rating", "play_count",
    "last_played", "date_added", "duration", "bitrate", "random"};
constexpr std::array<std::string_view, 2> order_words = {"asc", "desc"};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& words,
                                    std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == text) {
            return i;
        }
    }
    return std::nullopt;
}

// The sentences of the refusals, fixed: nothing the client sent is echoed back.
constexpr std::string_view kNotObject = "must be an object";
constexpr std::string_view kUnsupportedKey = "carries a key that is not supported";
constexpr std::string_view kText = "must be text of 1 to 200 characters";
constexpr std::string_view kNumber = "must be a whole number in this field's range";
constexpr std::string_view kPair = "must be two whole numbers in range, the lower first";
constexpr std::string_view kFlag = "must be true or false";
constexpr std::string_view kDays = "must be a number of days from 1 to 36500";
constexpr std::string_view kDate = "must be a date written YYYY-MM-DD";
constexpr std::string_view kExtension = "must be a file extension in lower case, such as flac";
constexpr std::string_view kLibrary = "must be a library id";

std::int64_t field_maximum(SmartField field) noexcept {
    switch (field) {
    case SmartField::Year:
        return 9999;
    case SmartField::Rating:
        return 5;
    case SmartField::PlayCount:
        return 1000000000;
    case SmartField::Duration:
        return 1000000;
    case SmartField::Bitrate:
        return 100000;
    default:
        return 0;
    }
}

bool admits(SmartField field, SmartOperator op) noexcept {
    using O = SmartOperator;
    switch (kind_of(field)) {
    case ValueKind::Text:
        return op == O::Is || op == O::IsNot || op == O::Contains || op == O::NotContains ||
               op == O::StartsWith || op == O::EndsWith;
    case ValueKind::Number:
        return op == O::Is || op == O::IsNot || op == O::GreaterThan || op == O::LessThan ||
               op == O::Between;
    case ValueKind::Flag:
        return op == O::Is;
    case ValueKind::Date:
        return op == O::InTheLast || op == O::NotInTheLast || op == O::Before || op == O::After;
    case ValueKind::Extension:
    case ValueKind::Identifier:
        return op == O::Is || op == O::IsNot;
    }
    return false;
}

// A JSON number the reader holds as a non-negative integer: 5.0, 1e3 and -1 are not.
std::optional<std::int64_t> whole_number(const bj::value& value) {
    if (value.is_int64() && value.get_int64() >= 0) {
        return value.get_int64();
    }
    if (value.is_uint64()) {
        // Beyond every range this language has; kept saturated so range checks refuse it.
        const auto n = value.get_uint64();
        return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::int64_t> whole_in(const bj::value& value, std::int64_t lo, std::int64_t hi) {
    const auto n = whole_number(value);
    if (!n || *n < lo || *n > hi) {
        return std::nullopt;
    }
    return n;
}

bool is_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

bool is_calendar_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !is_digits(s.substr(0, 4)) ||
        !is_digits(s.substr(5, 2)) || !is_digits(s.substr(8, 2))) {
        return false;
    }
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                       std::chrono::day{d}}
        .ok();
}

bool is_extension(std::string_view s) {
    if (s.empty() || s.size() > 10) {
        return false;
    }
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::string_view as_text(const bj::value& value) {
    const auto& s = value.get_string();
    return {s.data(), s.size()};
}

// The value of a condition whose field admits its operator, or the kind's sentence.
std::variant<SmartValue, std::string_view> judge_value(SmartField field, SmartOperator op,
                                                       const bj::value& value) {
    switch (kind_of(field)) {
    case ValueKind::Text: {
        if (!value.is_string()) {
            return kText;
        }
        const auto s = as_text(value);
        if (util::trim(s).empty() || util::char_count(s) > 200) {
            return kText;
        }
        return SmartValue{std::string(s)};
    }
    case ValueKind::Number: {
        const std::int64_t max = field_maximum(field);
        if (op == SmartOperator::Between) {
            if (!value.is_array() || value.get_array().size() != 2) {
                return kPair;
            }
            const auto lo = whole_in(value.get_array()[0], 0, max);
            const auto hi = whole_in(value.get_array()[1], 0, max);
            if (!lo || !hi || *lo > *hi) {
                return kPair;
            }
            return SmartValue{std::pair{*lo, *hi}};
        }
        if (const auto n = whole_in(value, 0, max)) {
            return SmartValue{*n};
        }
        return kNumber;
    }
    case ValueKind::Flag:
        if (!value.is_bool()) {
            return kFlag;
        }
        return SmartValue{value.get_bool()};
    case ValueKind::Date:
        if (op == SmartOperator::InTheLast || op == SmartOperator::NotInTheLast) {
            if (const auto n = whole_in(value, 1, 36500)) {
                return SmartValue{*n};
            }
            return kDays;
        }
        if (!value.is_string() || !is_calendar_date(as_text(value))) {
            return kDate;
        }
        return SmartValue{std::string(as_text(value))};
    case ValueKind::Extension:
        if (!value.is_string() || !is_extension(as_text(value))) {
            return kExtension;
        }
        return SmartValue{std::string(as_text(value))};
    case ValueKind::Identifier: {
        if (!value.is_string()) {
            return kLibrary;
        }
        const auto id = util::Uuid::parse_any(as_text(value));
        if (!id) {
            return kLibrary;
        }
        return SmartValue{id->to_string()};
    }
    }
    return kText;
}

RuleRefusal refuse(std::string at, std::string_view message) {
    return RuleRefusal{std::move(at), std::string(message)};
}

std::variant<SmartCondition, RuleRefusal> parse_condition(const bj::value& element,
                                                          std::size_t index) {
    const std::string at = "conditions[" + std::to_string(index) + "]";
    if (!element.is_object()) {
        return refuse(at, kNotObject);
    }
    const auto& object = element.get_object();
    for (const auto& entry : object) {
        const std::string_view key(entry.key().data(), entry.key().size());
        if (key != "field" && key != "operator" && key != "value") {
            return refuse(at, kUnsupportedKey);
        }
    }
    const auto* field_value = object.if_contains("field");
    std::optional<std::size_t> field;
    if (field_value && field_value->is_string()) {
        field = index_of(field_words, as_text(*field_value));
    }
    if (!field) {
        return refuse(at + ".field", "is not a field this server knows");
    }
    const auto* op_value = object.if_contains("operator");
    std::optional<std::size_t> op;
    if (op_value && op_value->is_string()) {
        op = index_of(operator_words, as_text(*op_value));
    }
    if (!op) {
        return refuse(at + ".operator", "is not an operator this server knows");
    }
    SmartCondition condition;
    condition.field = static_cast<SmartField>(*field);
    condition.op = static_cast<SmartOperator>(*op);
    if (!admits(condition.field, condition.op)) {
        return refuse(at + ".operator", "does not apply to this field");
    }
    const auto* value = object.if_contains("value");
    if (!value) {
        return refuse(at + ".value", "is missing");
    }
    auto judged = judge_value(condition.field, condition.op, *value);
    if (const auto* sentence = std::get_if<std::string_view>(&judged)) {
        return refuse(at + ".value", *sentence);
    }
    condition.value = std::move(std::get<SmartValue>(judged));
    return condition;
}

} // namespace

std::string_view word(SmartMatch value) noexcept {
    return match_words[static_cast<std::size_t>(value)];
}
std::string_view word(SmartField value) noexcept {
    return field_words[static_cast<std::size_t>(value)];
}
std::string_view word(SmartOperator value) noexcept {
    return operator_words[static_cast<std::size_t>(value)];
}
std::string_view word(SmartSort value) noexcept {
    return sort_words[static_cast<std::size_t>(value)];
}
std::string_view word(SmartOrder value) noexcept {
    return order_words[static_cast<std::size_t>(value)];
}

ValueKind kind_of(SmartField field) noexcept {
    switch (field) {
    case SmartField::Title:
    case SmartField::Album:
    case SmartField::Artist:
    case SmartField::AlbumArtist:
    case SmartField::Genre:
        return ValueKind::Text;
    case SmartField::Year:
    case SmartField::Rating:
    case SmartField::PlayCount:
    case SmartField::Duration:
    case SmartField::Bitrate:
        return ValueKind::Number;
    case SmartField::Starred:
        return ValueKind::Flag;
    case SmartField::LastPlayed:
    case SmartField::DateAdded:
        return ValueKind::Date;
    case SmartField::Format:
        return ValueKind::Extension;
    case SmartField::Library:
        return ValueKind::Identifier;
    }
    return ValueKind::Text;
}

RuleParse SmartRules::parse(std::string_view json_text) {
    boost::system::error_code ec;
    bj::parse_options options;
    options.max_depth = 256; // the request reader bounds nesting already
    const bj::value root = bj::parse(bj::string_view(json_text.data(), json_text.size()), ec,
                                     bj::storage_ptr(), options);
    if (ec || !root.is_object()) {
        return refuse("rules", kNotObject);
    }
    const auto& object = root.get_object();
    for (const auto& entry : object) {
        const std::string_view key(entry.key().data(), entry.key().size());
        if (key != "match" && key != "conditions" && key != "sort" && key != "order" &&
            key != "limit") {
            return refuse("rules", kUnsupportedKey);
        }
    }
    SmartRules rules;
    if (const auto* match = object.if_contains("match")) {
        const auto found =
            match->is_string() ? index_of(match_words, as_text(*match)) : std::nullopt;
        if (!found) {
            return refuse("match", "must be \"all\" or \"any\"");
        }
        rules.match = static_cast<SmartMatch>(*found);
    }
    if (const auto* conditions = object.if_contains("conditions")) {
        if (!conditions->is_array()) {
            return refuse("conditions", "must be a list");
        }
        const auto& list = conditions->get_array();
        if (list.size() > MAX_SMART_CONDITIONS) {
            return refuse("conditions", "holds more than 20 conditions");
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto parsed = parse_condition(list[i], i);
            if (auto* refusal = std::get_if<RuleRefusal>(&parsed)) {
                return std::move(*refusal);
            }
            rules.conditions.push_back(std::move(std::get<SmartCondition>(parsed)));
        }
    }
    if (const auto* sort = object.if_contains("sort"); sort && !sort->is_null()) {
        if (!sort->is_string()) {
            return refuse("sort", "must be a field name");
        }
        const auto found = index_of(sort_words, as_text(*sort));
        if (!found) {
            return refuse("sort", "is not a field this server sorts by");
        }
        rules.sort = static_cast<SmartSort>(*found);
    }
    if (const auto* order = object.if_contains("order"); order && !order->is_null()) {
        const auto found =
            order->is_string() ? index_of(order_words, as_text(*order)) : std::nullopt;
        if (!found) {
            return refuse("order", "must be \"asc\" or \"desc\"");
        }
        rules.order = static_cast<SmartOrder>(*found);
    }
    if (const auto* limit = object.if_contains("limit"); limit && !limit->is_null()) {
        const auto n = whole_in(*limit, 1, MAX_SMART_PLAYLIST_TRACKS);
        if (!n) {
            return refuse("limit", "must be a whole number from 1 to 1000");
        }
        rules.limit = n;
    }
    return rules;
}

void SmartRules::write_json(std::string& out) const {
    auto object = json::begin_object(out, 5);
    json::field_str(object, "match", word(match));
    auto list = json::field_array(object, "conditions", conditions.size());
    for (const SmartCondition& condition : conditions) {
        auto item = json::element_object(list, 3);
        json::field_str(item, "field", word(condition.field));
        json::field_str(item, "operator", word(condition.op));
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    json::field_str(item, "value", value);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    json::field_i64(item, "value", value);
                } else if constexpr (std::is_same_v<T, bool>) {
                    json::field_bool(item, "value", value);
                } else {
                    auto pair = json::field_array(item, "value", 2);
                    json::element_i64(pair, value.first);
                    json::element_i64(pair, value.second);
                    json::end_array(pair);
                }
            },
            condition.value);
        json::end_object(item);
    }
    json::end_array(list);
    if (sort) {
        json::field_str(object, "sort", word(*sort));
    } else {
        json::field_null(object, "sort");
    }
    json::field_str(object, "order", word(order));
    json::field_opt_i64(object, "limit", limit);
    json::end_object(object);
}

std::string SmartRules::to_canonical_json() const {
    std::string out;
    write_json(out);
    return out;
}

} // namespace tarnwick::services::playlists
