#pragma once

// The chapter guard: before the audio tag reader may touch a file, its raw bytes where tags live
// are looked at, and a file whose ID3v2 tags nest chapter frames, or whose metadata would take
// more than 64 MiB of reading, is refused with a verdict instead of parsed.

#include "library/extract/guard_verdict.hpp"

#include <filesystem>
#include <string_view>

namespace tarnwick::library::extract {

// Every file but DSF and DFF: ID3v2 tags at the start (and after each other), APE tags, and the
// chunks of RIFF/WAVE and FORM/AIFF files. A file that cannot be opened passes; the tag reader
// reports it.
GuardVerdict guard_container(const std::filesystem::path& path);
// The same over the file's whole content, read before.
GuardVerdict guard_container_content(std::string_view content);

// DSF (the tag at the metadata pointer) and DFF (every "ID3 " chunk).
GuardVerdict guard_dsd(const std::filesystem::path& path);

} // namespace tarnwick::library::extract
