#include "library/scan/ignore_pattern.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace tarnwick::library::scan {
namespace {

// Drops trailing spaces that no "\" escapes.
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t keep = 0;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (escaped) {
            escaped = false;
            keep = i + 1;
        } else if (line[i] == '\\') {
            escaped = true;
            keep = i + 1;
        } else if (line[i] != ' ') {
            keep = i + 1;
        }
    }
    return line.substr(0, keep);
}

struct NamedClass {
    std::string_view name;
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

// The POSIX bracket classes, over ASCII as Git reads them.
const std::vector<NamedClass>& named_classes() {
    static const std::vector<NamedClass> classes{
        {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
        {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
        {"blank", {{' ', ' '}, {'\t', '\t'}}},
        {"cntrl", {{0, 31}, {127, 127}}},
        {"digit", {{'0', '9'}}},
        {"graph", {{33, 126}}},
        {"lower", {{'a', 'z'}}},
        {"print", {{32, 126}}},
        {"punct", {{33, 47}, {58, 64}, {91, 96}, {123, 126}}},
        {"space", {{9, 13}, {' ', ' '}}},
        {"upper", {{'A', 'Z'}}},
        {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    };
    return classes;
}

std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

bool IgnorePattern::CharClass::matches(char32_t c) const {
    const bool in = std::any_of(ranges.begin(), ranges.end(),
                                [c](const Range& r) { return r.first <= c && c <= r.last; });
    return in != negated;
}

std::optional<IgnorePattern> IgnorePattern::compile(std::string_view line) {
    if (line.empty() || line.front() == '#') {
        return std::nullopt;
    }
    line = trim_trailing_spaces(line);
    IgnorePattern pattern;
    if (!line.empty() && line.front() == '!') {
        pattern.negated_ = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        pattern.folder_only_ = true;
        line.remove_suffix(1);
    }
    pattern.anchored_ = line.find('/') != std::string_view::npos;
    if (!line.empty() && line.front() == '/') {
        line.remove_prefix(1);
    }
    if (line.empty()) {
        return std::nullopt;
    }

    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        char32_t c = util::next_char(line, i);
        if (c == '\\') {
            if (i >= n) {
                throw InvalidPattern("a pattern ends in a lone backslash");
            }
            pattern.tokens_.push_back({Kind::Literal, util::next_char(line, i)});
        } else if (c == '?') {
            pattern.tokens_.push_back({Kind::AnyOne});
        } else if (c == '*') {
            std::size_t end = i;
            while (end < n && line[end] == '*') {
                ++end;
            }
            // "**" spans folders only as a whole segment; anywhere else it is a plain "*".
            const bool whole_segment =
                (start == 0 || line[start - 1] == '/') && (end == n || line[end] == '/') && end > i;
            pattern.tokens_.push_back({whole_segment ? Kind::GlobStar : Kind::Star});
            i = end;
        } else if (c == '[') {
            CharClass set;
            std::size_t k = i;
            if (k < n && (line[k] == '!' || line[k] == '^')) {
                set.negated = true;
                ++k;
            }
            bool closed = false;
            bool first = true;
            while (k < n) {
                if (line[k] == ']' && !first) {
                    closed = true;
                    ++k;
                    break;
                }
                first = false;
                if (line[k] == '[' && k + 1 < n && line[k + 1] == ':') {
                    const std::size_t close = line.find(":]", k + 2);
                    if (close != std::string_view::npos) {
                        const std::string_view name = line.substr(k + 2, close - k - 2);
                        const auto& classes = named_classes();
                        const auto found =
                            std::find_if(classes.begin(), classes.end(),
                                         [name](const NamedClass& nc) { return nc.name == name; });
                        if (found == classes.end()) {
                            throw InvalidPattern("unknown character class");
                        }
                        for (const auto& [lo, hi] : found->ranges) {
                            set.ranges.push_back({lo, hi});
                        }
                        k = close + 2;
                        continue;
                    }
                }
                if (line[k] == '\\' && ++k >= n) {
                    break;
                }
                const char32_t lo = util::next_char(line, k);
                if (k + 1 < n && line[k] == '-' && line[k + 1] != ']') {
                    ++k;
                    if (line[k] == '\\' && ++k >= n) {
                        break;
                    }
                    const char32_t hi = util::next_char(line, k);
                    if (hi < lo) {
                        throw InvalidPattern("a character range ends before it starts");
                    }
                    set.ranges.push_back({lo, hi});
                } else {
                    set.ranges.push_back({lo, lo});
                }
            }
            if (closed) {
                pattern.tokens_.push_back(
                    {Kind::Class, 0, static_cast<std::uint32_t>(pattern.classes_.size())});
                pattern.classes_.push_back(std::move(set));
                i = k;
            } else {
                // An unclosed "[" is a plain character; what follows it is read as usual.
                pattern.tokens_.push_back({Kind::Literal, '['});
            }
        } else {
            pattern.tokens_.push_back({Kind::Literal, c});
        }
    }

    const auto first_plain = std::find_if(pattern.tokens_.begin(), pattern.tokens_.end(),
                                          [](const Token& t) { return t.kind != Kind::Star; });
    const std::size_t stars = static_cast<std::size_t>(first_plain - pattern.tokens_.begin());
    if (stars <= 1 && std::all_of(first_plain, pattern.tokens_.end(),
                                  [](const Token& t) { return t.kind == Kind::Literal; })) {
        std::string literal;
        for (auto it = first_plain; it != pattern.tokens_.end(); ++it) {
            util::append_utf8(literal, it->ch);
        }
        pattern.literal_ = std::move(literal);
        pattern.star_then_literal_ = stars == 1;
    }
    return pattern;
}

bool IgnorePattern::matches(std::string_view path) const {
    const std::string_view subject = anchored_ ? path : last_component(path);
    if (literal_) {
        if (!star_then_literal_) {
            return subject == *literal_;
        }
        if (subject.size() < literal_->size() || !subject.ends_with(*literal_)) {
            return false;
        }
        return subject.substr(0, subject.size() - literal_->size()).find('/') ==
               std::string_view::npos;
    }
    return match_from(0, subject, 0) == Outcome::Match;
}

// Git's wildmatch scheme: a "*" that cannot place the rest before the next "/" gives up to the
// enclosing "**" at once, and one that runs out of text gives up entirely, so a failing match
// costs little more than the text's length per star.
IgnorePattern::Outcome IgnorePattern::match_from(std::size_t token, std::string_view text,
                                                 std::size_t pos) const {
    while (token < tokens_.size()) {
        const Token& t = tokens_[token];
        if (t.kind == Kind::Star || t.kind == Kind::GlobStar) {
            const bool crosses = t.kind == Kind::GlobStar;
            ++token;
            if (crosses && token < tokens_.size() && tokens_[token].kind == Kind::Literal &&
                tokens_[token].ch == '/') {
                // "**/" also stands for no folder at all.
                if (match_from(token + 1, text, pos) == Outcome::Match) {
                    return Outcome::Match;
                }
            }
            if (token == tokens_.size()) {
                if (!crosses && text.find('/', pos) != std::string_view::npos) {
                    return Outcome::AbortToGlobStar;
                }
                return Outcome::Match;
            }
            while (pos < text.size()) {
                if (!crosses && text[pos] == '/') {
                    return Outcome::AbortToGlobStar;
                }
                const Outcome rest = match_from(token, text, pos);
                if (rest != Outcome::NoMatch && (!crosses || rest != Outcome::AbortToGlobStar)) {
                    return rest;
                }
                util::next_char(text, pos);
            }
            return Outcome::AbortAll;
        }
        if (pos >= text.size()) {
            return Outcome::AbortAll;
        }
        const char32_t c = util::next_char(text, pos);
        switch (t.kind) {
        case Kind::Literal:
            if (c != t.ch) {
                return Outcome::NoMatch;
            }
            break;
        case Kind::AnyOne:
            if (c == '/') {
                return Outcome::NoMatch;
            }
            break;
        default: // Kind::Class
            if (c == '/' || !classes_[t.index].matches(c)) {
                return Outcome::NoMatch;
            }
            break;
        }
        ++token;
    }
    return pos == text.size() ? Outcome::Match : Outcome::NoMatch;
}

} // namespace tarnwick::library::scan
