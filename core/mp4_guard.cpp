#include "core/mp4_guard.hpp"

#include "core/ascii.hpp"
#include "core/input_file.hpp"
#include "core/tag_guard.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::core::tags {
namespace {

// The extensions the tag parser opens as MP4.
constexpr std::array<std::string_view, 7> mp4_extensions{"m4a", "m4r", "m4b", "m4p",
                                                         "mp4", "3g2", "m4v"};

// The boxes the parser descends into; every other box is skipped whole.
constexpr std::array<std::string_view, 11> containers{
    "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};

// Children of a "meta" box that show it has no version and flags before them.
constexpr std::array<std::string_view, 5> bare_meta_children{"hdlr", "ilst", "mhdr", "ctry",
                                                             "lang"};

std::uint32_t read_u32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string refusal(std::string_view why) {
    return "refusing to read the MP4 tags: " + std::string(why);
}

// The file as the walk reads it: box headers of a few bytes each, mostly close together, served
// from one 64 KiB block read at a time (a read of the file per header was most of the walk's
// time), and the file's size taken once.
class BoxBytes {
public:
    explicit BoxBytes(core::InputFile& file) : file_(file), size_(file.size()) {}

    std::uint64_t size() const noexcept { return size_; }

    // Up to `length` bytes (at most a block) from `offset`; fewer only at the end of the file.
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
        if (offset < block_offset_ || offset + length > block_offset_ + block_length_) {
            if (block_.empty()) {
                block_.resize(block_size);
            }
            file_.seek(offset);
            block_offset_ = offset;
            block_length_ = file_.read_up_to(block_.data(), block_.size());
        }
        const std::uint64_t available = block_offset_ + block_length_ - offset;
        const std::size_t got = available < length ? static_cast<std::size_t>(available) : length;
        std::memcpy(out, block_.data() + (offset - block_offset_), got);
        return got;
    }

private:
    static constexpr std::size_t block_size = 65536;
    core::InputFile& file_;
    std::uint64_t size_;
    std::vector<std::uint8_t> block_;
    std::uint64_t block_offset_ = 0;
    std::size_t block_length_ = 0;
};

struct Header {
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // 0: the parser stops here
    std::uint64_t header_length = 8;
    std::string name;
};

// One box header as the parser reads it: a 32-bit size (0: to the end of the file, 1: a 64-bit
// size follows), then the type, which must be printable.
Header read_header(BoxBytes& file, std::uint64_t offset) {
    Header header;
    header.offset = offset;
    std::uint8_t bytes[16];
    if (file.read(offset, bytes, 8) < 8) {
        return header;
    }
    std::uint64_t length = read_u32(bytes);
    if (length == 0) {
        length = file.size() > offset ? file.size() - offset : 0;
    } else if (length == 1) {
        if (file.read(offset + 8, bytes + 8, 8) < 8) {
            return header;
        }
        length = (std::uint64_t{read_u32(bytes + 8)} << 32) | read_u32(bytes + 12);
        if (length > static_cast<std::uint64_t>(LONG_MAX)) {
            return header;
        }
        header.header_length = 16;
    }
    if (length < 8) {
        return header;
    }
    header.name.assign(reinterpret_cast<const char*>(bytes + 4), 4);
    for (const char c : header.name) {
        if ((c < ' ' || c > '~') && c != '\251') {
            return header;
        }
    }
    header.length = length;
    return header;
}

bool is_container(std::string_view name) {
    return std::find(containers.begin(), containers.end(), name) != containers.end();
}

class Walk {
public:
    Walk(core::InputFile& file, const Mp4Limits& limits) : file_(file), limits_(limits) {}

    void run() {
        const std::uint64_t end = file_.size();
        std::uint64_t position = 0;
        while (true) {
            // Containers end where their size says, or where the last child read ended when
            // that child ran past them, as the parser's loop has it.
            while (!open_.empty() && position >= open_.back().end) {
                open_.pop_back();
            }
            if (open_.empty() && position + 8 > end) {
                return;
            }
            const Header box = read_header(file_, position);
            count_box();
            if (box.length == 0) {
                return; // the parser gives up on the rest of the file here
            }
            if (box.name == "trak" && ++tracks_ > limits_.max_tracks) {
                throw TagRefused(refusal("the file holds more tracks than a song has"));
            }
            if (box.name == "moov" && box.length > limits_.max_movie_bytes) {
                throw TagRefused(refusal("its movie box is larger than a song's"));
            }
            if (!open_.empty() && open_.back().name == "ilst") {
                count_item_entries(box);
            }
            if (!is_container(box.name)) {
                position = box.offset + box.length;
                continue;
            }
            if (open_.size() + 1 > limits_.max_depth) {
                throw TagRefused(refusal("its boxes nest deeper than a song's"));
            }
            std::uint64_t first_child = box.offset + box.header_length;
            if (box.name == "meta" && !bare_meta(first_child)) {
                first_child += 4;
            } else if (box.name == "stsd") {
                first_child += 8;
            }
            open_.push_back({box.offset + box.length, box.name});
            position = first_child;
        }
    }

private:
    struct Open {
        std::uint64_t end;
        std::string name;
    };

    void count_box() {
        if (++boxes_ > limits_.max_boxes) {
            throw TagRefused(refusal("the file holds more boxes than a song has"));
        }
    }

    bool bare_meta(std::uint64_t first_child) {
        std::uint8_t next[8];
        if (file_.read(first_child, next, 8) < 8) {
            return false;
        }
        const std::string_view name(reinterpret_cast<const char*>(next + 4), 4);
        return std::find(bare_meta_children.begin(), bare_meta_children.end(), name) !=
               bare_meta_children.end();
    }

    // A metadata item is read whole and split into its entries, each kept: they count as boxes.
    void count_item_entries(const Header& item) {
        const std::uint64_t end = std::min(item.offset + item.length, file_.size());
        std::uint64_t position = item.offset + 8;
        while (position + 12 <= end) {
            std::uint8_t size[4];
            if (file_.read(position, size, 4) < 4) {
                return;
            }
            const std::uint32_t length = read_u32(size);
            if (length < 12) {
                return;
            }
            count_box();
            position += length;
        }
    }

    BoxBytes file_;
    const Mp4Limits& limits_;
    std::vector<Open> open_;
    std::uint32_t boxes_ = 0;
    std::uint32_t tracks_ = 0;
};

} // namespace

bool parsed_as_mp4(core::InputFile& file, const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) {
        extension = ascii::to_lower(std::string_view(extension).substr(1));
        if (std::find(mp4_extensions.begin(), mp4_extensions.end(), extension) !=
            mp4_extensions.end()) {
            return true;
        }
    }
    char head[8];
    file.seek(0);
    return file.read_up_to(head, sizeof head) == sizeof head &&
           std::memcmp(head + 4, "ftyp", 4) == 0;
}

void check_mp4_boxes(core::InputFile& file, const Mp4Limits& limits) {
    Walk(file, limits).run();
}

} // namespace tarnwick::core::tags
