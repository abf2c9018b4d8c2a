#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One line of a `.tarnwickignore` file, compiled: Git's ignore-file pattern syntax, matched
// case-sensitively, character by character (a "?" takes one Unicode character, never a "/").
namespace tarnwick::library::scan {

// A line that holds something but no pattern this matcher can read: a range whose end lies
// before its start, an unknown "[:name:]" class, or a lone "\" at the end.
class InvalidPattern : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IgnorePattern {
public:
    // The pattern of one line (its line end already removed), or nothing for a line that holds
    // none (blank, comment, a lone "!" or "/"). Throws InvalidPattern.
    static std::optional<IgnorePattern> compile(std::string_view line);

    // A "!" pattern keeps what it matches.
    bool negated() const noexcept { return negated_; }
    // A pattern ending in "/" matches folders only.
    bool folder_only() const noexcept { return folder_only_; }

    // Whether the pattern matches `path`: valid UTF-8, relative to the folder of the ignore file,
    // "/"-separated. Patterns without an inner "/" look at the last component only.
    bool matches(std::string_view path) const;

private:
    enum class Kind : std::uint8_t { Literal, AnyOne, Star, GlobStar, Class };
    struct Token {
        Kind kind;
        char32_t ch = 0;         // Literal
        std::uint32_t index = 0; // Class: position in classes_
    };
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct CharClass {
        bool negated = false;
        std::vector<Range> ranges;
        bool matches(char32_t c) const;
    };
    enum class Outcome : std::uint8_t { Match, NoMatch, AbortAll, AbortToGlobStar };

    Outcome match_from(std::size_t token, std::string_view text, std::size_t pos) const;

    std::vector<Token> tokens_;
    std::vector<CharClass> classes_;
    // Set when the pattern is plain text, or "*" followed by plain text: compared without the
    // general matcher, since most ignore lines are one of these.
    std::optional<std::string> literal_;
    bool star_then_literal_ = false;
    bool negated_ = false;
    bool folder_only_ = false;
    bool anchored_ = false;
};

} // namespace tarnwick::library::scan
