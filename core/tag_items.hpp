#pragma once

#include "core/tag_helpers.hpp"

#include <optional>
#include <string_view>

namespace TagLib {
class Tag;
namespace ID3v2 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
namespace APE {
class Tag;
}
namespace MP4 {
class Tag;
}
} // namespace TagLib

// The raw items of one tag, each under the generic item kind the extraction asks for (the same
// kind for ID3v2 frames, Vorbis comment names, APE keys and MP4 atoms), in tag order, valued as
// text, a locator or bytes. TagLib's property map merges items per key and drops the ones that
// are not text, so it cannot say "the first item is not text": these readers walk the tag's own
// frames, fields and atoms instead.
namespace tarnwick::core::tags {

// The kind a format's own name maps to, or none for names the extraction does not read.
// `NameFormat::Named` covers Vorbis comment names, APE keys, ID3v2 user-text descriptions and MP4
// free-form names (compared without regard to ASCII case).
enum class NameFormat { Id3v2Frame, Named, Mp4Atom };
std::optional<std::string_view> item_kind(NameFormat format, std::string_view name);

// Appends the items of one tag to `tag.items`.
void add_id3v2_items(extract::Tag& tag, const TagLib::ID3v2::Tag& id3);
void add_xiph_items(extract::Tag& tag, const TagLib::Ogg::XiphComment& xiph);
void add_ape_items(extract::Tag& tag, const TagLib::APE::Tag& ape);
void add_mp4_items(extract::Tag& tag, const TagLib::MP4::Tag& mp4);
// ID3v1 and RIFF INFO tags: their fixed fields through TagLib's generic accessors.
void add_basic_items(extract::Tag& tag, const TagLib::Tag& basic);

} // namespace tarnwick::core::tags
