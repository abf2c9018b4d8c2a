#include "json/query.hpp"

#include <limits>

#include "util/form_encoding.hpp"
#include "util/text.hpp"

namespace tarnwick::json {

namespace {

// Percent-decodes with "+" as a space; a "%" not followed by two hexadecimal digits stays.
std::string form_decode(std::string_view text) {
    std::string bytes = util::percent_decoded(text, true);
    if (util::is_valid_utf8(bytes)) {
        return bytes;
    }
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        util::append_utf8(out, util::next_char(bytes, pos));
    }
    return out;
}

// The integer conversion of a text value, with the standard messages of a failed parse.
std::optional<std::string> convert_integer(Kind kind, std::string_view text, Value& out) {
    if (text.empty()) {
        return "cannot parse integer from empty string";
    }
    const bool is_signed = kind == Kind::I32 || kind == Kind::I64;
    bool negative = false;
    std::string_view digits = text;
    if ((text == "+" || text == "-")) {
        return "invalid digit found in string";
    }
    if (text.front() == '+') {
        digits.remove_prefix(1);
    } else if (text.front() == '-' && is_signed) {
        negative = true;
        digits.remove_prefix(1);
    }
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    switch (kind) {
    case Kind::I32:
        limit = negative ? 2147483648ull : 2147483647ull;
        break;
    case Kind::I64:
        limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
        break;
    case Kind::U16:
        limit = 65535;
        break;
    case Kind::U32:
        limit = 4294967295ull;
        break;
    default:
        break;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return "invalid digit found in string";
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return negative ? "number too small to fit in target type"
                            : "number too large to fit in target type";
        }
        value = value * 10 + digit;
    }
    if (is_signed) {
        out.integer =
            negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    } else {
        out.unsigned_integer = value;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos) {
                pairs.emplace_back(form_decode(pair), std::string());
            } else {
                pairs.emplace_back(form_decode(pair.substr(0, equals)),
                                   form_decode(pair.substr(equals + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

std::optional<std::string> convert_text(const Member& member, std::string_view text, Value& out) {
    out.state = Value::State::Set;
    switch (member.kind) {
    case Kind::String:
        out.text = std::string(text);
        return std::nullopt;
    case Kind::Bool:
        if (text == "true" || text == "false") {
            out.flag = text == "true";
            return std::nullopt;
        }
        return "provided string was not `true` or `false`";
    case Kind::Uuid: {
        std::string reason;
        const auto id = util::Uuid::parse_any(text, &reason);
        if (!id) {
            return "UUID parsing failed: " + reason;
        }
        out.uuid = *id;
        return std::nullopt;
    }
    case Kind::Enum: {
        for (std::size_t i = 0; i < member.variants.size(); ++i) {
            if (member.variants[i] == text) {
                out.variant = i;
                return std::nullopt;
            }
        }
        return unknown_variant(text, member.variants);
    }
    case Kind::I32:
    case Kind::I64:
    case Kind::U16:
    case Kind::U32:
    case Kind::U64:
    case Kind::Usize:
        return convert_integer(member.kind, text, out);
    default:
        break;
    }
    return "unsupported value kind";
}

std::vector<Value> decode_query(const RecordDecl& decl, std::string_view query) {
    std::vector<Value> values(decl.members.size());
    for (const auto& [name, text] : form_pairs(query)) {
        for (std::size_t i = 0; i < decl.members.size(); ++i) {
            const Member& m = decl.members[i];
            if (name != m.name && (m.alias.empty() || name != m.alias)) {
                continue;
            }
            if (values[i].state != Value::State::Absent) {
                throw DecodeError(FailureKind::MalformedQuery,
                                  "duplicate field `" + std::string(m.name) + "`");
            }
            if (auto failure = convert_text(m, text, values[i])) {
                throw DecodeError(FailureKind::MalformedQuery,
                                  std::string(m.name) + ": " + *failure);
            }
            break;
        }
    }
    for (std::size_t i = 0; i < decl.members.size(); ++i) {
        if (values[i].state == Value::State::Absent &&
            decl.members[i].presence == Presence::Required) {
            throw DecodeError(FailureKind::MalformedQuery,
                              "missing field `" + std::string(decl.members[i].name) + "`");
        }
    }
    return values;
}

std::optional<std::string> check_path_value(std::string_view name, Kind kind,
                                            std::string_view value) {
    Value scratch;
    const auto failure = convert_text(member(name, kind), value, scratch);
    if (!failure) {
        return std::nullopt;
    }
    return "Invalid URL: " + std::string(name) + ": " + *failure;
}

} // namespace tarnwick::json
