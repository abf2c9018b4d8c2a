#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The tag-derived values of the per-file extraction (codec label, rating, musical key, album
// artist, compilation flag), over a tag as the tag reader delivers it.
namespace tarnwick::extract {

enum class TagKind { Id3v2, Id3v1, Ape, Mp4, Xiph, RiffInfo, AiffText, Other };

// Generic item keys the helpers look for.
namespace item_key {
inline constexpr std::string_view popularimeter = "POPULARIMETER";
inline constexpr std::string_view musical_key = "INITIALKEY";
inline constexpr std::string_view album_artist = "ALBUMARTIST";
inline constexpr std::string_view compilation = "COMPILATION";
} // namespace item_key

struct Locator {
    std::string url;
};
using Bytes = std::vector<std::uint8_t>;
using ItemValue = std::variant<std::string, Locator, Bytes>;

struct TagItem {
    std::string key;
    ItemValue value;
};

struct Tag {
    TagKind kind = TagKind::Other;
    std::vector<TagItem> items;
};

enum class FileKind {
    Aac,
    Aiff,
    Ape,
    Flac,
    Mpeg,
    Mp4,
    Musepack,
    Opus,
    Vorbis,
    Speex,
    Wav,
    WavPack,
    Custom
};

struct FileType {
    FileKind kind = FileKind::Custom;
    std::string custom_name; // only for Custom
};

// A rating 1-255 from the tag's popularimeter item.
std::optional<std::uint8_t> tag_rating(const Tag& tag);
// 1-5 are stars (x51), 6-100 a percentage (values above 100 count as 100).
std::optional<std::uint8_t> rating_from_text(std::string_view text);
// The codec label stored with each track; MP4 files read "AAC" whatever they hold.
std::optional<std::string> container_name(const FileType& type);
std::optional<std::string> initial_key_text(const Tag& tag);
std::optional<std::string> album_artist_text(const Tag& tag);
bool compilation_flag(const Tag& tag);

} // namespace tarnwick::extract
