#pragma once

// Statements joined from named pieces at compile time, so that a condition many statements share
// is written once and every statement stays one constant text (no allocation, no start-up work,
// the same text SQLite's statement cache is keyed by):
//
//     inline constexpr util::SqlPiece kJoin{"JOIN library_member m ON m.library_id=t.library_id"};
//     constexpr std::string_view kSql = util::sql<"SELECT t.id FROM track t ", kJoin, " WHERE
//     ...">;

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tarnwick::util {

// A piece of statement text usable as a template argument: a string literal, or a named one.
template <std::size_t N>
struct SqlPiece {
    char text[N]{};
    consteval SqlPiece(const char (&literal)[N]) { std::copy_n(literal, N, text); }
    constexpr std::string_view view() const noexcept { return {text, N - 1}; }
};

template <SqlPiece... Pieces>
struct JoinedSql {
    static constexpr std::size_t size = (std::size_t{0} + ... + Pieces.view().size());
    // NUL-terminated, like the literal it replaces.
    static constexpr std::array<char, size + 1> text = [] {
        std::array<char, size + 1> out{};
        std::size_t at = 0;
        ((std::copy_n(Pieces.view().data(), Pieces.view().size(), out.data() + at),
          at += Pieces.view().size()),
         ...);
        return out;
    }();
};

// The pieces side by side, as one text.
template <SqlPiece... Pieces>
inline constexpr std::string_view sql{JoinedSql<Pieces...>::text.data(),
                                      JoinedSql<Pieces...>::size};

} // namespace tarnwick::util
