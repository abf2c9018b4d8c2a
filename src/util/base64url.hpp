#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The URL-safe base64 alphabet (letters, digits, '-' and '_'), written without padding: the form
// of every random credential, of sealed values carried in addresses, and of tickets.
namespace tarnwick::util {

// The bytes as unpadded base64url text (32 bytes give 43 characters).
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Reads unpadded base64url text. Nothing when the text holds a character outside the alphabet,
// padding, a length that no byte count gives (a remainder of one character), or trailing bits
// that are not zero (so every byte string has exactly one accepted text).
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// The same codec over the standard alphabet ('+' and '/' in place of '-' and '_'), also without
// padding: the form of salts and hashes in PHC password strings.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace tarnwick::util
