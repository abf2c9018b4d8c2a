#include "subsonic/tree.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/escape.hpp"

namespace tarnwick::subsonic {

// ---- values ------------------------------------------------------------------------------------

SubsonicValue SubsonicValue::boolean(bool value) {
    SubsonicValue v;
    v.type = Type::Bool;
    v.flag = value;
    return v;
}

SubsonicValue SubsonicValue::integer(std::int64_t value) {
    if (value >= 0) {
        return unsigned_integer(static_cast<std::uint64_t>(value));
    }
    SubsonicValue v;
    v.type = Type::Signed;
    v.signed_number = value;
    return v;
}

SubsonicValue SubsonicValue::unsigned_integer(std::uint64_t value) {
    SubsonicValue v;
    v.type = Type::Unsigned;
    v.unsigned_number = value;
    return v;
}

SubsonicValue SubsonicValue::floating(double value) {
    SubsonicValue v;
    if (std::isfinite(value)) {
        v.type = Type::Double;
        v.double_number = value;
    }
    return v;
}

SubsonicValue SubsonicValue::string(std::string value) {
    SubsonicValue v;
    v.type = Type::Text;
    v.text = std::move(value);
    return v;
}

SubsonicValue SubsonicValue::array(std::vector<SubsonicValue> items) {
    SubsonicValue v;
    v.type = Type::Array;
    v.items = std::move(items);
    return v;
}

SubsonicValue SubsonicValue::integer_list(const std::vector<std::int64_t>& values) {
    std::vector<SubsonicValue> items;
    items.reserve(values.size());
    for (const auto value : values) {
        items.push_back(integer(value));
    }
    return array(std::move(items));
}

SubsonicValue SubsonicValue::object() {
    SubsonicValue v;
    v.type = Type::Object;
    return v;
}

namespace {

template <class Members>
auto member_position(Members& members, std::string_view key) {
    return std::lower_bound(
        members.begin(), members.end(), key,
        [](const SubsonicMember& member, std::string_view k) { return member.key < k; });
}

} // namespace

void set_member(std::vector<SubsonicMember>& members, std::string key, SubsonicValue value) {
    // A key after every present one goes to the end without a search; writers that set their
    // keys in order so never shift the members before it.
    if (members.empty() || members.back().key < key) {
        members.push_back(SubsonicMember{std::move(key), std::move(value)});
        return;
    }
    auto it = member_position(members, key);
    if (it != members.end() && it->key == key) {
        it->value = std::move(value);
        return;
    }
    members.insert(it, SubsonicMember{std::move(key), std::move(value)});
}

const SubsonicValue* SubsonicValue::find(std::string_view key) const {
    auto it = member_position(members, key);
    return it != members.end() && it->key == key ? &it->value : nullptr;
}

void SubsonicValue::set(std::string key, SubsonicValue value) {
    set_member(members, std::move(key), std::move(value));
}

bool operator==(const SubsonicValue& a, const SubsonicValue& b) {
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
    case SubsonicValue::Type::Null:
        return true;
    case SubsonicValue::Type::Bool:
        return a.flag == b.flag;
    case SubsonicValue::Type::Unsigned:
        return a.unsigned_number == b.unsigned_number;
    case SubsonicValue::Type::Signed:
        return a.signed_number == b.signed_number;
    case SubsonicValue::Type::Double:
        return a.double_number == b.double_number;
    case SubsonicValue::Type::Text:
        return a.text == b.text;
    case SubsonicValue::Type::Array:
        return a.items == b.items;
    case SubsonicValue::Type::Object:
        return a.members == b.members;
    }
    return false;
}

// ---- nodes -------------------------------------------------------------------------------------

const SubsonicValue* SubsonicNode::attribute(std::string_view key) const {
    auto it = member_position(attributes_, key);
    return it != attributes_.end() && it->key == key ? &it->value : nullptr;
}

void SubsonicNode::set_value(std::string key, SubsonicValue value) {
    set_member(attributes_, std::move(key), std::move(value));
}

void SubsonicNode::set_text(std::string key, std::string value) {
    set_value(std::move(key), SubsonicValue::string(std::move(value)));
}

void SubsonicNode::set_int(std::string key, std::int64_t value) {
    set_value(std::move(key), SubsonicValue::integer(value));
}

void SubsonicNode::set_bool(std::string key, bool value) {
    set_value(std::move(key), SubsonicValue::boolean(value));
}

void SubsonicNode::remove_attribute(std::string_view key) {
    auto it = member_position(attributes_, key);
    if (it != attributes_.end() && it->key == key) {
        attributes_.erase(it);
    }
}

SubsonicNode SubsonicNode::with_value(std::string key, SubsonicValue value) && {
    set_value(std::move(key), std::move(value));
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_text(std::string key, std::string value) && {
    set_text(std::move(key), std::move(value));
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_optional_text(std::string key,
                                              std::optional<std::string> value) && {
    if (value) {
        set_text(std::move(key), std::move(*value));
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_uuid(std::string key, const util::Uuid& id) && {
    set_text(std::move(key), id.to_string());
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_int(std::string key, std::int64_t value) && {
    set_int(std::move(key), value);
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_optional_int(std::string key,
                                             std::optional<std::int64_t> value) && {
    if (value) {
        set_int(std::move(key), *value);
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_bool(std::string key, bool value) && {
    set_bool(std::move(key), value);
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_optional_float(std::string key, std::optional<double> value) && {
    if (value) {
        set_value(std::move(key), SubsonicValue::floating(*value));
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_content(std::string text) && {
    text_ = std::move(text);
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_children(std::vector<SubsonicNode> children) && {
    if (children_.empty()) {
        children_ = std::move(children);
    } else {
        children_.insert(children_.end(), std::make_move_iterator(children.begin()),
                         std::make_move_iterator(children.end()));
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::push_child(SubsonicNode child) && {
    children_.push_back(std::move(child));
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_music_folders(
    const std::vector<std::pair<util::Uuid, std::string>>& folders) && {
    for (const auto& [id, name] : folders) {
        children_.push_back(
            SubsonicNode("musicFolder").with_uuid("id", id).with_text("name", name));
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_name(std::string name) && {
    name_ = std::move(name);
    return std::move(*this);
}

// ---- legacy pruning table ----------------------------------------------------------------------

namespace {

constexpr std::string_view song_like_attributes[] = {
    "bitDepth",           "bpm",           "channelCount",    "comment",
    "displayAlbumArtist", "displayArtist", "displayComposer", "explicitStatus",
    "isCompilation",      "mediaType",     "musicBrainzId",   "played",
    "samplingRate",       "sortName"};
constexpr std::string_view song_like_children[] = {
    "albumArtists", "artists",     "contributors", "discTitles",
    "genres",       "isrc",        "moods",        "originalReleaseDate",
    "recordLabels", "releaseDate", "releaseTypes", "replayGain",
    "roles"};
constexpr std::string_view playlist_attributes[] = {"readonly", "validUntil"};

bool is_song_like(std::string_view name) {
    return name == "song" || name == "entry" || name == "child" || name == "album" ||
           name == "artist" || name == "similarArtist";
}

bool contains(std::span<const std::string_view> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

LegacyRemoved legacy_removed_names(std::string_view element_name) noexcept {
    if (is_song_like(element_name)) {
        return {song_like_attributes, song_like_children};
    }
    if (element_name == "playlist") {
        return {playlist_attributes, {}};
    }
    return {};
}

// ---- text forms --------------------------------------------------------------------------------

void append_number(std::string& out, const SubsonicValue& value) {
    char digits[40];
    std::to_chars_result result{};
    switch (value.type) {
    case SubsonicValue::Type::Unsigned:
        result = std::to_chars(digits, digits + sizeof digits, value.unsigned_number);
        break;
    case SubsonicValue::Type::Signed:
        result = std::to_chars(digits, digits + sizeof digits, value.signed_number);
        break;
    case SubsonicValue::Type::Double:
        // Without a format, to_chars gives the shortest text that reads back exactly.
        result = std::to_chars(digits, digits + sizeof digits, value.double_number);
        break;
    default:
        return;
    }
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

namespace {

bool xml_dropped(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

void append_xml_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (xml_dropped(c)) {
            continue;
        }
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += ch;
        }
    }
}

void append_attribute_text(std::string& out, const SubsonicValue& value) {
    switch (value.type) {
    case SubsonicValue::Type::Null:
        out += "null";
        break;
    case SubsonicValue::Type::Bool:
        out += value.flag ? "true" : "false";
        break;
    case SubsonicValue::Type::Unsigned:
    case SubsonicValue::Type::Signed:
    case SubsonicValue::Type::Double:
        append_number(out, value);
        break;
    case SubsonicValue::Type::Text:
        append_xml_escaped(out, value.text);
        break;
    case SubsonicValue::Type::Array:
    case SubsonicValue::Type::Object: {
        std::string json;
        write_json_text(value, json);
        append_xml_escaped(out, json);
        break;
    }
    }
}

} // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text);
    return out;
}

void write_xml(const SubsonicNode& node, std::string& out) {
    out += '<';
    out += node.name();
    for (const auto& attribute : node.attributes()) {
        out += ' ';
        out += attribute.key;
        out += "=\"";
        append_attribute_text(out, attribute.value);
        out += '"';
    }
    if (node.children().empty() && !node.text()) {
        out += "/>";
        return;
    }
    out += '>';
    if (node.text()) {
        append_xml_escaped(out, *node.text());
    }
    for (const auto& child : node.children()) {
        write_xml(child, out);
    }
    out += "</";
    out += node.name();
    out += '>';
}

// ---- the JSON shape ----------------------------------------------------------------------------

namespace {

struct ListPairs {
    std::string_view parent;
    std::initializer_list<std::string_view> children;
};

// The (parent, child) pairs whose children always form an array, even when there is one.
const ListPairs list_pairs[] = {
    {"musicFolders", {"musicFolder"}},
    {"indexes", {"index", "child"}},
    {"index", {"artist"}},
    {"artists", {"index"}},
    {"artist", {"album", "roles"}},
    {"directory", {"child"}},
    {"genres", {"genre"}},
    {"albumList", {"album"}},
    {"albumList2", {"album"}},
    {"album", {"song", "artists", "genres", "recordLabels", "releaseTypes", "discTitles"}},
    {"song", {"artists", "genres", "isrc", "moods", "albumArtists", "contributors"}},
    {"entry", {"artists", "genres", "isrc", "moods", "albumArtists", "contributors"}},
    {"child",
     {"artists", "genres", "isrc", "moods", "albumArtists", "contributors", "recordLabels",
      "releaseTypes", "discTitles", "roles"}},
    {"randomSongs", {"song"}},
    {"songsByGenre", {"song"}},
    {"topSongs", {"song"}},
    {"similarSongs", {"song"}},
    {"similarSongs2", {"song"}},
    {"nowPlaying", {"entry"}},
    {"searchResult2", {"artist", "album", "song"}},
    {"searchResult3", {"artist", "album", "song"}},
    {"starred", {"artist", "album", "song"}},
    {"starred2", {"artist", "album", "song"}},
    {"playlists", {"playlist"}},
    {"playlist", {"entry"}},
    {"playQueue", {"entry"}},
    {"bookmarks", {"bookmark"}},
    {"shares", {"share"}},
    {"share", {"entry"}},
    {"users", {"user"}},
    {"user", {"folder"}},
    {"lyricsList", {"structuredLyrics"}},
    {"structuredLyrics", {"line"}},
    {"artistInfo", {"similarArtist"}},
    {"artistInfo2", {"similarArtist"}},
    {"similarArtist", {"roles"}},
    {"podcasts", {"channel"}},
    {"channel", {"episode"}},
    {"newestPodcasts", {"episode"}},
    {"internetRadioStations", {"internetRadioStation"}},
    {"openSubsonicExtensions", {"openSubsonicExtension"}},
};

bool is_list_pair(std::string_view parent, std::string_view child) {
    for (const auto& entry : list_pairs) {
        if (entry.parent == parent) {
            return std::find(entry.children.begin(), entry.children.end(), child) !=
                   entry.children.end();
        }
    }
    return false;
}

constexpr std::string_view song_lists[] = {"artists",      "genres",       "isrc",
                                           "moods",        "albumArtists", "contributors",
                                           "recordLabels", "releaseTypes", "discTitles"};
constexpr std::string_view album_lists[] = {"artists", "genres", "recordLabels", "releaseTypes",
                                            "discTitles"};
constexpr std::string_view artist_lists[] = {"roles"};
constexpr std::string_view lyrics_lists[] = {"line"};
constexpr std::string_view lyrics_list_lists[] = {"structuredLyrics"};

std::span<const std::string_view> default_lists(std::string_view name, std::string_view parent) {
    if (name == "song" || name == "entry" || name == "child") {
        return song_lists;
    }
    if (name == "album") {
        return album_lists;
    }
    if ((name == "artist" && parent != "contributors") || name == "similarArtist") {
        return artist_lists;
    }
    if (name == "structuredLyrics") {
        return lyrics_lists;
    }
    if (name == "lyricsList") {
        return lyrics_list_lists;
    }
    return {};
}

// Kind A (`albumCount`) admits only "roles"; kind B (`songCount`) the album lists; kind C every
// candidate but the three album-only ones.
bool admitted(const SubsonicNode& node, std::string_view candidate) {
    if (node.attribute("albumCount")) {
        return candidate == "roles";
    }
    if (node.attribute("songCount")) {
        return candidate == "genres" || candidate == "artists" || candidate == "discTitles" ||
               candidate == "recordLabels" || candidate == "releaseTypes";
    }
    return candidate != "discTitles" && candidate != "recordLabels" && candidate != "releaseTypes";
}

} // namespace

SubsonicValue to_json_value(const SubsonicNode& node, std::string_view parent, bool legacy) {
    if (node.name() == "openSubsonicExtensions") {
        std::vector<SubsonicValue> items;
        items.reserve(node.children().size());
        for (const auto& child : node.children()) {
            items.push_back(to_json_value(child, node.name(), legacy));
        }
        return SubsonicValue::array(std::move(items));
    }
    const bool line_object = parent == "structuredLyrics" && node.name() == "line";
    if (node.attributes().empty() && node.children().empty() && node.text() && !line_object) {
        return SubsonicValue::string(*node.text());
    }
    SubsonicValue out = SubsonicValue::object();
    out.members.reserve(node.attributes().size() + 4);
    for (const auto& attribute : node.attributes()) {
        if (attribute.key != "xmlns") {
            out.members.push_back(attribute); // already in key order
        }
    }
    const auto& children = node.children();
    std::vector<std::string_view> grouped;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::string_view group = children[i].name();
        if (std::find(grouped.begin(), grouped.end(), group) != grouped.end()) {
            continue;
        }
        grouped.push_back(group);
        std::vector<SubsonicValue> members;
        for (std::size_t j = i; j < children.size(); ++j) {
            if (children[j].name() == group) {
                members.push_back(to_json_value(children[j], node.name(), legacy));
            }
        }
        if (members.size() > 1 || is_list_pair(node.name(), group)) {
            out.set(std::string(group), SubsonicValue::array(std::move(members)));
        } else {
            out.set(std::string(group), std::move(members.front()));
        }
    }
    const auto removed =
        legacy ? legacy_removed_names(node.name()).children : std::span<const std::string_view>{};
    for (const std::string_view candidate : default_lists(node.name(), parent)) {
        if (contains(removed, candidate) || !admitted(node, candidate) || out.find(candidate)) {
            continue;
        }
        out.set(std::string(candidate), SubsonicValue::array({}));
    }
    if (node.text()) {
        out.set("value", SubsonicValue::string(*node.text()));
    }
    return out;
}

void write_json_text(const SubsonicValue& value, std::string& out) {
    switch (value.type) {
    case SubsonicValue::Type::Null:
        out += "null";
        break;
    case SubsonicValue::Type::Bool:
        out += value.flag ? "true" : "false";
        break;
    case SubsonicValue::Type::Unsigned:
    case SubsonicValue::Type::Signed:
    case SubsonicValue::Type::Double:
        append_number(out, value);
        break;
    case SubsonicValue::Type::Text:
        text::append_json_string(out, value.text);
        break;
    case SubsonicValue::Type::Array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.items) {
            if (!first) {
                out += ',';
            }
            first = false;
            write_json_text(item, out);
        }
        out += ']';
        break;
    }
    case SubsonicValue::Type::Object: {
        out += '{';
        bool first = true;
        for (const auto& member : value.members) {
            if (!first) {
                out += ',';
            }
            first = false;
            text::append_json_string(out, member.key);
            out += ':';
            write_json_text(member.value, out);
        }
        out += '}';
        break;
    }
    }
}

} // namespace tarnwick::subsonic
