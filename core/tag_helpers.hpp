#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The tag-derived values of the per-file extraction (codec label, rating, musical key, album
// artist, compilation flag), over a tag as the tag reader delivers it.
namespace tarnwick::core::extract {

enum class TagKind { Id3v2, Id3v1, Ape, Mp4, Xiph, RiffInfo, AiffText, Other };

// Generic item keys the helpers look for.
namespace item_key {
inline constexpr std::string_view popularimeter = "POPULARIMETER";
inline constexpr std::string_view musical_key = "INITIALKEY";
inline constexpr std::string_view album_artist = "ALBUMARTIST";
inline constexpr std::string_view compilation = "COMPILATION";
inline constexpr std::string_view title = "TITLE";
inline constexpr std::string_view album = "ALBUM";
inline constexpr std::string_view recording_date = "DATE";
inline constexpr std::string_view year = "YEAR";
inline constexpr std::string_view track_number = "TRACKNUMBER";
inline constexpr std::string_view disc_number = "DISCNUMBER";
inline constexpr std::string_view musicbrainz_recording_id = "MUSICBRAINZ_TRACKID";
inline constexpr std::string_view musicbrainz_release_id = "MUSICBRAINZ_ALBUMID";
inline constexpr std::string_view musicbrainz_artist_id = "MUSICBRAINZ_ARTISTID";
inline constexpr std::string_view track_gain = "REPLAYGAIN_TRACK_GAIN";
inline constexpr std::string_view track_peak = "REPLAYGAIN_TRACK_PEAK";
inline constexpr std::string_view album_gain = "REPLAYGAIN_ALBUM_GAIN";
inline constexpr std::string_view album_peak = "REPLAYGAIN_ALBUM_PEAK";
inline constexpr std::string_view bpm = "BPM";
inline constexpr std::string_view integer_bpm = "INTEGERBPM"; // MP4 `tmpo`
inline constexpr std::string_view title_sort = "TITLESORT";
inline constexpr std::string_view album_sort = "ALBUMSORT";
inline constexpr std::string_view comment = "COMMENT";
inline constexpr std::string_view isrc = "ISRC";
inline constexpr std::string_view mood = "MOOD";
inline constexpr std::string_view advisory = "ITUNESADVISORY";
inline constexpr std::string_view disc_subtitle = "DISCSUBTITLE";
inline constexpr std::string_view artist = "ARTIST";
inline constexpr std::string_view artists = "ARTISTS";
inline constexpr std::string_view album_artists = "ALBUMARTISTS";
inline constexpr std::string_view composer = "COMPOSER";
inline constexpr std::string_view writer = "WRITER";
inline constexpr std::string_view lyricist = "LYRICIST";
inline constexpr std::string_view conductor = "CONDUCTOR";
inline constexpr std::string_view arranger = "ARRANGER";
inline constexpr std::string_view producer = "PRODUCER";
inline constexpr std::string_view director = "DIRECTOR";
inline constexpr std::string_view engineer = "ENGINEER";
inline constexpr std::string_view mixer = "MIXER";
inline constexpr std::string_view remixer = "REMIXER";
inline constexpr std::string_view dj_mixer = "DJMIXER";
inline constexpr std::string_view performer = "PERFORMER";
inline constexpr std::string_view artist_sort = "ARTISTSORT";
inline constexpr std::string_view album_artist_sort = "ALBUMARTISTSORT";
inline constexpr std::string_view genre = "GENRE";
inline constexpr std::string_view original_date = "ORIGINALDATE";
inline constexpr std::string_view release_date = "RELEASEDATE";
inline constexpr std::string_view release_type = "RELEASETYPE";
inline constexpr std::string_view label = "LABEL";
inline constexpr std::string_view publisher = "PUBLISHER";
inline constexpr std::string_view unsynced_lyrics = "UNSYNCEDLYRICS";
inline constexpr std::string_view lyrics = "LYRICS";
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

// The tag's first item of a kind, or null; the first item decides, later ones are never read.
const TagItem* first_item(const Tag& tag, std::string_view key);
// The item's text, or null when there is no item or its value is not text.
const std::string* text_of(const TagItem* item);
// The item's text trimmed of Unicode white space; none when not text or blank.
std::optional<std::string> trimmed_text(const TagItem* item);

// The whole text as an unsigned 32-bit decimal, an optional leading "+" allowed.
std::optional<std::uint32_t> unsigned_number(std::string_view text);
// The whole text as a signed 64-bit decimal, an optional leading "+" or "-" allowed.
std::optional<std::int64_t> signed_number(std::string_view text);

// A rating 1-255 from the tag's popularimeter item.
std::optional<std::uint8_t> tag_rating(const Tag& tag);
// 1-5 are stars (x51), 6-100 a percentage (values above 100 count as 100).
std::optional<std::uint8_t> rating_from_text(std::string_view text);
// The codec label stored with each track; MP4 files read "AAC" whatever they hold.
std::optional<std::string> container_name(const FileType& type);
std::optional<std::string> initial_key_text(const Tag& tag);
std::optional<std::string> album_artist_text(const Tag& tag);
bool compilation_flag(const Tag& tag);

} // namespace tarnwick::core::extract
