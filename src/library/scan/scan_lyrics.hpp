#pragma once

// The lyrics that come with a file: the lyrics items of its tag, then the .lrc and .txt files
// beside it, as the de-duplicated list the catalogue stores, and the digest by which it tells
// whether a track's lyrics changed.

#include "catalog/extracted_track.hpp"
#include "core/tag_helpers.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::library::scan {

// A sidecar larger than this is left out.
inline constexpr std::uint64_t max_sidecar_bytes = 1048576;

// The path of a sidecar: the audio path with its extension replaced ("lrc" or "txt").
std::filesystem::path sidecar_path(const std::filesystem::path& audio, std::string_view extension);

// Appends the text with its line breaks normalised, unless it is blank or the list already
// holds the same content from the same source.
void push_lyrics(std::vector<catalog::LyricsEntry>& list, std::string_view source,
                 std::string_view text);

// 64 lower-case hex digits of the BLAKE3 digest over every entry's source, 0x00, lang, synced
// byte, content and 0xFF, in list order; an empty list digests no input.
std::string lyrics_digest(const std::vector<catalog::LyricsEntry>& list);

// The tag's unsynced-lyrics item, then its lyrics item (the first item of each kind decides),
// then the .lrc and .txt sidecars (not looked for when `sidecars_beside` is false: the walk saw
// none in the folder). Nothing here fails; what cannot be read is left out.
std::vector<catalog::LyricsEntry> scan_lyrics(const std::filesystem::path& audio,
                                              const core::extract::Tag* tag,
                                              bool sidecars_beside = true);

} // namespace tarnwick::library::scan
