#include "core/dsd.hpp"

#include "core/ascii.hpp"
#include "core/chapters.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "core/tag_guard.hpp"

#include <algorithm>
#include <charconv>
#include <taglib/id3v2tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

namespace tarnwick::core::dsd {
namespace {

constexpr std::string_view dsd_log_target = "tarnwick_core::audio_format::dsd::metadata";

// The tag reader holds a whole tag image in memory; a DSD file's tag is read only for its texts,
// so anything past this many bytes (a huge embedded picture) is left out.
constexpr std::uint64_t max_id3v2_image = 16 * 1024 * 1024;

// The bytes the file holds from its current position on: no length read from the file may
// allocate more than this.
std::uint64_t bytes_left(const core::InputFile& file) {
    const std::uint64_t size = file.size();
    return size > file.position() ? size - file.position() : 0;
}

// TagLib parses ID3v2 tags only through a File; this one serves an in-memory tag image.
class MemoryFile : public TagLib::File {
public:
    explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

std::uint64_t read_be(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int32_t> parse_year(std::string_view text) {
    while (!text.empty() && text.front() == '0') {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::uint32_t> parse_position(std::string_view text) {
    text = text.substr(0, text.find_first_of(std::string_view("\0/", 2)));
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The first frame with this identifier, when it holds text; its values joined by NUL, the way
// they stand in the frame.
std::optional<std::string> frame_text(const TagLib::ID3v2::Tag& tag, const char* id) {
    const auto& frames = tag.frameListMap()[id];
    if (frames.isEmpty()) {
        return std::nullopt;
    }
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
    if (!text) {
        return std::nullopt;
    }
    std::string joined;
    bool first = true;
    for (const auto& value : text->fieldList()) {
        if (!first) {
            joined.push_back('\0');
        }
        first = false;
        joined += value.to8Bit(true);
    }
    return joined;
}

std::optional<std::string> trimmed_frame_text(const TagLib::ID3v2::Tag& tag, const char* id) {
    const auto text = frame_text(tag, id);
    return text ? unicode::trimmed_non_empty(*text) : std::nullopt;
}

std::vector<std::string> distinct_of(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const auto& piece : pieces) {
        if (!joined.empty() || &piece != &pieces.front()) {
            joined += "; ";
        }
        joined += piece;
    }
    return scanner::split_distinct_values(joined);
}

std::optional<std::uint8_t> popm_rating(const TagLib::ID3v2::Tag& tag) {
    const auto& frames = tag.frameListMap()["POPM"];
    const TagLib::ID3v2::PopularimeterFrame* fallback = nullptr;
    for (const auto* frame : frames) {
        const auto* popm = dynamic_cast<const TagLib::ID3v2::PopularimeterFrame*>(frame);
        if (!popm || popm->rating() <= 0) {
            continue;
        }
        if (popm->email().isEmpty()) {
            return static_cast<std::uint8_t>(popm->rating());
        }
        if (!fallback) {
            fallback = popm;
        }
    }
    if (fallback) {
        return static_cast<std::uint8_t>(fallback->rating());
    }
    return std::nullopt;
}

// Text of a DIAR/DITI chunk whose data starts at the file's position.
std::optional<std::string> read_text_chunk(core::InputFile& file, std::uint64_t data_size) {
    if (data_size < 4) {
        return std::nullopt;
    }
    try {
        std::uint8_t count_bytes[4];
        file.read_exact(count_bytes, 4);
        const std::uint64_t count = std::min(read_be(count_bytes, 4), data_size - 4);
        // A count past the file's end is a read that fails: no text, and nothing allocated.
        if (count == 0 || count > bytes_left(file)) {
            return std::nullopt;
        }
        std::string text(static_cast<std::size_t>(count), '\0');
        file.read_exact(text.data(), text.size());
        if (!unicode::is_valid_utf8(text)) {
            return std::nullopt;
        }
        const std::string_view trimmed = unicode::trim(text);
        if (trimmed.empty()) {
            return std::nullopt;
        }
        return std::string(trimmed);
    } catch (const core::IoError&) {
        return std::nullopt;
    }
}

// The first usable comment of a COMT chunk whose data starts at the file's position.
std::optional<std::string> read_comments(core::InputFile& file, std::uint64_t data_size) {
    if (data_size <= 1) {
        return std::nullopt;
    }
    try {
        const std::uint64_t data_end = file.position() + data_size;
        std::uint8_t count_bytes[2];
        file.read_exact(count_bytes, 2);
        const auto comments = static_cast<unsigned>(read_be(count_bytes, 2));
        for (unsigned i = 0; i < comments; ++i) {
            std::uint8_t header[14]; // time stamp, type, reference, text length
            file.read_exact(header, sizeof header);
            const std::uint64_t length = read_be(header + 10, 4);
            const std::uint64_t remaining =
                data_end > file.position() ? data_end - file.position() : 0;
            const std::uint64_t wanted = std::min(length, remaining);
            if (wanted > bytes_left(file)) {
                return std::nullopt; // the read would fail at the file's end: no result
            }
            std::string text(static_cast<std::size_t>(wanted), '\0');
            file.read_exact(text.data(), text.size());
            if (length % 2 == 1) {
                file.seek(file.position() + 1);
            }
            if (text.empty() || !unicode::is_valid_utf8(text)) {
                continue;
            }
            const std::string_view trimmed = unicode::trim(text);
            if (!trimmed.empty()) {
                return std::string(trimmed);
            }
        }
    } catch (const core::IoError&) {
    }
    return std::nullopt;
}

// Where the chunk after one at `start` with `data_size` bytes of data begins. A size that would
// not move the walk forward (it wraps around) is refused so a crafted file cannot loop a worker.
std::uint64_t next_chunk_offset(std::uint64_t start, std::uint64_t data_size) {
    const std::uint64_t data_start = start + 12;
    std::uint64_t next = data_start + data_size;
    if (next < data_start || next + (next & 1) < next) {
        throw core::IoError("DFF chunk size runs past any possible file end");
    }
    next += next & 1;
    if (next <= start) {
        throw core::IoError("DFF chunk walk does not move forward");
    }
    return next;
}

struct ChunkHeader {
    std::string id;
    std::uint64_t size;
};

std::optional<ChunkHeader> read_chunk_header(core::InputFile& file) {
    std::uint8_t header[12];
    if (file.read_up_to(header, 4) < 4 || file.read_up_to(header + 4, 8) < 8) {
        return std::nullopt;
    }
    return ChunkHeader{std::string(reinterpret_cast<const char*>(header), 4),
                       read_be(header + 4, 8)};
}

} // namespace

void DsdTags::overlay(const DsdTags& newer) {
    const auto take = [](auto& field, const auto& value) {
        if (value) {
            field = value;
        }
    };
    take(title, newer.title);
    take(artist, newer.artist);
    take(album, newer.album);
    take(year, newer.year);
    take(track, newer.track);
    take(disc, newer.disc);
    take(genre, newer.genre);
    take(album_artist, newer.album_artist);
    take(composer, newer.composer);
    take(rating, newer.rating);
}

bool DsdTags::empty() const {
    return !title && !artist && !album && !year && !track && !disc && !genre && !album_artist &&
           !composer && !rating;
}

std::optional<std::string> joined_artists(const TagLib::ID3v2::Tag& tag) {
    std::vector<std::string> from_txxx;
    for (const auto* frame : tag.frameListMap()["TXXX"]) {
        const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (!user || !ascii::iequals(user->description().to8Bit(true), "artists")) {
            continue;
        }
        const auto fields = user->fieldList();
        bool description = true; // TagLib lists the description first
        for (const auto& value : fields) {
            if (description) {
                description = false;
                continue;
            }
            from_txxx.push_back(value.to8Bit(true));
        }
    }
    std::vector<std::string> from_tpe1;
    if (const auto text = frame_text(tag, "TPE1")) {
        std::size_t start = 0;
        while (true) {
            const std::size_t nul = text->find('\0', start);
            from_tpe1.push_back(text->substr(start, nul - start));
            if (nul == std::string::npos) {
                break;
            }
            start = nul + 1;
        }
    }
    const auto a = distinct_of(from_txxx);
    const auto b = distinct_of(from_tpe1);
    const auto& taken = a.size() > b.size() ? a : b;
    if (taken.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (const auto& value : taken) {
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += value;
    }
    return joined;
}

DsdTags parse_id3v2_image(const std::string& image) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    if (chapter_nesting::tag_nests(bytes, image.size())) {
        throw tags::TagRefused(std::string(tags::chapter_refusal));
    }
    TagLib::ByteVector data(image.data(), static_cast<unsigned int>(image.size()));
    TagLib::ByteVectorStream stream(data);
    MemoryFile file(&stream);
    const TagLib::ID3v2::Tag tag(&file, 0);
    if (!tag.header() || tag.header()->majorVersion() < 2) {
        throw std::runtime_error("the ID3v2 tag does not parse");
    }
    DsdTags tags;
    tags.title = frame_text(tag, "TIT2");
    tags.artist = joined_artists(tag);
    tags.album = frame_text(tag, "TALB");
    // TagLib renames a version 2.3 (or 2.2) year frame to TDRC while reading; only that
    // frame is the tag's year frame here, a native 2.4 TDRC is not read.
    const char* year_frame = tag.header()->majorVersion() <= 3 ? "TDRC" : "TYER";
    if (const auto year = frame_text(tag, year_frame)) {
        tags.year = parse_year(*year);
    }
    if (const auto track = frame_text(tag, "TRCK")) {
        tags.track = parse_position(*track);
    }
    if (const auto disc = frame_text(tag, "TPOS")) {
        tags.disc = parse_position(*disc);
    }
    tags.genre = frame_text(tag, "TCON");
    tags.album_artist = trimmed_frame_text(tag, "TPE2");
    tags.composer = trimmed_frame_text(tag, "TCOM");
    tags.rating = popm_rating(tag);
    return tags;
}

DsdTags read_embedded_id3v2(core::InputFile& file) {
    try {
        return parse_id3v2_image(tags::read_id3v2_image(file, max_id3v2_image));
    } catch (const std::exception& error) {
        core::log::emit(core::log::Level::Debug, dsd_log_target, "DSD ID3v2 parse failed",
                        {{"err", error.what()}});
        return {};
    }
}

DsdTags read_dsf_tag(core::InputFile& file) {
    file.seek(20);
    std::uint8_t pointer[8];
    file.read_exact(pointer, 8);
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) {
        offset = (offset << 8) | pointer[i];
    }
    if (offset == 0) {
        return {};
    }
    file.seek(offset);
    return read_embedded_id3v2(file);
}

DsdTags read_dff_tag(core::InputFile& file) {
    file.seek(0);
    char magic[4];
    if (file.read_up_to(magic, 4) < 4 || std::string_view(magic, 4) != "FRM8") {
        return {};
    }
    file.seek(12);
    if (file.read_up_to(magic, 4) < 4 || std::string_view(magic, 4) != "DSD ") {
        return {};
    }
    DsdTags tags;
    std::uint64_t position = 16;
    while (true) {
        file.seek(position);
        const auto chunk = read_chunk_header(file);
        if (!chunk) {
            return tags;
        }
        const std::uint64_t data_start = position + 12;
        const std::uint64_t next = next_chunk_offset(position, chunk->size);
        if (chunk->id == "COMT") {
            if (!tags.title) {
                tags.title = read_comments(file, chunk->size);
            }
        } else if (chunk->id == "DIIN") {
            const std::uint64_t data_end = data_start + chunk->size;
            std::uint64_t sub = data_start;
            while (sub < data_end) {
                file.seek(sub);
                const auto inner = read_chunk_header(file);
                if (!inner) {
                    break;
                }
                const std::uint64_t inner_next = next_chunk_offset(sub, inner->size);
                if (inner->id == "DIAR") {
                    tags.artist = read_text_chunk(file, inner->size);
                } else if (inner->id == "DITI") {
                    tags.title = read_text_chunk(file, inner->size);
                }
                sub = inner_next;
            }
        } else if (chunk->id == "ID3 ") {
            file.seek(data_start);
            tags.overlay(read_embedded_id3v2(file));
        }
        position = next;
    }
}

} // namespace tarnwick::core::dsd
