#include "storage/text_columns.hpp"

#include "storage/catalog/tags_split.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick::storage {

std::optional<KeyedText> normalize_folder_name(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    const std::size_t count = util::char_count(trimmed);
    if (count == 0 || count > 120 || util::has_control_char(trimmed)) {
        return std::nullopt;
    }
    return KeyedText{std::string(trimmed), util::lower_key(trimmed)};
}

std::optional<KeyedText> normalize_artist_image_query(std::string_view query) {
    const std::string_view trimmed = util::trim(query);
    if (trimmed.empty() || util::char_count(trimmed) > 200) {
        return std::nullopt;
    }
    return KeyedText{std::string(trimmed), util::lower_key(trimmed)};
}

std::optional<std::string>
normalize_smart_playlist_comment(const std::optional<std::string>& comment) {
    if (!comment) {
        return std::nullopt;
    }
    const std::string_view trimmed = util::trim(*comment);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (util::char_count(trimmed) > 2000) {
        throw util::ServiceError::invalid();
    }
    return std::string(trimmed);
}

std::optional<std::string> trimmed_or_none(std::optional<std::string> value) {
    if (!value) {
        return std::nullopt;
    }
    const std::string_view trimmed = util::trim(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::vector<std::string> trimmed_values(std::vector<std::string> values) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string_view trimmed = util::trim(values[i]);
        if (trimmed.empty()) {
            continue;
        }
        if (trimmed.size() != values[i].size()) {
            values[i] = std::string(trimmed);
        }
        if (kept != i) {
            values[kept] = std::move(values[i]);
        }
        ++kept;
    }
    values.resize(kept);
    return values;
}

std::vector<std::string> joined_values(std::optional<std::string_view> value) {
    if (!value) {
        return {};
    }
    return catalog::split_joined(value);
}

std::optional<std::string>
json_array_or_none(const std::optional<std::vector<std::string>>& values) {
    if (!values) {
        return std::nullopt;
    }
    try {
        std::string out;
        out.reserve(128);
        out += '[';
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            tarnwick::json::write_string(out, (*values)[i]);
        }
        out += ']';
        return out;
    } catch (const tarnwick::json::BufferFull&) {
        throw util::ServiceError::invalid();
    }
}

} // namespace tarnwick::storage
