#include "library/extract/id3_chapter_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace tarnwick::library::extract::chapter_guard {
namespace {

constexpr unsigned max_suspicious = 3;
constexpr unsigned max_top_level_tocs = 64;
constexpr std::size_t header_size = 10;
constexpr std::size_t hidden_header_tail = 16; // bytes after a hidden header looked at for 0xFF
constexpr std::size_t zlib_positions = 8;

// Frames that legitimately hold zero bytes or binary lists where a hidden frame could sit.
constexpr std::array<std::string_view, 6> opaque_frames{"ETCO", "IPLS", "OWNE",
                                                        "RVA2", "TIPL", "TMCL"};

std::uint32_t syncsafe(const std::uint8_t* b) {
    return (std::uint32_t{b[0] & 0x7Fu} << 21) | (std::uint32_t{b[1] & 0x7Fu} << 14) |
           (std::uint32_t{b[2] & 0x7Fu} << 7) | std::uint32_t{b[3] & 0x7Fu};
}

std::uint32_t big_endian32(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

bool is_chapter_id(const std::uint8_t* b) {
    return std::memcmp(b, "CHAP", 4) == 0 || std::memcmp(b, "CTOC", 4) == 0;
}

// One tag's walk: its bytes (resynchronised where needed) and the counters the whole walk
// shares.
class Checker {
public:
    Checker(std::vector<std::uint8_t> bytes, int version, bool follow)
        : bytes_(std::move(bytes)), version_(version), follow_(follow) {}

    bool refused() { return walk_frames(header_size, bytes_.size(), false); }

private:
    std::uint8_t compression_bit() const { return version_ == 4 ? 0x08 : 0x80; }

    // True (refuse) when a hidden chapter frame starting in [from, to) looks damaged or
    // compressed, or when the tag's suspicious count goes past its limit.
    bool find_hidden_chapter_frames(std::size_t from, std::size_t to) {
        const std::size_t size = bytes_.size();
        for (std::size_t at = from; at < to && at + 4 <= size; ++at) {
            const std::uint8_t* p = bytes_.data() + at;
            if (!is_chapter_id(p)) {
                continue;
            }
            if (at + header_size <= size) {
                if (std::any_of(p + 4, p + header_size, [](std::uint8_t b) { return b == 0xFF; })) {
                    return true;
                }
                if (p[9] & compression_bit()) {
                    const std::size_t tail_end =
                        std::min(size, at + header_size + hidden_header_tail);
                    const std::uint8_t* tail = bytes_.data() + tail_end;
                    if (std::find(p + header_size, tail, std::uint8_t{0xFF}) != tail) {
                        return true;
                    }
                    for (std::size_t k = 0; k < zlib_positions; ++k) {
                        const std::size_t z = at + header_size + k;
                        if (z + 1 >= size) {
                            break;
                        }
                        const std::uint8_t cmf = bytes_[z];
                        if ((cmf & 0x0F) == 8 &&
                            ((std::uint32_t{cmf} << 8) | bytes_[z + 1]) % 31 == 0) {
                            return true;
                        }
                    }
                }
            }
            if (++suspicious_ > max_suspicious) {
                return true;
            }
        }
        return false;
    }

    // Both searches of one frame: inside it (from `inside_from`) and one or two bytes past it,
    // where a misaligned frame could begin.
    bool search_frame(std::size_t inside_from, std::size_t end) {
        return find_hidden_chapter_frames(inside_from, end) ||
               find_hidden_chapter_frames(end + 1, end + 3);
    }

    // Where the frames embedded in a chapter frame's data [data, end) begin, if anywhere.
    std::optional<std::size_t> embedded_start(bool chap, std::size_t data, std::size_t end) const {
        const auto terminator = [&](std::size_t from) -> std::optional<std::size_t> {
            const auto* found =
                std::find(bytes_.data() + from, bytes_.data() + end, std::uint8_t{0});
            if (found == bytes_.data() + end) {
                return std::nullopt;
            }
            return static_cast<std::size_t>(found - bytes_.data()) + 1;
        };
        auto at = terminator(data);
        if (!at) {
            return std::nullopt;
        }
        std::size_t pos = *at;
        if (chap) {
            pos += 16; // start and end times, start and end offsets
        } else {
            if (end - pos < 2) {
                return std::nullopt;
            }
            const std::uint8_t entries = bytes_[pos + 1];
            pos += 2;
            for (unsigned i = 0; i < entries; ++i) {
                if (pos >= end) {
                    return std::nullopt;
                }
                at = terminator(pos);
                if (!at) {
                    return std::nullopt;
                }
                pos = *at;
            }
        }
        if (pos >= end) {
            return std::nullopt;
        }
        return pos;
    }

    // A COMM or USLT frame in UTF-16 whose text ends early, or a URL frame with a zero byte
    // before its last byte: room for hidden bytes inside an ordinary-looking frame.
    bool has_early_terminator(std::string_view id, std::size_t data, std::size_t end) const {
        if ((id == "COMM" || id == "USLT") && end > data && bytes_[data] == 1) {
            // encoding, language, description and text: any aligned two-zero terminator before
            // the frame's last two bytes ends a text early.
            for (std::size_t at = data + 4; at + 2 < end; ++at) {
                if (bytes_[at] == 0 && bytes_[at + 1] == 0 && (at - data - 4) % 2 == 0) {
                    const std::size_t text = at + 2;
                    for (std::size_t t = text; t + 2 < end; t += 2) {
                        if (bytes_[t] == 0 && bytes_[t + 1] == 0) {
                            return true;
                        }
                    }
                    return false;
                }
            }
            return false;
        }
        if (id.front() == 'W' && id != "WXXX" && end > data) {
            return std::find(bytes_.data() + data, bytes_.data() + end - 1, std::uint8_t{0}) !=
                   bytes_.data() + end - 1;
        }
        return false;
    }

    // Walks the frames in [begin, end); true when the tag must be refused.
    bool walk_frames(std::size_t begin, std::size_t end, bool embedded) {
        std::size_t pos = begin;
        while (end - pos >= header_size) {
            const std::uint8_t* h = bytes_.data() + pos;
            if (!std::all_of(h, h + 4, [](std::uint8_t c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                })) {
                break;
            }
            std::uint32_t size = 0;
            if (version_ == 4) {
                if (std::any_of(h + 4, h + 8, [](std::uint8_t b) { return (b & 0x80) != 0; })) {
                    break;
                }
                size = syncsafe(h + 4);
            } else {
                size = big_endian32(h + 4);
            }
            if (size > end - pos - header_size) {
                break;
            }
            const std::string_view id(reinterpret_cast<const char*>(h), 4);
            const std::size_t data = pos + header_size;
            const std::size_t frame_end = data + size;
            const bool flagged = h[8] != 0 || h[9] != 0;
            const bool chapter = is_chapter_id(h);
            if (chapter && (h[9] & compression_bit())) {
                return true;
            }
            if (!embedded && id == "CTOC" && ++top_level_tocs_ > max_top_level_tocs) {
                return true;
            }
            if (chapter && embedded) {
                follow_ = false;
                if (++suspicious_ > max_suspicious || search_frame(pos + 1, frame_end)) {
                    return true;
                }
            } else if (chapter) {
                const auto inner = follow_ && !flagged
                                       ? embedded_start(id == "CHAP", data, frame_end)
                                       : std::nullopt;
                if (inner) {
                    if (walk_frames(*inner, frame_end, true)) {
                        return true;
                    }
                    if (!follow_) {
                        const std::size_t last = frame_end >= 9 ? frame_end - 9 : 0;
                        if (search_frame(std::max(last, data), frame_end)) {
                            return true;
                        }
                    }
                } else {
                    follow_ = false;
                    if (search_frame(pos + 1, frame_end)) {
                        return true;
                    }
                }
            } else if (follow_ && !flagged) {
                const bool opaque = std::find(opaque_frames.begin(), opaque_frames.end(), id) !=
                                    opaque_frames.end();
                if (opaque || has_early_terminator(id, data, frame_end)) {
                    follow_ = false;
                    if (search_frame(pos + 1, frame_end)) {
                        return true;
                    }
                }
            } else if (search_frame(pos + 1, frame_end)) {
                return true;
            }
            pos = frame_end;
        }
        if (pos < end) {
            if (embedded) {
                follow_ = false;
            }
            return find_hidden_chapter_frames(pos, end);
        }
        return false;
    }

    std::vector<std::uint8_t> bytes_;
    int version_;
    bool follow_;
    unsigned suspicious_ = 0;
    unsigned top_level_tocs_ = 0;
};

} // namespace

std::string_view verdict_text(GuardVerdict verdict) noexcept {
    switch (verdict) {
    case GuardVerdict::Pass:
        return "";
    case GuardVerdict::NestedChapters:
        return "the ID3v2 tag nests chapter frames, refusing to read it";
    case GuardVerdict::RunsPast:
        return "the file's metadata runs past what the guard will read, refusing it";
    case GuardVerdict::Unreadable:
        return "the file could not be read through its tags, refusing it";
    }
    return "";
}

GuardVerdict check_id3v2_tag(std::span<const std::uint8_t> tag) {
    if (tag.size() < header_size || std::memcmp(tag.data(), "ID3", 3) != 0 ||
        (tag[3] != 3 && tag[3] != 4)) {
        return GuardVerdict::Pass;
    }
    const int version = tag[3];
    const std::uint8_t flags = tag[5];
    const bool extended = (flags & 0x40) != 0;
    const bool unsynchronised = (flags & 0x80) != 0;
    std::size_t length = tag.size();
    if (!extended) {
        length = std::min<std::size_t>(length, header_size + syncsafe(tag.data() + 6));
    }
    std::vector<std::uint8_t> bytes(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(length));
    if (unsynchronised && version == 3) {
        // Undo the unsynchronisation scheme: every 0x00 right after a 0xFF was inserted.
        std::size_t out = header_size;
        for (std::size_t in = header_size; in < bytes.size(); ++in) {
            if (!(bytes[in] == 0x00 && in > header_size && bytes[in - 1] == 0xFF)) {
                bytes[out++] = bytes[in];
            }
        }
        bytes.resize(out);
    }
    const bool follow = unsynchronised ? (version == 3 && !extended) : !extended;
    Checker checker(std::move(bytes), version, follow);
    return checker.refused() ? GuardVerdict::NestedChapters : GuardVerdict::Pass;
}

} // namespace tarnwick::chapter_guard
