#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::core {
class InputFile;
}
namespace TagLib::ID3v2 {
class Tag;
}

// Descriptive metadata of DSD audio in its two containers, DSF (a pointer to an ID3v2 tag) and
// DFF/DSDIFF (chunks with artist, title, comments and an optional "ID3 " chunk).
namespace tarnwick::core::dsd {

struct DsdTags {
    std::optional<std::string> title;
    std::optional<std::string> artist; // "; "-joined
    std::optional<std::string> album;
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> track;
    std::optional<std::uint32_t> disc;
    std::optional<std::string> genre;
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<std::uint8_t> rating;

    // Every field present in `newer` replaces this record's.
    void overlay(const DsdTags& newer);
    bool empty() const;
};

// Throws core::IoError when the header cannot be read (the caller then uses no tags).
DsdTags read_dsf_tag(core::InputFile& file);

// Throws core::IoError on a read or seek failure during the chunk walk. The walk always moves
// forward: a chunk whose size would lead back (or nowhere) ends it with an error.
DsdTags read_dff_tag(core::InputFile& file);

// Reads the ID3v2 tag at the file's current position. Never throws: any failure is logged at
// DEBUG and gives an empty record.
DsdTags read_embedded_id3v2(core::InputFile& file);

// The ID3v2 tag's artists from the "artists" TXXX frames or TPE1, whichever lists more.
std::optional<std::string> joined_artists(const TagLib::ID3v2::Tag& tag);

// Fills a record from a whole ID3v2 tag image (header and body); throws std::runtime_error with
// the refusal or parse failure. Exposed for the readers above and for tests.
DsdTags parse_id3v2_image(const std::string& image);

} // namespace tarnwick::core::dsd
