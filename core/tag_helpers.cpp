#include "core/tag_helpers.hpp"

#include "core/ascii.hpp"

#include "core/names.hpp"

#include <algorithm>
#include <charconv>

namespace tarnwick::core::extract {
namespace {

// An optional "+" then digits only, within the type's range.
template <typename Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Unsigned value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parse_signed_digits(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

const TagItem* first_item(const Tag& tag, std::string_view key) {
    for (const auto& item : tag.items) {
        if (item.key == key) {
            return &item;
        }
    }
    return nullptr;
}

const std::string* text_of(const TagItem* item) {
    return item ? std::get_if<std::string>(&item->value) : nullptr;
}

std::optional<std::string> trimmed_text(const TagItem* item) {
    const std::string* text = text_of(item);
    return text ? unicode::trimmed_non_empty(*text) : std::nullopt;
}

std::optional<std::uint32_t> unsigned_number(std::string_view text) {
    return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::int64_t> signed_number(std::string_view text) {
    return parse_signed_digits(text);
}

std::optional<std::uint8_t> rating_from_text(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    const auto value = parse_unsigned<std::uint16_t>(trimmed);
    if (!value || *value == 0) {
        return std::nullopt;
    }
    if (*value <= 5) {
        return static_cast<std::uint8_t>(*value * 51);
    }
    const unsigned percent = std::min<unsigned>(*value, 100);
    return static_cast<std::uint8_t>((percent * 255 + 50) / 100);
}

std::optional<std::uint8_t> tag_rating(const Tag& tag) {
    const TagItem* item = first_item(tag, item_key::popularimeter);
    if (tag.kind == TagKind::Id3v2 && item) {
        if (const auto* bytes = std::get_if<Bytes>(&item->value)) {
            const auto zero = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
            if (zero == bytes->end() || zero + 1 == bytes->end() || *(zero + 1) == 0) {
                return std::nullopt;
            }
            return *(zero + 1);
        }
    }
    const std::string* text = text_of(item);
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = unicode::trim(*text);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = trimmed.find('|', start);
        parts.push_back(trimmed.substr(start, bar - start));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    if (parts.size() == 3 && parse_unsigned<std::uint64_t>(unicode::trim(parts[2]))) {
        const auto stars = parse_unsigned<std::uint16_t>(unicode::trim(parts[1]));
        if (stars && *stars >= 1 && *stars <= 5) {
            return static_cast<std::uint8_t>(*stars * 51);
        }
    }
    return rating_from_text(trimmed);
}

std::optional<std::string> container_name(const FileType& type) {
    switch (type.kind) {
    case FileKind::Aac:
    case FileKind::Mp4:
        return "AAC";
    case FileKind::Aiff:
        return "AIFF";
    case FileKind::Ape:
        return "APE";
    case FileKind::Flac:
        return "FLAC";
    case FileKind::Mpeg:
        return "MP3";
    case FileKind::Musepack:
        return std::nullopt;
    case FileKind::Opus:
        return "Opus";
    case FileKind::Vorbis:
        return "Vorbis";
    case FileKind::Speex:
        return "Speex";
    case FileKind::Wav:
        return "WAV";
    case FileKind::WavPack:
        return "WavPack";
    case FileKind::Custom:
        return type.custom_name;
    }
    return std::nullopt;
}

std::optional<std::string> initial_key_text(const Tag& tag) {
    return trimmed_text(first_item(tag, item_key::musical_key));
}

std::optional<std::string> album_artist_text(const Tag& tag) {
    return trimmed_text(first_item(tag, item_key::album_artist));
}

bool compilation_flag(const Tag& tag) {
    const std::string* text = text_of(first_item(tag, item_key::compilation));
    if (!text) {
        return false;
    }
    const std::string_view trimmed = unicode::trim(*text);
    if (trimmed.size() == 4) {
        if (ascii::iequals(trimmed, "true")) {
            return true;
        }
    }
    const auto value = parse_signed_digits(trimmed);
    return value && *value != 0;
}

} // namespace tarnwick::core::extract
