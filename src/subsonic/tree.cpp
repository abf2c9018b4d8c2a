#include "subsonic/tree.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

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

namespace {

SubsonicValue value_of(const SubsonicNode& node, const SubsonicAttribute& attribute) {
    switch (attribute.type) {
    case SubsonicValue::Type::Null:
        return SubsonicValue::null();
    case SubsonicValue::Type::Bool:
        return SubsonicValue::boolean(attribute.flag);
    case SubsonicValue::Type::Unsigned:
        return SubsonicValue::unsigned_integer(attribute.unsigned_number);
    case SubsonicValue::Type::Signed:
        return SubsonicValue::integer(attribute.signed_number);
    case SubsonicValue::Type::Double:
        return SubsonicValue::floating(attribute.double_number);
    case SubsonicValue::Type::Text:
        return SubsonicValue::string(std::string(node.attribute_text(attribute)));
    case SubsonicValue::Type::Array:
    case SubsonicValue::Type::Object:
        return node.attribute_composite(attribute);
    }
    return SubsonicValue::null();
}

auto attribute_position(const std::vector<SubsonicAttribute>& attributes, std::string_view key) {
    return std::lower_bound(
        attributes.begin(), attributes.end(), key,
        [](const SubsonicAttribute& attribute, std::string_view k) { return attribute.key() < k; });
}

} // namespace

std::optional<SubsonicValue> SubsonicNode::attribute(std::string_view key) const {
    auto it = attribute_position(attributes_, key);
    if (it == attributes_.end() || it->key() != key) {
        return std::nullopt;
    }
    return value_of(*this, *it);
}

bool SubsonicNode::has_attribute(std::string_view key) const {
    auto it = attribute_position(attributes_, key);
    return it != attributes_.end() && it->key() == key;
}

SubsonicAttribute& SubsonicNode::slot(std::string_view key) {
    // A key after every present one goes to the end without a search; writers that set their
    // keys in order so never shift the attributes before it.
    if (attributes_.empty() || attributes_.back().key() < key) {
        auto& added = attributes_.emplace_back();
        added.key_data = key.data();
        added.key_size = static_cast<std::uint8_t>(key.size());
        return added;
    }
    auto it = std::lower_bound(
        attributes_.begin(), attributes_.end(), key,
        [](const SubsonicAttribute& attribute, std::string_view k) { return attribute.key() < k; });
    SubsonicAttribute fresh;
    fresh.key_data = key.data();
    fresh.key_size = static_cast<std::uint8_t>(key.size());
    if (it != attributes_.end() && it->key() == key) {
        *it = fresh;
        return *it;
    }
    return *attributes_.insert(it, fresh);
}

void SubsonicNode::store_text(SubsonicAttribute& attribute, std::string_view text) {
    attribute.type = SubsonicValue::Type::Text;
    attribute.text = {static_cast<std::uint32_t>(store_.size()),
                      static_cast<std::uint32_t>(text.size())};
    store_.append(text);
}

void SubsonicNode::set_value(AttributeKey key, SubsonicValue value) {
    auto& attribute = slot(key.view());
    attribute.type = value.type;
    switch (value.type) {
    case SubsonicValue::Type::Null:
        break;
    case SubsonicValue::Type::Bool:
        attribute.flag = value.flag;
        break;
    case SubsonicValue::Type::Unsigned:
        attribute.unsigned_number = value.unsigned_number;
        break;
    case SubsonicValue::Type::Signed:
        attribute.signed_number = value.signed_number;
        break;
    case SubsonicValue::Type::Double:
        attribute.double_number = value.double_number;
        break;
    case SubsonicValue::Type::Text:
        store_text(attribute, value.text);
        break;
    case SubsonicValue::Type::Array:
    case SubsonicValue::Type::Object:
        if (!composites_) {
            composites_ = std::make_shared<std::vector<SubsonicValue>>();
        } else if (composites_.use_count() > 1) {
            composites_ = std::make_shared<std::vector<SubsonicValue>>(*composites_);
        }
        attribute.index = composites_->size();
        composites_->push_back(std::move(value));
        break;
    }
}

void SubsonicNode::set_text(AttributeKey key, std::string_view value) {
    store_text(slot(key.view()), value);
}

void SubsonicNode::set_int(AttributeKey key, std::int64_t value) {
    auto& attribute = slot(key.view());
    if (value >= 0) {
        attribute.type = SubsonicValue::Type::Unsigned;
        attribute.unsigned_number = static_cast<std::uint64_t>(value);
    } else {
        attribute.type = SubsonicValue::Type::Signed;
        attribute.signed_number = value;
    }
}

void SubsonicNode::set_bool(AttributeKey key, bool value) {
    auto& attribute = slot(key.view());
    attribute.type = SubsonicValue::Type::Bool;
    attribute.flag = value;
}

void SubsonicNode::remove_attribute(std::string_view key) {
    auto it = attribute_position(attributes_, key);
    if (it != attributes_.end() && it->key() == key) {
        attributes_.erase(it);
    }
}

SubsonicNode SubsonicNode::with_value(AttributeKey key, SubsonicValue value) && {
    set_value(key, std::move(value));
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_text(AttributeKey key, std::string_view value) && {
    set_text(key, value);
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_optional_text(AttributeKey key,
                                              const std::optional<std::string>& value) && {
    if (value) {
        set_text(key, *value);
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_uuid(AttributeKey key, const util::Uuid& id) && {
    set_text(key, id.to_string());
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_int(AttributeKey key, std::int64_t value) && {
    set_int(key, value);
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_optional_int(AttributeKey key,
                                             std::optional<std::int64_t> value) && {
    if (value) {
        set_int(key, *value);
    }
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_bool(AttributeKey key, bool value) && {
    set_bool(key, value);
    return std::move(*this);
}

SubsonicNode SubsonicNode::with_optional_float(AttributeKey key, std::optional<double> value) && {
    if (value) {
        set_value(key, SubsonicValue::floating(*value));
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

SubsonicNode SubsonicNode::written(std::string name,
                                   std::shared_ptr<const WrittenElements> elements, std::size_t k) {
    SubsonicNode node(std::move(name));
    node.written_ = std::move(elements);
    node.written_at_ = k;
    return node;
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

namespace {

template <class Number>
void append_decimal(std::string& out, Number number) {
    char digits[40];
    // Without a format, to_chars gives the shortest text that reads back exactly.
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// A value and an attribute hold their type and numbers in members of the same names, so both
// are written by one text form.
template <class Value>
void append_number_of(std::string& out, const Value& value) {
    switch (value.type) {
    case SubsonicValue::Type::Unsigned:
        append_decimal(out, value.unsigned_number);
        break;
    case SubsonicValue::Type::Signed:
        append_decimal(out, value.signed_number);
        break;
    case SubsonicValue::Type::Double:
        append_decimal(out, value.double_number);
        break;
    default:
        return;
    }
}

// Appends a scalar as XML attributes and JSON both write it (null, true or false, or the
// number) and answers true; answers false for a text, list or object, whose forms differ.
template <class Value>
bool append_scalar(std::string& out, const Value& value) {
    switch (value.type) {
    case SubsonicValue::Type::Null:
        out += "null";
        return true;
    case SubsonicValue::Type::Bool:
        out += value.flag ? "true" : "false";
        return true;
    case SubsonicValue::Type::Unsigned:
    case SubsonicValue::Type::Signed:
    case SubsonicValue::Type::Double:
        append_number_of(out, value);
        return true;
    case SubsonicValue::Type::Text:
    case SubsonicValue::Type::Array:
    case SubsonicValue::Type::Object:
        break;
    }
    return false;
}

} // namespace

void append_number(std::string& out, const SubsonicValue& value) {
    append_number_of(out, value);
}

void append_number(std::string& out, const SubsonicAttribute& value) {
    append_number_of(out, value);
}

namespace {

// The bytes XML text changes: the five special characters and the controls it drops.
constexpr auto kXmlSpecial = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[static_cast<std::size_t>(c)] = c != '\t' && c != '\n' && c != '\r';
    }
    for (const unsigned char c : {'&', '<', '>', '"', '\''}) {
        table[c] = true;
    }
    return table;
}();

void append_xml_escaped(std::string& out, std::string_view text) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kXmlSpecial[c]) {
            continue;
        }
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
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
        default: // a dropped control
            break;
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

void append_attribute_text(std::string& out, const SubsonicNode& node,
                           const SubsonicAttribute& value) {
    if (append_scalar(out, value)) {
        return;
    }
    if (value.type == SubsonicValue::Type::Text) {
        append_xml_escaped(out, node.attribute_text(value));
        return;
    }
    std::string json;
    write_json_text(node.attribute_composite(value), json);
    append_xml_escaped(out, json);
}

} // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text);
    return out;
}

void write_xml(const SubsonicNode& node, std::string& out) {
    if (const WrittenElements* written = node.written_elements()) {
        if (written->json()) {
            throw std::logic_error("an element written as JSON in an XML answer");
        }
        written->append(out, node.written_index());
        return;
    }
    out += '<';
    out += node.name();
    for (const auto& attribute : node.attributes()) {
        out += ' ';
        out += attribute.key();
        out += "=\"";
        append_attribute_text(out, node, attribute);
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
    if (node.has_attribute("albumCount")) {
        return candidate == "roles";
    }
    if (node.has_attribute("songCount")) {
        return candidate == "genres" || candidate == "artists" || candidate == "discTitles" ||
               candidate == "recordLabels" || candidate == "releaseTypes";
    }
    return candidate != "discTitles" && candidate != "recordLabels" && candidate != "releaseTypes";
}

} // namespace

SubsonicValue to_json_value(const SubsonicNode& node, std::string_view parent, bool legacy) {
    if (node.written_elements() != nullptr) {
        throw std::logic_error("a written element has no JSON value of its own");
    }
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
        if (attribute.key() != "xmlns") {
            // already in key order
            out.members.push_back(
                SubsonicMember{std::string(attribute.key()), value_of(node, attribute)});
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

namespace {

// What an element's JSON object holds besides its attributes: a group of children of one name,
// an empty default list, or the element's text under "value".
struct JsonExtra {
    enum class Kind : std::uint8_t { Group, EmptyList, Value };
    std::string_view key;
    Kind kind = Kind::Group;
    std::size_t first = 0; // Group: the first child of the name, and how many there are
    std::size_t count = 0;
};

void write_attribute_json(std::string& out, const SubsonicNode& node,
                          const SubsonicAttribute& attribute) {
    if (append_scalar(out, attribute)) {
        return;
    }
    if (attribute.type == SubsonicValue::Type::Text) {
        util::append_json_string(out, node.attribute_text(attribute));
        return;
    }
    write_json_text(node.attribute_composite(attribute), out);
}

} // namespace

// The same shape as `to_json_value`, member for member: attributes (but `xmlns`), then each
// group replacing an attribute of its name, the default lists not yet present, and the text
// under "value" replacing whatever held that key; all in key byte order.
void write_json(const SubsonicNode& node, std::string_view parent, bool legacy, std::string& out) {
    if (const WrittenElements* written = node.written_elements()) {
        if (!written->json() || written->legacy() != legacy) {
            throw std::logic_error("an element written in another form than its answer's");
        }
        written->append(out, node.written_index());
        return;
    }
    const auto& children = node.children();
    if (node.name() == "openSubsonicExtensions") {
        out += '[';
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            write_json(children[i], node.name(), legacy, out);
        }
        out += ']';
        return;
    }
    const bool line_object = parent == "structuredLyrics" && node.name() == "line";
    if (node.attributes().empty() && children.empty() && node.text() && !line_object) {
        util::append_json_string(out, *node.text());
        return;
    }
    using Kind = JsonExtra::Kind;
    std::vector<JsonExtra> extras;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::string_view group = children[i].name();
        auto known = std::find_if(extras.begin(), extras.end(),
                                  [&](const JsonExtra& extra) { return extra.key == group; });
        if (known != extras.end()) {
            ++known->count;
        } else {
            extras.push_back(JsonExtra{group, Kind::Group, i, 1});
        }
    }
    const std::size_t group_count = extras.size();
    const auto removed =
        legacy ? legacy_removed_names(node.name()).children : std::span<const std::string_view>{};
    for (const std::string_view candidate : default_lists(node.name(), parent)) {
        const bool grouped =
            std::any_of(extras.begin(), extras.begin() + static_cast<std::ptrdiff_t>(group_count),
                        [&](const JsonExtra& extra) { return extra.key == candidate; });
        if (contains(removed, candidate) || !admitted(node, candidate) || grouped ||
            node.has_attribute(candidate)) {
            continue;
        }
        extras.push_back(JsonExtra{candidate, Kind::EmptyList});
    }
    if (node.text()) {
        std::erase_if(extras, [](const JsonExtra& extra) { return extra.key == "value"; });
        extras.push_back(JsonExtra{"value", Kind::Value});
    }
    std::sort(extras.begin(), extras.end(),
              [](const JsonExtra& a, const JsonExtra& b) { return a.key < b.key; });

    out += '{';
    bool first_member = true;
    const auto key = [&](std::string_view name) {
        if (!first_member) {
            out += ',';
        }
        first_member = false;
        util::append_json_string(out, name);
        out += ':';
    };
    const auto write_extra = [&](const JsonExtra& extra) {
        key(extra.key);
        switch (extra.kind) {
        case Kind::EmptyList:
            out += "[]";
            break;
        case Kind::Value:
            util::append_json_string(out, *node.text());
            break;
        case Kind::Group: {
            const bool list = extra.count > 1 || is_list_pair(node.name(), extra.key);
            if (list) {
                out += '[';
            }
            std::size_t written = 0;
            for (std::size_t j = extra.first; j < children.size() && written < extra.count; ++j) {
                if (children[j].name() != extra.key) {
                    continue;
                }
                if (written++ > 0) {
                    out += ',';
                }
                write_json(children[j], node.name(), legacy, out);
            }
            if (list) {
                out += ']';
            }
            break;
        }
        }
    };
    auto extra = extras.begin();
    for (const auto& attribute : node.attributes()) {
        if (attribute.key() == "xmlns") {
            continue;
        }
        while (extra != extras.end() && extra->key < attribute.key()) {
            write_extra(*extra++);
        }
        if (extra != extras.end() && extra->key == attribute.key()) {
            write_extra(*extra++); // the group or the text replaces the attribute
            continue;
        }
        key(attribute.key());
        write_attribute_json(out, node, attribute);
    }
    while (extra != extras.end()) {
        write_extra(*extra++);
    }
    out += '}';
}

void write_json_text(const SubsonicValue& value, std::string& out) {
    if (append_scalar(out, value)) {
        return;
    }
    switch (value.type) {
    case SubsonicValue::Type::Text:
        util::append_json_string(out, value.text);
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
            util::append_json_string(out, member.key);
            out += ':';
            write_json_text(member.value, out);
        }
        out += '}';
        break;
    }
    default: // a scalar, written above
        break;
    }
}

} // namespace tarnwick::subsonic
