#pragma once

#include <string>
#include <string_view>

// Turns bytes whose character encoding nobody declared (lyrics, sidecar files, playlists) into
// UTF-8 text. Never fails: undecodable bytes become U+FFFD.
namespace tarnwick::core::text_encoding {

struct DecodedText {
    std::string text;
    // The encoding chosen, by its WHATWG name ("UTF-8", "UTF-16LE", "windows-1252", ...).
    std::string encoding;
};

// Byte-order marks first (UTF-8, UTF-16LE, UTF-16BE), then valid UTF-8 as is, then the
// encoding a character-set detector guesses from the whole input.
DecodedText decode_text_with_encoding(std::string_view bytes);

// The same, for callers that only want the text.
std::string decode_text(std::string_view bytes);

// The WHATWG name for a detector's charset name; windows-1252 when it has no WHATWG match.
std::string whatwg_name(std::string_view detected);

} // namespace tarnwick::core::text_encoding
