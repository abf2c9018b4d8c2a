#pragma once

// The rule language of smart playlists: a rule set (match, conditions, sort, order, limit) as it
// lives in memory, its validation from any JSON text, and the canonical text it is stored as.
// The language is an allowlist: every field, operator and value form is checked here, so the
// evaluation only ever sees rules it knows how to bind as data.
//
//     auto parsed = SmartRules::parse(R"({"match":"any"})");
//     if (auto* refusal = std::get_if<RuleRefusal>(&parsed)) { ... }
//     std::string stored = std::get<SmartRules>(parsed).to_canonical_json();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::services::playlists {

// The most tracks a smart playlist may hold: the largest limit, and the limit without one.
inline constexpr std::int64_t MAX_SMART_PLAYLIST_TRACKS = 1000;
inline constexpr std::size_t MAX_SMART_CONDITIONS = 20;

enum class SmartMatch : std::uint8_t { All, Any };
enum class SmartField : std::uint8_t {
    Title,
    Album,
    Artist,
    AlbumArtist,
    Genre,
    Year,
    Rating,
    Starred,
    PlayCount,
    LastPlayed,
    DateAdded,
    Duration,
    Bitrate,
    Format,
    Library,
};
enum class SmartOperator : std::uint8_t {
    Is,
    IsNot,
    Contains,
    NotContains,
    StartsWith,
    EndsWith,
    GreaterThan,
    LessThan,
    Between,
    InTheLast,
    NotInTheLast,
    Before,
    After,
};
enum class SmartSort : std::uint8_t {
    Title,
    Artist,
    Album,
    Year,
    Rating,
    PlayCount,
    LastPlayed,
    DateAdded,
    Duration,
    Bitrate,
    Random,
};
enum class SmartOrder : std::uint8_t { Asc, Desc };

// What a field's values are; it fixes the operators and value forms the field admits.
enum class ValueKind : std::uint8_t { Text, Number, Flag, Date, Extension, Identifier };

std::string_view word(SmartMatch value) noexcept;
std::string_view word(SmartField value) noexcept;
std::string_view word(SmartOperator value) noexcept;
std::string_view word(SmartSort value) noexcept;
std::string_view word(SmartOrder value) noexcept;
ValueKind kind_of(SmartField field) noexcept;

// A validated condition value: a text (text, date, extension and library values), a whole
// number, the two bounds of "between", or a flag.
using SmartValue =
    std::variant<std::string, std::int64_t, std::pair<std::int64_t, std::int64_t>, bool>;

struct SmartCondition {
    SmartField field = SmartField::Title;
    SmartOperator op = SmartOperator::Is;
    SmartValue value;
    friend bool operator==(const SmartCondition&, const SmartCondition&) = default;
};

// Why a rule set was refused: where inside `rules`, and one fixed sentence.
struct RuleRefusal {
    std::string at;
    std::string message;
    friend bool operator==(const RuleRefusal&, const RuleRefusal&) = default;
};

class SmartRules;
using RuleParse = std::variant<SmartRules, RuleRefusal>;

class SmartRules {
public:
    // The empty rule set ({}): every track, by title.
    SmartRules() = default;

    SmartMatch match = SmartMatch::All;
    std::vector<SmartCondition> conditions;
    std::optional<SmartSort> sort;
    SmartOrder order = SmartOrder::Asc;
    std::optional<std::int64_t> limit;

    // Validates one JSON text (a request's `rules` as sent, or a stored `rules_json`). Checks
    // stop at the first refusal. A text that is not JSON at all (only a damaged stored row can
    // be that) is refused at "rules" as not an object.
    static RuleParse parse(std::string_view json_text);

    // The stored form: one compact object with all five members in their fixed order.
    std::string to_canonical_json() const;
    // Writes the rule object into `out` (the same text as `to_canonical_json`).
    void write_json(std::string& out) const;

    // The limit the evaluation applies.
    std::int64_t effective_limit() const noexcept {
        return limit.value_or(MAX_SMART_PLAYLIST_TRACKS);
    }

    friend bool operator==(const SmartRules&, const SmartRules&) = default;
};

} // namespace tarnwick::services::playlists
