#include "core/chapters.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::core::chapter_nesting {
namespace {

constexpr std::uint64_t max_suspicions = 3;
constexpr std::uint64_t max_tables_of_contents = 64;

std::uint32_t syncsafe(const std::uint8_t* b) {
    return (std::uint32_t{b[0] & 0x7Fu} << 21) | (std::uint32_t{b[1] & 0x7Fu} << 14) |
           (std::uint32_t{b[2] & 0x7Fu} << 7) | std::uint32_t{b[3] & 0x7Fu};
}

std::uint32_t big_endian(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

bool is_signature(const std::uint8_t* b) {
    return b[0] == 'C' && ((b[1] == 'H' && b[2] == 'A' && b[3] == 'P') ||
                           (b[1] == 'T' && b[2] == 'O' && b[3] == 'C'));
}

bool compressed(const NestingState& state, std::uint8_t format_flags) {
    return (format_flags & (state.version == 4 ? 0x08 : 0x80)) != 0;
}

bool zlib_header_at(const std::uint8_t* bytes, std::size_t k) {
    return (bytes[k] & 0x0F) == 8 && (std::uint32_t{bytes[k]} * 256 + bytes[k + 1]) % 31 == 0;
}

bool raise_suspicion(NestingState& state) {
    ++state.suspicions;
    return state.suspicions > max_suspicions;
}

// Where the frames embedded in a chapter frame's data begin, if they can be found.
std::optional<std::size_t> embedded_frames_offset(const std::uint8_t* data, std::size_t length,
                                                  bool is_chap) {
    const auto* zero = std::find(data, data + length, std::uint8_t{0});
    if (zero == data + length) {
        return std::nullopt;
    }
    std::size_t offset = static_cast<std::size_t>(zero - data) + 1;
    // An offset at the very end is an empty list of embedded frames, as well-formed as any.
    if (is_chap) {
        if (length - offset < 16) {
            return std::nullopt;
        }
        return offset + 16;
    }
    if (length - offset < 2) {
        return std::nullopt;
    }
    const std::uint8_t entries = data[offset + 1];
    offset += 2;
    for (std::uint8_t i = 0; i < entries; ++i) {
        const auto* end = std::find(data + offset, data + length, std::uint8_t{0});
        if (end == data + length) {
            return std::nullopt;
        }
        offset = static_cast<std::size_t>(end - data) + 1;
    }
    return offset;
}

// Frame checks for frames whose layouts hide frame-like bytes the walk cannot vouch for.
bool frame_marks_unclean(const std::uint8_t* id, const std::uint8_t* data, std::size_t length) {
    const std::string_view name(reinterpret_cast<const char*>(id), 4);
    if (name == "ETCO" || name == "IPLS" || name == "OWNE" || name == "RVA2" || name == "TIPL" ||
        name == "TMCL") {
        return true;
    }
    if (name == "COMM" || name == "USLT") {
        if (length == 0 || data[0] != 1 || length < 4) {
            return false;
        }
        // Description: UTF-16 units from offset 4 up to a zero unit.
        std::size_t pos = 4;
        while (pos + 1 < length && !(data[pos] == 0 && data[pos + 1] == 0)) {
            pos += 2;
        }
        if (pos + 1 >= length) {
            return false;
        }
        const std::size_t text = pos + 2;
        const std::size_t text_length = length - text;
        for (std::size_t i = 0; i + 1 < text_length; i += 2) {
            if (data[text + i] == 0 && data[text + i + 1] == 0 && i + 2 < text_length) {
                return true;
            }
        }
        return false;
    }
    if (name[0] == 'W' && name != "WXXX") {
        if (length == 0) {
            return false;
        }
        return std::find(data, data + length - 1, std::uint8_t{0}) != data + length - 1;
    }
    return false;
}

bool valid_id_byte(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

} // namespace

// `bytes[0, length)` is the region being walked (the tag, or a chapter's embedded frames): a
// hidden header's would-be data cannot lie past it, as a parser reads no further either.
bool scan_signatures(NestingState& state, const std::uint8_t* bytes, std::size_t length,
                     std::size_t start, std::size_t end) {
    end = std::min(end, length);
    if (end < start) {
        return false;
    }
    std::size_t pos = start;
    while (pos < end) {
        const auto* found = std::find(bytes + pos, bytes + end, std::uint8_t{'C'});
        if (found == bytes + end) {
            return false;
        }
        const std::size_t i = static_cast<std::size_t>(found - bytes);
        pos = i + 1;
        if (length - i < 4 || !is_signature(bytes + i)) {
            continue;
        }
        if (i + 10 <= length) {
            for (std::size_t k = i + 4; k <= i + 9; ++k) {
                if (bytes[k] == 0xFF) {
                    return true;
                }
            }
            if (compressed(state, bytes[i + 9])) {
                const std::size_t rest = length - (i + 10);
                for (std::size_t k = 0; k < std::min<std::size_t>(rest, 16); ++k) {
                    if (bytes[i + 10 + k] == 0xFF) {
                        return true;
                    }
                }
                if (rest >= 2) {
                    for (std::size_t k = i + 10; k <= i + 16 && k + 1 < length; ++k) {
                        if (zlib_header_at(bytes, k)) {
                            return true;
                        }
                    }
                }
            }
        }
        if (raise_suspicion(state)) {
            return true;
        }
    }
    return false;
}

bool walk_frames(NestingState& state, const std::uint8_t* bytes, std::size_t length,
                 bool inside_chapter) {
    std::size_t p = 0;
    if (length >= 10) {
        while (true) {
            const std::uint8_t* header = bytes + p;
            if (!std::all_of(header, header + 4, valid_id_byte)) {
                break;
            }
            if (state.version == 4 && std::any_of(header + 4, header + 8,
                                                  [](std::uint8_t b) { return (b & 0x80) != 0; })) {
                break;
            }
            const std::uint64_t size =
                state.version == 4 ? syncsafe(header + 4) : big_endian(header + 4);
            const std::uint64_t frame_end = p + 10 + size;
            if (frame_end > length) {
                break;
            }
            const std::size_t end = static_cast<std::size_t>(frame_end);
            const std::uint8_t status_flags = header[8];
            const std::uint8_t format_flags = header[9];
            const bool is_chap = std::equal(header, header + 4, "CHAP");
            const bool is_ctoc = std::equal(header, header + 4, "CTOC");
            const std::uint8_t* data = header + 10;
            const std::size_t data_length = static_cast<std::size_t>(size);

            enum class Next { Frame, MarkUnclean, CountAndScan } next = Next::Frame;
            if (is_chap || is_ctoc) {
                if (compressed(state, format_flags)) {
                    return true;
                }
                if (!inside_chapter && is_ctoc &&
                    ++state.tables_of_contents > max_tables_of_contents) {
                    return true;
                }
                if (inside_chapter) {
                    next = Next::CountAndScan;
                } else {
                    const auto offset = state.clean && status_flags == 0 && format_flags == 0
                                            ? embedded_frames_offset(data, data_length, is_chap)
                                            : std::nullopt;
                    if (!offset) {
                        next = Next::MarkUnclean;
                    } else {
                        if (walk_frames(state, data + *offset, data_length - *offset, true)) {
                            return true;
                        }
                        if (!state.clean) {
                            const std::size_t from = std::max(end >= 9 ? end - 9 : 0, p + 10);
                            if (scan_signatures(state, bytes, length, from, end)) {
                                return true;
                            }
                        }
                    }
                }
            } else if (!state.clean || status_flags != 0 || format_flags != 0 ||
                       frame_marks_unclean(header, data, data_length)) {
                // Flags change how a parser reads a frame (grouping, encryption, a data length,
                // its own unsynchronisation) in ways this walk does not follow, so from here on
                // signatures are looked for instead of frames trusted.
                next = Next::MarkUnclean;
            }

            if (next == Next::MarkUnclean) {
                state.clean = false;
                if (scan_signatures(state, bytes, length, p + 1, end)) {
                    return true;
                }
            } else if (next == Next::CountAndScan) {
                // The bytes just past the frame are the next frame's, scanned (and counted)
                // with it, never twice.
                state.clean = false;
                if (raise_suspicion(state) || scan_signatures(state, bytes, length, p + 1, end)) {
                    return true;
                }
            }
            p = end;
            if (length - p < 10) {
                break;
            }
        }
    }
    if (inside_chapter && p < length) {
        state.clean = false;
    }
    return scan_signatures(state, bytes, length, p, length);
}

bool tag_nests(const std::uint8_t* image, std::size_t length) {
    if (length < 10 || image[0] != 'I' || image[1] != 'D' || image[2] != '3' ||
        (image[3] != 3 && image[3] != 4)) {
        return false;
    }
    NestingState state;
    state.version = image[3];
    const std::uint8_t flags = image[5];
    const bool extended = (flags & 0x40) != 0;
    const bool unsynchronised = (flags & 0x80) != 0;
    std::size_t body_end = length;
    if (!extended) {
        body_end = static_cast<std::size_t>(
            std::min<std::uint64_t>(length, 10 + std::uint64_t{syncsafe(image + 6)}));
    }
    std::vector<std::uint8_t> resynchronised;
    const std::uint8_t* body = image + 10;
    std::size_t body_length = body_end - 10;
    if (unsynchronised && state.version == 3) {
        resynchronised.reserve(body_length);
        for (std::size_t i = 0; i < body_length; ++i) {
            if (body[i] == 0x00 && i > 0 && body[i - 1] == 0xFF) {
                continue;
            }
            resynchronised.push_back(body[i]);
        }
        body = resynchronised.data();
        body_length = resynchronised.size();
    }
    state.clean = !extended && !(unsynchronised && state.version == 4);
    std::size_t extended_size = 0;
    if (extended && body_length >= 4) {
        const std::uint64_t size = state.version == 4 ? std::uint64_t{syncsafe(body)}
                                                      : std::uint64_t{big_endian(body)} + 4;
        extended_size = size > body_length ? 0 : static_cast<std::size_t>(size);
    }
    if (scan_signatures(state, body, body_length, 0, extended_size)) {
        return true;
    }
    return walk_frames(state, body + extended_size, body_length - extended_size, false);
}

} // namespace tarnwick::core::chapter_nesting
