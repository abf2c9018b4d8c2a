#pragma once

// The per-file work of a scan: the sidecar signature and the unchanged test that lets a rescan
// skip a known file unopened, and the extraction of one file into an `ExtractedTrack` behind the
// chapter guard, or into a failure text.

#include "catalog/extracted_track.hpp"
#include "core/artwork.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tarnwick::core {
class IoError;
}

namespace tarnwick::library::extract {

// The system's text of a failed file operation ("No such file or directory (os error 2)").
std::string io_error_text(const core::IoError& error);

// The catalogue's row for a file, as far as the unchanged test needs it. A file the catalogue
// does not hold may be given one with an empty id that carries only `no_sidecars_beside`: it is
// never found unchanged.
struct KnownTrack {
    std::string id;
    std::int64_t file_size = 0;
    std::int64_t file_modified_at = 0; // Unix ms
    bool is_available = false;
    bool has_pid = false;
    std::optional<std::string> sidecar_signature;
    // From the walk (`DiscoveredFile::no_sidecars_beside`): neither sidecar can be beside it.
    bool no_sidecars_beside = false;
};

// An extraction's result: the record, or the failure text the scan records with the file.
using Extraction = std::variant<catalog::ExtractedTrack, std::string>;

struct Unchanged {
    std::string track_id;
};
struct Extracted {
    std::optional<std::string> sidecar_signature;
    Extraction result;
};
using FileOutcome = std::variant<Unchanged, Extracted>;

// "lrc:<size>:<ms>|txt:-" and the like; none when a sidecar exists but cannot be opened (the file
// is then extracted again by every scan until it can).
std::optional<std::string> sidecar_signature(const std::filesystem::path& audio);

// One scan step: `Unchanged` (the file is not opened) when the known track is available, has a
// pid, and its size, time and stored signature match; otherwise the file is extracted.
FileOutcome examine_file(const std::filesystem::path& path,
                         const std::filesystem::path& artwork_dir,
                         const std::optional<KnownTrack>& known, bool force);

// The file name's extension after its last dot, ASCII-lowercased; empty for "..", a name without
// a dot or one whose only dot is its first character.
std::string lower_extension(std::string_view file_name);

// The title text when it holds more than white space; else the file name without its last
// extension, or "Unknown" when that is blank or not valid UTF-8.
std::string title_or_stem(const std::optional<std::string>& title,
                          const std::filesystem::path& path);

} // namespace tarnwick::library::extract

namespace tarnwick::library::extract {

// One file into its record (or a failure text): metadata, both hashes, the guard, then the tag
// reader (or the DSD reader for .dsf and .dff files).
// `sidecars_beside` false: the walk found no lyrics file in the folder, and none is looked for.
Extraction extract_track(const std::filesystem::path& path,
                         const std::filesystem::path& artwork_dir, bool sidecars_beside = true);

// The record's artwork from what the artwork writer stored, with the stored bytes' length (the
// stored file's size).
std::optional<catalog::ExtractedArtwork>
stored_artwork(const std::optional<core::artwork::StoredArtwork>& stored,
               const std::filesystem::path& artwork_dir);

} // namespace tarnwick::library::extract
