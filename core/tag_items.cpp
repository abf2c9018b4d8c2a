#include "core/tag_items.hpp"

#include <algorithm>
#include <taglib/apetag.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/xiphcomment.h>

namespace tarnwick::core::tags {
namespace {

namespace key = extract::item_key;

// One way a format names an item kind. A kind may have several rows (aliases); an empty column
// means the format has no such name. ID3v2 "TIPL:<role>" rows name the roles of the involved
// people list; MP4 free-form atoms ("----:com.apple.iTunes:NAME") go through the named column.
struct KindName {
    std::string_view kind;
    std::string_view id3v2;
    std::string_view named;
    std::string_view mp4;
};

constexpr KindName kind_names[] = {
    {key::title, "TIT2", "TITLE", "\xA9nam"},
    {key::album, "TALB", "ALBUM",
     "\xA9"
     "alb"},
    {key::recording_date, "TDRC", "DATE",
     "\xA9"
     "day"},
    {key::year, "", "YEAR", ""},
    {key::track_number, "TRCK", "TRACKNUMBER", "trkn"},
    {key::track_number, "", "TRACK", ""},
    {key::disc_number, "TPOS", "DISCNUMBER", "disk"},
    {key::disc_number, "", "DISC", ""},
    {key::musical_key, "TKEY", "INITIALKEY", ""},
    {key::musical_key, "", "KEY", ""},
    {key::popularimeter, "POPM", "RATING", ""},
    {key::musicbrainz_recording_id, "UFID", "MUSICBRAINZ_TRACKID", ""},
    {key::musicbrainz_recording_id, "", "MusicBrainz Track Id", ""},
    {key::musicbrainz_release_id, "", "MUSICBRAINZ_ALBUMID", ""},
    {key::musicbrainz_release_id, "", "MusicBrainz Album Id", ""},
    {key::musicbrainz_artist_id, "", "MUSICBRAINZ_ARTISTID", ""},
    {key::musicbrainz_artist_id, "", "MusicBrainz Artist Id", ""},
    {key::track_gain, "", "REPLAYGAIN_TRACK_GAIN", ""},
    {key::track_peak, "", "REPLAYGAIN_TRACK_PEAK", ""},
    {key::album_gain, "", "REPLAYGAIN_ALBUM_GAIN", ""},
    {key::album_peak, "", "REPLAYGAIN_ALBUM_PEAK", ""},
    {key::bpm, "TBPM", "BPM", ""},
    {key::integer_bpm, "", "", "tmpo"},
    {key::title_sort, "TSOT", "TITLESORT", "sonm"},
    {key::album_sort, "TSOA", "ALBUMSORT", "soal"},
    {key::comment, "COMM", "COMMENT",
     "\xA9"
     "cmt"},
    {key::isrc, "TSRC", "ISRC", ""},
    {key::mood, "TMOO", "MOOD", ""},
    {key::advisory, "", "ITUNESADVISORY", "rtng"},
    {key::disc_subtitle, "TSST", "DISCSUBTITLE", ""},
    {key::artist, "TPE1", "ARTIST",
     "\xA9"
     "ART"},
    {key::artists, "", "ARTISTS", ""},
    {key::album_artist, "TPE2", "ALBUMARTIST", "aART"},
    {key::album_artist, "", "ALBUM ARTIST", ""},
    {key::album_artists, "", "ALBUMARTISTS", ""},
    {key::composer, "TCOM", "COMPOSER", "\xA9wrt"},
    {key::writer, "", "WRITER", ""},
    {key::lyricist, "TEXT", "LYRICIST", ""},
    {key::conductor, "TPE3", "CONDUCTOR", ""},
    {key::arranger, "TIPL:arranger", "ARRANGER", ""},
    {key::producer, "TIPL:producer", "PRODUCER", ""},
    {key::director, "", "DIRECTOR", ""},
    {key::engineer, "TIPL:engineer", "ENGINEER", ""},
    {key::mixer, "TIPL:mix", "MIXER", ""},
    {key::remixer, "TPE4", "REMIXER", ""},
    {key::remixer, "", "MIXARTIST", ""},
    {key::dj_mixer, "TIPL:DJ-mix", "DJMIXER", ""},
    {key::performer, "", "PERFORMER", ""},
    {key::artist_sort, "TSOP", "ARTISTSORT", "soar"},
    {key::album_artist_sort, "TSO2", "ALBUMARTISTSORT", "soaa"},
    {key::compilation, "TCMP", "COMPILATION", "cpil"},
    {key::genre, "TCON", "GENRE", "\xA9gen"},
    {key::original_date, "TDOR", "ORIGINALDATE", ""},
    {key::release_date, "TDRL", "RELEASEDATE", ""},
    {key::release_type, "", "RELEASETYPE", ""},
    {key::release_type, "", "MusicBrainz Album Type", ""},
    {key::release_type, "", "MUSICBRAINZ_ALBUMTYPE", ""},
    {key::label, "", "LABEL", ""},
    {key::publisher, "TPUB", "PUBLISHER", ""},
    {key::publisher, "", "ORGANIZATION", ""},
    {key::unsynced_lyrics, "", "UNSYNCEDLYRICS", ""},
    {key::lyrics, "USLT", "LYRICS", "\xA9lyr"},
    {key::comment, "", "DESCRIPTION", ""},
    {key::advisory, "", "EXPLICIT", ""},
};

constexpr std::string_view mp4_freeform_prefix = "----:com.apple.iTunes:";
constexpr std::string_view musicbrainz_ufid_owner = "http://musicbrainz.org";

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string utf8(const TagLib::String& value) {
    return value.to8Bit(true);
}

extract::Bytes bytes_of(const TagLib::ByteVector& data) {
    return extract::Bytes(data.begin(), data.end());
}

void push(extract::Tag& tag, std::string_view kind, extract::ItemValue value) {
    tag.items.push_back({std::string(kind), std::move(value)});
}

void push_texts(extract::Tag& tag, std::string_view kind, const TagLib::StringList& values) {
    for (const auto& value : values) {
        push(tag, kind, utf8(value));
    }
}

// The raw layout of a popularimeter frame (e-mail, a zero byte, the rating byte, the play
// counter), which the rating helper reads.
extract::Bytes popularimeter_bytes(const TagLib::ID3v2::PopularimeterFrame& popm) {
    extract::Bytes raw = bytes_of(popm.email().data(TagLib::String::Latin1));
    raw.push_back(0);
    raw.push_back(static_cast<std::uint8_t>(popm.rating()));
    const auto counter = popm.counter();
    for (int shift = 24; shift >= 0; shift -= 8) {
        raw.push_back(static_cast<std::uint8_t>(counter >> shift));
    }
    return raw;
}

// An involved-people list (TIPL) holds role, name pairs; a musician credits list (TMCL)
// instrument, name pairs, which read as performer values "name (instrument)".
void add_people(extract::Tag& tag, const TagLib::StringList& fields, bool musicians) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const std::string role = utf8(*it);
        if (++it == fields.end()) {
            return;
        }
        const std::string name = utf8(*it);
        if (musicians) {
            push(tag, key::performer, role.empty() ? name : name + " (" + role + ")");
        } else if (const auto kind = item_kind(NameFormat::Id3v2Frame, "TIPL:" + role)) {
            push(tag, *kind, name);
        }
    }
}

void add_id3v2_frame(extract::Tag& tag, const TagLib::ID3v2::Frame& frame) {
    using namespace TagLib::ID3v2;
    const TagLib::ByteVector id_bytes = frame.frameID();
    const std::string id(id_bytes.data(), id_bytes.size());
    if (const auto* user = dynamic_cast<const UserTextIdentificationFrame*>(&frame)) {
        const auto kind = item_kind(NameFormat::Named, utf8(user->description()));
        if (!kind) {
            return;
        }
        TagLib::StringList values = user->fieldList();
        if (!values.isEmpty()) {
            values.erase(values.begin()); // TagLib lists the description first
        }
        push_texts(tag, *kind, values);
        return;
    }
    if (id == "TIPL" || id == "TMCL") {
        if (const auto* people = dynamic_cast<const TextIdentificationFrame*>(&frame)) {
            add_people(tag, people->fieldList(), id == "TMCL");
        }
        return;
    }
    const auto kind = item_kind(NameFormat::Id3v2Frame, id);
    if (!kind) {
        return;
    }
    if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(&frame)) {
        if (id == "TRCK" || id == "TPOS") {
            // These frames hold "position/total"; the item carries the position alone, as the
            // DSD reader reads the same frames, so "3/12" is track 3 rather than no number.
            for (const auto& value : text->fieldList()) {
                const std::string position = utf8(value);
                push(tag, *kind, position.substr(0, position.find('/')));
            }
            return;
        }
        push_texts(tag, *kind, text->fieldList());
    } else if (const auto* comment = dynamic_cast<const CommentsFrame*>(&frame)) {
        // Players keep their own data in described comments (iTunNORM and the like); the
        // comment a listener wrote has no description.
        if (comment->description().isEmpty()) {
            push(tag, *kind, utf8(comment->text()));
        }
    } else if (const auto* lyrics = dynamic_cast<const UnsynchronizedLyricsFrame*>(&frame)) {
        push(tag, *kind, utf8(lyrics->text()));
    } else if (const auto* popm = dynamic_cast<const PopularimeterFrame*>(&frame)) {
        push(tag, *kind, popularimeter_bytes(*popm));
    } else if (const auto* ufid = dynamic_cast<const UniqueFileIdentifierFrame*>(&frame)) {
        if (utf8(ufid->owner()) == musicbrainz_ufid_owner) {
            const TagLib::ByteVector value = ufid->identifier();
            push(tag, *kind, std::string(value.data(), value.size()));
        }
    } else if (const auto* url = dynamic_cast<const UrlLinkFrame*>(&frame)) {
        push(tag, *kind, extract::Locator{utf8(url->url())});
    } else {
        push(tag, *kind, bytes_of(frame.render()));
    }
}

void add_mp4_item(extract::Tag& tag, std::string_view atom, const TagLib::MP4::Item& item) {
    std::optional<std::string_view> kind;
    const bool freeform = atom.substr(0, mp4_freeform_prefix.size()) == mp4_freeform_prefix;
    if (freeform) {
        kind = item_kind(NameFormat::Named, atom.substr(mp4_freeform_prefix.size()));
    } else {
        kind = item_kind(NameFormat::Mp4Atom, atom);
    }
    if (!kind) {
        return;
    }
    if (atom == "trkn" || atom == "disk") {
        const int number = item.toIntPair().first;
        if (number > 0) {
            push(tag, *kind, std::to_string(number));
        }
    } else if (atom == "tmpo") {
        push(tag, *kind, std::to_string(item.toInt()));
    } else if (atom == "rtng") {
        push(tag, *kind, std::to_string(item.toByte()));
    } else if (atom == "cpil") {
        push(tag, *kind, item.toBool() ? "1" : "0");
    } else if (const TagLib::StringList texts = item.toStringList(); !texts.isEmpty()) {
        push_texts(tag, *kind, texts);
    } else {
        for (const auto& data : item.toByteVectorList()) {
            push(tag, *kind, bytes_of(data));
        }
    }
}

} // namespace

std::optional<std::string_view> item_kind(NameFormat format, std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (const auto& row : kind_names) {
        switch (format) {
        case NameFormat::Id3v2Frame:
            if (row.id3v2 == name) {
                return row.kind;
            }
            break;
        case NameFormat::Named:
            if (ascii_iequals(row.named, name)) {
                return row.kind;
            }
            break;
        case NameFormat::Mp4Atom:
            if (row.mp4 == name) {
                return row.kind;
            }
            break;
        }
    }
    return std::nullopt;
}

void add_id3v2_items(extract::Tag& tag, const TagLib::ID3v2::Tag& id3) {
    for (const auto* frame : id3.frameList()) {
        add_id3v2_frame(tag, *frame);
    }
}

void add_xiph_items(extract::Tag& tag, const TagLib::Ogg::XiphComment& xiph) {
    // TagLib keeps the comments per name; the order within one name is the file's.
    for (const auto& [name, values] : xiph.fieldListMap()) {
        if (const auto kind = item_kind(NameFormat::Named, utf8(name))) {
            push_texts(tag, *kind, values);
        }
    }
}

void add_ape_items(extract::Tag& tag, const TagLib::APE::Tag& ape) {
    for (const auto& [name, item] : ape.itemListMap()) {
        const auto kind = item_kind(NameFormat::Named, utf8(name));
        if (!kind) {
            continue;
        }
        switch (item.type()) {
        case TagLib::APE::Item::Text:
            push_texts(tag, *kind, item.values());
            break;
        case TagLib::APE::Item::Locator:
            push(tag, *kind, extract::Locator{utf8(item.values().toString())});
            break;
        default:
            push(tag, *kind, bytes_of(item.binaryData()));
            break;
        }
    }
}

void add_mp4_items(extract::Tag& tag, const TagLib::MP4::Tag& mp4) {
    for (const auto& [atom, item] : mp4.itemMap()) {
        add_mp4_item(tag, atom.to8Bit(false), item);
    }
}

void add_basic_items(extract::Tag& tag, const TagLib::Tag& basic) {
    const std::pair<std::string_view, TagLib::String> texts[] = {
        {key::title, basic.title()},     {key::artist, basic.artist()}, {key::album, basic.album()},
        {key::comment, basic.comment()}, {key::genre, basic.genre()},
    };
    for (const auto& [kind, value] : texts) {
        if (!value.isEmpty()) {
            push(tag, kind, utf8(value));
        }
    }
    if (basic.year() > 0) {
        push(tag, key::year, std::to_string(basic.year()));
    }
    if (basic.track() > 0) {
        push(tag, key::track_number, std::to_string(basic.track()));
    }
}

} // namespace tarnwick::core::tags
