#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 helpers the settings readers need: validity and decoding one character at a time.
namespace tarnwick::config::utf8 {

bool valid(std::string_view text) noexcept;

// Decodes the character at `pos` of valid UTF-8 text and advances `pos` past it.
char32_t next(std::string_view text, std::size_t& pos) noexcept;

} // namespace tarnwick::config::utf8
