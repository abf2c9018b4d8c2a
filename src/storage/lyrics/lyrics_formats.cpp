#include "storage/lyrics/lyrics_formats.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <pugixml.hpp>

namespace tarnwick::storage::lyrics {

namespace {

constexpr double two_to_63 = 9223372036854775808.0;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal floating-point number: optional sign, digits with an optional point (at least one
// digit), optional exponent. The words for infinity and not-a-number never qualify, so every
// value read here is finite.
std::optional<double> read_decimal_double(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i, ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        if (i == exponent_start) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    std::string_view number = text;
    if (number.front() == '+') {
        number.remove_prefix(1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // A negative exponent out of range is a vanishing magnitude (zero); a positive one
        // overflows and is refused.
        const std::size_t e = number.find_first_of("eE");
        const bool tiny =
            e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        return tiny ? std::optional<double>(0.0) : std::nullopt;
    }
    if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Milliseconds rounded half away from zero; nothing when negative or beyond 2^63 (2^63 itself
// saturates to the largest time).
std::optional<std::int64_t> whole_millis(double millis) {
    if (!std::isfinite(millis) || millis < 0 || millis > two_to_63) {
        return std::nullopt;
    }
    const double rounded = std::round(millis);
    if (rounded >= two_to_63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> offset_time(std::string_view value) {
    double unit = 0;
    std::string_view number;
    if (value.size() >= 2 && value.ends_with("ms")) {
        unit = 1;
        number = value.substr(0, value.size() - 2);
    } else if (!value.empty() &&
               (value.back() == 'h' || value.back() == 'm' || value.back() == 's')) {
        unit = value.back() == 'h' ? 3'600'000 : value.back() == 'm' ? 60'000 : 1'000;
        number = value.substr(0, value.size() - 1);
    } else {
        return std::nullopt;
    }
    const auto amount = read_decimal_double(number);
    if (!amount) {
        return std::nullopt;
    }
    return whole_millis(*amount * unit);
}

std::optional<std::int64_t> clock_time(std::string_view value) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = value.find(':', start);
        parts.push_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                            : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (parts.size() > 3 ||
        std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) {
        return std::nullopt;
    }
    const auto seconds = read_decimal_double(parts.back());
    if (!seconds || *seconds < 0 || (parts.size() > 1 && *seconds >= 60)) {
        return std::nullopt;
    }
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    if (parts.size() == 3) {
        const auto h = read_decimal_i64(parts[0]);
        const auto m = read_decimal_i64(parts[1]);
        if (!h || !m || *h < 0 || *m < 0 || *m > 59) {
            return std::nullopt;
        }
        hours = *h;
        minutes = *m;
    } else if (parts.size() == 2) {
        const auto m = read_decimal_i64(parts[0]);
        if (!m || *m < 0) {
            return std::nullopt;
        }
        minutes = *m;
    }
    const auto second_millis = whole_millis(*seconds * 1000);
    std::int64_t total = 0;
    std::int64_t minute_millis = 0;
    if (!second_millis || __builtin_mul_overflow(hours, std::int64_t{3'600'000}, &total) ||
        __builtin_mul_overflow(minutes, std::int64_t{60'000}, &minute_millis) ||
        __builtin_add_overflow(total, minute_millis, &total) ||
        __builtin_add_overflow(total, *second_millis, &total)) {
        return std::nullopt;
    }
    return total;
}

std::string_view local_name(const char* name) {
    const std::string_view full(name);
    const std::size_t colon = full.rfind(':');
    return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

bool named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node.name()) == name;
}

// The trimmed `xml:lang` of an element; the `xml` prefix is bound to the XML namespace by
// definition and cannot be rebound, so the qualified name identifies the attribute.
std::string_view element_lang(const pugi::xml_node& element) {
    return util::trim(element.attribute("xml:lang").value());
}

std::optional<pugi::xml_attribute> begin_attribute(const pugi::xml_node& element) {
    for (const pugi::xml_attribute attribute : element.attributes()) {
        if (local_name(attribute.name()) == "begin") {
            return attribute;
        }
    }
    return std::nullopt;
}

// The deepest element nesting a sheet may have. The walks below recurse once per level, and
// pugixml parses any depth without recursing, so a deeper document would overflow the stack.
constexpr std::size_t kMaxNesting = 256;

// True when some node lies more than `limit` levels below `root`; walks without recursion.
bool nests_deeper_than(const pugi::xml_node& root, std::size_t limit) {
    pugi::xml_node node = root;
    std::size_t depth = 0;
    for (;;) {
        if (const pugi::xml_node child = node.first_child()) {
            node = child;
            if (++depth > limit) {
                return true;
            }
            continue;
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node == root) {
            return false;
        }
        node = node.next_sibling();
    }
}

void gather_text(const pugi::xml_node& node, std::string& out) {
    for (const pugi::xml_node child : node.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            out += child.value();
            break;
        case pugi::node_element:
            if (local_name(child.name()) == "br") {
                out += ' ';
            }
            gather_text(child, out);
            break;
        default:
            break;
        }
    }
}

// White-space runs become one space; leading and trailing white space goes.
std::string collapse_white_space(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t at = pos;
        const char32_t c = util::next_char(raw, pos);
        if (util::is_white_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        out.append(raw.substr(at, pos - at));
    }
    return out;
}

void collect_paragraphs(const pugi::xml_node& node, std::vector<pugi::xml_node>& out) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (local_name(child.name()) == "p") {
            out.push_back(child);
        } else {
            collect_paragraphs(child, out);
        }
    }
}

std::string_view first_body_lang(const pugi::xml_node& node) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (named(child, "body")) {
            if (const std::string_view lang = element_lang(child); !lang.empty()) {
                return lang;
            }
        }
        if (const std::string_view lang = first_body_lang(child); !lang.empty()) {
            return lang;
        }
    }
    return {};
}

std::string lrc_language(std::string_view text) {
    const std::string normalized = split_lines(text);
    std::string_view rest = normalized;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = util::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.size() > 4 && line.starts_with("[la:") && line.ends_with("]")) {
            const std::string_view lang = util::trim(line.substr(4, line.size() - 5));
            if (!lang.empty()) {
                return std::string(lang);
            }
        }
    }
    return std::string(unnamed_language);
}

void append_two_digits(std::string& out, std::int64_t value) {
    if (value < 10) {
        out += '0';
    }
    out += std::to_string(value);
}

} // namespace

std::string_view format_name(LyricsSheetFormat format) noexcept {
    switch (format) {
    case LyricsSheetFormat::lrc:
        return "lrc";
    case LyricsSheetFormat::txt:
        return "txt";
    case LyricsSheetFormat::ttml:
        return "ttml";
    }
    return "lrc";
}

std::optional<LyricsSheetFormat> parse_format(std::string_view text) noexcept {
    for (const auto format :
         {LyricsSheetFormat::lrc, LyricsSheetFormat::txt, LyricsSheetFormat::ttml}) {
        if (format_name(format) == text) {
            return format;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_ttml_time(std::string_view value) {
    if (value.empty() || value.back() == 'f' || value.back() == 't') {
        return std::nullopt;
    }
    if (value.back() == 'h' || value.back() == 'm' || value.back() == 's') {
        return offset_time(value);
    }
    return clock_time(value);
}

std::optional<ParsedLyrics> parse_ttml(std::string_view text) {
    pugi::xml_document document;
    // The document type is parsed so that it can be refused; pugixml never expands entities a
    // DTD declares, and whitespace-only text between inline elements still separates words.
    const unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata;
    if (!document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) {
        return std::nullopt;
    }
    for (const pugi::xml_node child : document.children()) {
        if (child.type() == pugi::node_doctype) {
            return std::nullopt;
        }
    }
    const pugi::xml_node root = document.document_element();
    if (!named(root, "tt") || nests_deeper_than(root, kMaxNesting)) {
        return std::nullopt;
    }
    ParsedLyrics parsed;
    parsed.synced = true;
    std::string_view lang = element_lang(root);
    if (lang.empty()) {
        lang = first_body_lang(root);
    }
    parsed.lang = lang.empty() ? std::string(unnamed_language) : std::string(lang);

    std::vector<pugi::xml_node> paragraphs;
    collect_paragraphs(root, paragraphs);
    for (const pugi::xml_node& paragraph : paragraphs) {
        const auto begin = begin_attribute(paragraph);
        if (!begin) {
            continue;
        }
        const auto start = parse_ttml_time(util::trim(begin->value()));
        if (!start) {
            continue;
        }
        std::string raw;
        gather_text(paragraph, raw);
        parsed.line.push_back(LyricsLine{*start, collapse_white_space(raw)});
    }
    std::stable_sort(parsed.line.begin(), parsed.line.end(),
                     [](const LyricsLine& a, const LyricsLine& b) { return *a.start < *b.start; });
    return parsed;
}

std::optional<ParsedLyrics> parse_sheet(LyricsSheetFormat format, std::string_view text) {
    std::optional<ParsedLyrics> parsed;
    switch (format) {
    case LyricsSheetFormat::lrc: {
        const bool synced = has_time_tags(text);
        parsed = ParsedLyrics{lrc_language(text), synced, parse_lines(text, synced)};
        break;
    }
    case LyricsSheetFormat::txt:
        parsed = ParsedLyrics{std::string(unnamed_language), false, parse_lines(text, false)};
        break;
    case LyricsSheetFormat::ttml:
        parsed = parse_ttml(text);
        break;
    }
    if (!parsed || std::none_of(parsed->line.begin(), parsed->line.end(),
                                [](const LyricsLine& l) { return !util::trim(l.value).empty(); })) {
        return std::nullopt;
    }
    return parsed;
}

std::string render_lrc(const std::vector<LyricsLine>& lines) {
    std::string out;
    for (const LyricsLine& line : lines) {
        if (line.start) {
            const std::int64_t start = *line.start;
            out += '[';
            append_two_digits(out, start / 60'000);
            out += ':';
            append_two_digits(out, (start / 1'000) % 60);
            out += '.';
            append_two_digits(out, (start % 1'000) / 10);
            out += ']';
        }
        out += line.value;
        out += '\n';
    }
    return out;
}

std::string render_plain(const std::vector<LyricsLine>& lines) {
    std::string out;
    for (const LyricsLine& line : lines) {
        out += line.value;
        out += '\n';
    }
    return out;
}

} // namespace tarnwick::storage::lyrics
