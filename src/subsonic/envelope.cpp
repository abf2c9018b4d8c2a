#include "subsonic/envelope.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "tarnwick/build_info.hpp"

namespace tarnwick::subsonic {

namespace {

SubsonicNode envelope(std::string_view status) {
    return SubsonicNode("subsonic-response")
        .with_bool("openSubsonic", true)
        .with_text("serverVersion", build_info::version)
        .with_text("status", std::string(status))
        .with_text("type", "tarnwick")
        .with_text("version", std::string(protocol_version))
        .with_text("xmlns", std::string(xml_namespace));
}

constexpr std::array<std::string_view, 22> mutating_methods = {
    "star",
    "unstar",
    "scrobble",
    "setRating",
    "createUser",
    "updateUser",
    "deleteUser",
    "deleteShare",
    "savePlayQueue",
    "updatePlaylist",
    "deletePlaylist",
    "createBookmark",
    "deleteBookmark",
    "changePassword",
    "refreshPodcasts",
    "createPodcastChannel",
    "deletePodcastChannel",
    "downloadPodcastEpisode",
    "deletePodcastEpisode",
    "createInternetRadioStation",
    "updateInternetRadioStation",
    "deleteInternetRadioStation",
};

void strip_in_place(SubsonicNode& node) {
    if (const WrittenElements* written = node.written_elements()) {
        // Written for a legacy client already, or not at all.
        if (!written->legacy()) {
            throw std::logic_error("an element written for a current client in a legacy answer");
        }
        return;
    }
    const auto removed = legacy_removed_names(node.name());
    for (const auto key : removed.attributes) {
        node.remove_attribute(key);
    }
    auto& children = node.children();
    if (!removed.children.empty()) {
        std::erase_if(children, [&](const SubsonicNode& child) {
            return std::find(removed.children.begin(), removed.children.end(), child.name()) !=
                   removed.children.end();
        });
    }
    for (auto& child : children) {
        strip_in_place(child);
    }
}

} // namespace

SubsonicNode SubsonicResponse::ok() {
    return envelope("ok");
}

SubsonicNode SubsonicResponse::failed(std::int64_t code, std::string_view message) {
    return envelope("failed").push_child(
        SubsonicNode("error").with_int("code", code).with_text("message", std::string(message)));
}

SubsonicNode SubsonicResponse::failed(const SubsonicError& error) {
    return failed(error.code(), error.message());
}

bool is_mutating_method(std::string_view method) noexcept {
    return std::find(mutating_methods.begin(), mutating_methods.end(), method) !=
           mutating_methods.end();
}

OutputFlags output_flags(const SubsonicParams& params,
                         const std::vector<std::string>& legacy_names) {
    OutputFlags flags;
    flags.json = param_first(params, "f") == std::optional<std::string_view>("json");
    if (const auto client = param_first(params, "c")) {
        flags.legacy =
            std::find(legacy_names.begin(), legacy_names.end(), *client) != legacy_names.end();
    }
    return flags;
}

SubsonicNode strip_for_legacy_client(SubsonicNode node) {
    strip_in_place(node);
    return node;
}

namespace {

// About the written size of a tree, a little over, so that a large answer is written into one
// buffer instead of being copied at every doubling.
std::size_t size_estimate(const SubsonicNode& node) {
    if (const WrittenElements* written = node.written_elements()) {
        return written->length_of(node.written_index());
    }
    std::size_t size = 2 * node.name().size() + 8 + (node.text() ? node.text()->size() : 0);
    for (const auto& attribute : node.attributes()) {
        size += attribute.key().size() + 6 + node.attribute_text(attribute).size();
        if (attribute.type != SubsonicValue::Type::Text) {
            size += 20;
        }
    }
    for (const auto& child : node.children()) {
        size += size_estimate(child);
    }
    return size;
}

} // namespace

std::string response_text(const SubsonicNode& envelope, bool json, bool legacy) {
    std::string out;
    const std::size_t estimate = size_estimate(envelope);
    out.reserve(estimate + estimate / 4 + 64);
    if (json) {
        out += "{\"subsonic-response\":";
        write_json(envelope, "", legacy, out);
        out += '}';
    } else {
        write_xml(envelope, out);
    }
    return out;
}

http::Response write_response(SubsonicNode envelope, bool json, bool legacy) {
    if (legacy) {
        strip_in_place(envelope);
    }
    http::Response response(200);
    response.headers.set("content-type", json     ? "application/json; charset=utf-8"
                                         : legacy ? "text/xml; charset=utf-8"
                                                  : "application/xml; charset=utf-8");
    response.body = response_text(envelope, json, legacy);
    return response;
}

SubsonicNode extension_element(std::string name, const std::vector<std::int64_t>& versions) {
    return SubsonicNode("openSubsonicExtension")
        .with_text("name", std::move(name))
        .with_value("versions", SubsonicValue::integer_list(versions));
}

SubsonicNode open_subsonic_extensions() {
    return SubsonicNode("openSubsonicExtensions")
        .push_child(extension_element("formPost", {1}))
        .push_child(extension_element("apiKeyAuthentication", {1}))
        .push_child(extension_element("transcodeOffset", {1}))
        .push_child(extension_element("songLyrics", {1}))
        .push_child(extension_element("getPodcastEpisode", {1}));
}

} // namespace tarnwick::subsonic
