#include "remote/podcasts/podcast_feed.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "util/text.hpp"

namespace tarnwick::remote::podcasts {

namespace {

std::string_view local_name(const char* name) {
    std::string_view text(name);
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

bool is_named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node.name()) == name;
}

std::optional<std::string_view> attribute(const pugi::xml_node& node, std::string_view name) {
    for (const auto& one : node.attributes()) {
        if (local_name(one.name()) == name) {
            return std::string_view(one.value());
        }
    }
    return std::nullopt;
}

pugi::xml_node first_child(const pugi::xml_node& parent, std::string_view name) {
    for (const auto& child : parent.children()) {
        if (is_named(child, name)) {
            return child;
        }
    }
    return {};
}

// The text of every text node below the element in document order, each with one blank after
// it, until the collection reaches `limit` bytes. The walk keeps no stack of its own: it climbs
// back through the parents.
std::string collect_text(const pugi::xml_node& element, std::size_t limit) {
    std::string out;
    pugi::xml_node node = element.first_child();
    while (node && out.size() < limit) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            out += node.value();
            out += ' ';
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != element && !node.next_sibling()) {
            node = node.parent();
        }
        if (!node || node == element) {
            break;
        }
        node = node.next_sibling();
    }
    return out;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Markup dropped, white space collapsed to one blank, controls dropped, at most `max_chars`
// characters, trimmed.
std::string clean_text(std::string_view collected, std::size_t max_chars) {
    std::string out;
    std::size_t produced = 0;
    bool in_markup = false;
    const auto blank = [&] {
        if (!out.empty() && out.back() != ' ') {
            out += ' ';
            ++produced;
        }
    };
    std::size_t pos = 0;
    while (pos < collected.size() && produced < max_chars) {
        const char32_t c = util::next_char(collected, pos);
        if (in_markup) {
            if (c == '>') {
                in_markup = false;
                blank();
            }
            continue;
        }
        if (c == '<') {
            in_markup = true;
        } else if (util::is_white_space(c)) {
            blank();
        } else if (!is_control(c)) {
            util::append_utf8(out, c);
            ++produced;
        }
    }
    return std::string(util::trim(out));
}

std::optional<std::string> child_text(const pugi::xml_node& parent, std::string_view name,
                                      std::size_t max_chars) {
    for (const auto& child : parent.children()) {
        if (!is_named(child, name)) {
            continue;
        }
        std::string cleaned = clean_text(collect_text(child, 8 * max_chars), max_chars);
        if (!cleaned.empty()) {
            return cleaned;
        }
    }
    return std::nullopt;
}

constexpr std::size_t max_link_chars = 2048;

std::optional<std::string> resolve_link(std::string_view raw, const config::Url& base) {
    const std::string_view trimmed = util::trim(raw);
    if (trimmed.empty() || util::char_count(trimmed) > max_link_chars) {
        return std::nullopt;
    }
    try {
        const config::Url resolved = config::parse_url(trimmed, base);
        if (resolved.scheme != "http" && resolved.scheme != "https") {
            return std::nullopt;
        }
        std::string serialised = resolved.serialize();
        if (util::char_count(serialised) > max_link_chars) {
            return std::nullopt;
        }
        return serialised;
    } catch (const config::UrlError&) {
        return std::nullopt;
    }
}

std::optional<std::string> resolve_text(const std::optional<std::string>& raw,
                                        const config::Url& base) {
    return raw ? resolve_link(*raw, base) : std::nullopt;
}

std::optional<std::string> channel_image(const pugi::xml_node& parent, const config::Url& base) {
    const pugi::xml_node image = first_child(parent, "image");
    if (!image) {
        return std::nullopt;
    }
    if (const auto href = attribute(image, "href")) {
        if (auto resolved = resolve_link(*href, base)) {
            return resolved;
        }
    }
    return resolve_text(child_text(image, "url", max_link_chars), base);
}

pugi::xml_node link_with_rel(const pugi::xml_node& parent, std::string_view wanted) {
    for (const auto& child : parent.children()) {
        if (!is_named(child, "link")) {
            continue;
        }
        const std::string_view rel = attribute(child, "rel").value_or("alternate");
        if (rel == wanted && attribute(child, "href")) {
            return child;
        }
    }
    return {};
}

std::optional<std::string> enclosure_type(std::optional<std::string_view> raw) {
    if (!raw) {
        return std::nullopt;
    }
    const std::string_view trimmed = util::trim(*raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed.substr(0, util::prefix_bytes(trimmed, 100)));
}

std::optional<std::int64_t> enclosure_length(std::optional<std::string_view> raw) {
    if (!raw) {
        return std::nullopt;
    }
    std::string_view digits = util::trim(*raw);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const auto value = util::decimal_u64(digits);
    if (!value || negative || *value == 0 ||
        *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

// A date from the first element that has text; a text that is no date gives none.
std::optional<std::int64_t> first_date(const pugi::xml_node& item, std::string_view first,
                                       std::string_view second) {
    auto raw = child_text(item, first, 100);
    if (!raw) {
        raw = child_text(item, second, 100);
    }
    return raw ? feed_date(*raw) : std::nullopt;
}

std::string or_untitled(std::optional<std::string> title) {
    return title ? std::move(*title) : std::string("Untitled");
}

std::optional<ParsedEpisode> rss_item(const pugi::xml_node& item, const config::Url& base) {
    const pugi::xml_node enclosure = first_child(item, "enclosure");
    if (!enclosure) {
        return std::nullopt;
    }
    const auto address = attribute(enclosure, "url");
    auto resolved = address ? resolve_link(*address, base) : std::nullopt;
    if (!resolved) {
        return std::nullopt;
    }
    ParsedEpisode episode;
    episode.enclosure_url = std::move(*resolved);
    episode.guid = child_text(item, "guid", max_link_chars).value_or(episode.enclosure_url);
    episode.title = or_untitled(child_text(item, "title", 500));
    episode.description = child_text(item, "description", 4000);
    if (!episode.description) {
        episode.description = child_text(item, "summary", 4000);
    }
    episode.published_at = first_date(item, "pubDate", "date");
    if (const auto duration = child_text(item, "duration", 32)) {
        episode.duration_ms = parse_duration(*duration);
    }
    episode.enclosure_type = enclosure_type(attribute(enclosure, "type"));
    episode.enclosure_length = enclosure_length(attribute(enclosure, "length"));
    return episode;
}

std::optional<ParsedEpisode> atom_entry(const pugi::xml_node& entry, const config::Url& base) {
    const pugi::xml_node link = link_with_rel(entry, "enclosure");
    if (!link) {
        return std::nullopt;
    }
    auto resolved = resolve_link(*attribute(link, "href"), base);
    if (!resolved) {
        return std::nullopt;
    }
    ParsedEpisode episode;
    episode.enclosure_url = std::move(*resolved);
    episode.guid = child_text(entry, "id", max_link_chars).value_or(episode.enclosure_url);
    episode.title = or_untitled(child_text(entry, "title", 500));
    episode.description = child_text(entry, "summary", 4000);
    if (!episode.description) {
        episode.description = child_text(entry, "content", 4000);
    }
    episode.published_at = first_date(entry, "published", "updated");
    if (const auto duration = child_text(entry, "duration", 32)) {
        episode.duration_ms = parse_duration(*duration);
    }
    episode.enclosure_type = enclosure_type(attribute(link, "type"));
    episode.enclosure_length = enclosure_length(attribute(link, "length"));
    return episode;
}

template <class Read>
void read_candidates(const pugi::xml_node& parent, std::string_view name, const config::Url& base,
                     Read read, std::vector<ParsedEpisode>& out) {
    for (const auto& child : parent.children()) {
        if (is_named(child, name)) {
            if (auto episode = read(child, base)) {
                out.push_back(std::move(*episode));
            }
        }
    }
}

// Counts the nodes without recursion; false past the limit.
bool within_node_limit(const pugi::xml_document& document) {
    std::size_t count = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (++count > max_feed_nodes) {
            return false;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        if (node) {
            node = node.next_sibling();
        }
    }
    return true;
}

} // namespace

std::optional<ParsedFeed> parse_feed(std::string_view bytes, const config::Url& base) {
    auto decoded = decode_feed_text(bytes);
    if (!decoded) {
        return std::nullopt;
    }
    // Refused before a tree is built: every node but text starts with "<".
    if (static_cast<std::size_t>(std::count(decoded->begin(), decoded->end(), '<')) >
        max_feed_nodes) {
        return std::nullopt;
    }
    pugi::xml_document document;
    const unsigned options = pugi::parse_default | pugi::parse_doctype;
    const auto result = document.load_buffer_inplace(decoded->data(), decoded->size(), options,
                                                     pugi::encoding_utf8);
    if (!result || !within_node_limit(document)) {
        return std::nullopt;
    }
    for (const auto& node : document.children()) {
        if (node.type() == pugi::node_doctype &&
            std::string_view(node.value()).find('[') != std::string_view::npos) {
            return std::nullopt; // an internal subset: entity declarations are not read
        }
    }
    const pugi::xml_node root = document.document_element();
    if (!root) {
        return std::nullopt;
    }
    const std::string_view kind = local_name(root.name());
    ParsedFeed feed;
    std::vector<ParsedEpisode> episodes;
    if (kind == "rss") {
        const pugi::xml_node channel = first_child(root, "channel");
        if (!channel) {
            return std::nullopt;
        }
        feed.title = or_untitled(child_text(channel, "title", 500));
        feed.description = child_text(channel, "description", 4000);
        if (!feed.description) {
            feed.description = child_text(channel, "summary", 4000);
        }
        feed.site_url = resolve_text(child_text(channel, "link", max_link_chars), base);
        feed.image_url = channel_image(channel, base);
        read_candidates(channel, "item", base, rss_item, episodes);
    } else if (kind == "RDF") {
        const pugi::xml_node channel = first_child(root, "channel");
        if (channel) {
            feed.title = or_untitled(child_text(channel, "title", 500));
            feed.description = child_text(channel, "description", 4000);
            feed.site_url = resolve_text(child_text(channel, "link", max_link_chars), base);
        } else {
            feed.title = "Untitled";
        }
        read_candidates(root, "item", base, rss_item, episodes);
    } else if (kind == "feed") {
        feed.title = or_untitled(child_text(root, "title", 500));
        feed.description = child_text(root, "subtitle", 4000);
        if (const pugi::xml_node site = link_with_rel(root, "alternate")) {
            feed.site_url = resolve_link(*attribute(site, "href"), base);
        }
        auto named = child_text(root, "logo", max_link_chars);
        if (!named) {
            named = child_text(root, "icon", max_link_chars);
        }
        feed.image_url = resolve_text(named, base);
        if (!feed.image_url) {
            feed.image_url = channel_image(root, base);
        }
        read_candidates(root, "entry", base, atom_entry, episodes);
    } else {
        return std::nullopt;
    }
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const ParsedEpisode& a, const ParsedEpisode& b) {
                         if (!a.published_at || !b.published_at) {
                             return a.published_at.has_value() && !b.published_at.has_value();
                         }
                         return *a.published_at > *b.published_at;
                     });
    std::unordered_set<std::string> seen;
    for (auto& episode : episodes) {
        if (feed.episodes.size() == max_feed_episodes) {
            break;
        }
        if (seen.insert(episode.guid).second) {
            feed.episodes.push_back(std::move(episode));
        }
    }
    return feed;
}

std::optional<SniffedAudio> sniff_episode_audio(std::string_view b) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && b.starts_with("ID3")) {
        return SniffedAudio{"mp3", "audio/mpeg"};
    }
    if (b.size() >= 2 && at(0) == 0xFF && at(1) >= 0xE0 && (at(1) & 0x06) != 0) {
        return SniffedAudio{"mp3", "audio/mpeg"};
    }
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        return SniffedAudio{"m4a", "audio/mp4"};
    }
    if (b.size() >= 4 && b.starts_with("OggS")) {
        return SniffedAudio{"ogg", "audio/ogg"};
    }
    if (b.size() >= 4 && b.starts_with("fLaC")) {
        return SniffedAudio{"flac", "audio/flac"};
    }
    if (b.size() >= 12 && b.starts_with("RIFF")) {
        if (b.substr(8, 4) == "WAVE") {
            return SniffedAudio{"wav", "audio/wav"};
        }
        return std::nullopt;
    }
    if (b.size() >= 2 && at(0) == 0xFF && (at(1) & 0xF6) == 0xF0) {
        return SniffedAudio{"aac", "audio/aac"};
    }
    return std::nullopt;
}

} // namespace tarnwick::remote::podcasts
