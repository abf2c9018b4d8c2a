#include "core/tag_guard.hpp"

#include "core/ascii.hpp"
#include "core/chapters.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnwick::core::tags {
namespace {

// A real file carries one tag chunk; a few more are tolerated, a crowd is refused so that the
// measure stays linear in the file's size.
constexpr std::size_t max_tag_chunks = 16;
constexpr std::size_t scan_block = 1 << 20;

// Kinds whose tag parsers read an ID3v2 tag only at the start of the file, or not at all.
constexpr std::array<std::string_view, 27> start_only_extensions{
    "flac", "ogg", "oga", "opus", "spx", "m4a", "m4b", "m4p", "m4r",
    "m4v",  "mp4", "3g2", "mov",  "ape", "wv",  "mpc", "mp+", "mpp",
    "tta",  "wma", "asf", "dsf",  "dff", "xm",  "it",  "s3m", "mod"};

bool starts_with(const std::uint8_t* bytes, std::size_t length, std::size_t at,
                 std::string_view text) {
    return length >= at + text.size() && std::memcmp(bytes + at, text.data(), text.size()) == 0;
}

// Offsets of the needle's occurrences in the file, in order, at most `max_hits` + 1 of them (so
// the caller can tell "too many"). The file is read in blocks that overlap by the needle's length.
std::vector<std::uint64_t> find_in_file(core::InputFile& file, std::string_view needle,
                                        std::size_t max_hits) {
    std::vector<std::uint64_t> hits;
    const std::size_t block_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(scan_block, file.size()));
    std::vector<char> block(block_size + needle.size());
    std::uint64_t base = 0; // file offset of block[0]
    std::size_t carried = 0;
    while (true) {
        file.seek(base + carried);
        const std::size_t got = file.read_up_to(block.data() + carried, block_size);
        const std::size_t length = carried + got;
        const char* cursor = block.data();
        const char* const end = block.data() + length;
        while (cursor < end) {
            const void* found = ::memmem(cursor, static_cast<std::size_t>(end - cursor),
                                         needle.data(), needle.size());
            if (!found) {
                break;
            }
            const auto at = static_cast<const char*>(found);
            hits.push_back(base + static_cast<std::uint64_t>(at - block.data()));
            if (hits.size() > max_hits) {
                return hits;
            }
            cursor = at + 1;
        }
        if (got == 0) {
            return hits;
        }
        // Keep the last needle-length - 1 bytes: an occurrence may straddle the blocks.
        const std::size_t keep = std::min(length, needle.size() - 1);
        std::memmove(block.data(), block.data() + length - keep, keep);
        base += length - keep;
        carried = keep;
    }
}

bool tag_header_at(core::InputFile& file, std::uint64_t offset) {
    char magic[3];
    file.seek(offset);
    return file.read_up_to(magic, 3) == 3 && std::memcmp(magic, "ID3", 3) == 0;
}

// The data offsets of the "ID3 "/"id3 " chunks that hold a tag. The chunks are found by their
// names anywhere in the file rather than by walking the chunk list, so no difference between
// this walk and a parser's can hide a tag.
std::vector<std::uint64_t> tag_chunk_offsets(core::InputFile& file) {
    std::vector<std::uint64_t> offsets;
    for (const std::string_view name : {std::string_view("ID3 "), std::string_view("id3 ")}) {
        for (const std::uint64_t at : find_in_file(file, name, max_tag_chunks)) {
            if (tag_header_at(file, at + 8)) {
                offsets.push_back(at + 8);
            }
        }
    }
    if (offsets.size() > max_tag_chunks) {
        throw TagRefused(std::string(chapter_refusal));
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

bool start_only_kind(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (extension.empty()) {
        return false;
    }
    extension = ascii::to_lower(std::string_view(extension).substr(1));
    return std::find(start_only_extensions.begin(), start_only_extensions.end(), extension) !=
           start_only_extensions.end();
}

} // namespace

std::string read_id3v2_image(core::InputFile& file, std::uint64_t cap) {
    const std::uint64_t start = file.position();
    char magic[3];
    if (file.read_up_to(magic, 3) < 3 || std::memcmp(magic, "ID3", 3) != 0) {
        throw core::IoError("no ID3v2 tag here");
    }
    file.seek(start);
    std::string image(10, '\0');
    file.read_exact(image.data(), 10);
    const auto* header = reinterpret_cast<const std::uint8_t*>(image.data());
    std::uint64_t limit = (std::uint64_t{header[6] & 0x7Fu} << 21) |
                          (std::uint64_t{header[7] & 0x7Fu} << 14) |
                          (std::uint64_t{header[8] & 0x7Fu} << 7) | (header[9] & 0x7Fu);
    if (header[5] & 0x40) {
        limit += 16384;
    }
    // The size field is the file's word: only the bytes the file really holds are allocated.
    const std::uint64_t size = file.size();
    const std::uint64_t here = file.position();
    limit = std::min({limit, size > here ? size - here : 0, cap});
    image.resize(10 + static_cast<std::size_t>(limit));
    image.resize(10 + file.read_up_to(image.data() + 10, static_cast<std::size_t>(limit)));
    return image;
}

std::vector<std::uint64_t> id3v2_offsets(core::InputFile& file, const std::filesystem::path& path) {
    std::uint8_t head[12] = {};
    file.seek(0);
    const std::size_t got = file.read_up_to(head, sizeof head);
    if (starts_with(head, got, 0, "ID3")) {
        return {0};
    }
    const bool riff = starts_with(head, got, 0, "RIFF") && starts_with(head, got, 8, "WAVE");
    const bool form = starts_with(head, got, 0, "FORM") &&
                      (starts_with(head, got, 8, "AIFF") || starts_with(head, got, 8, "AIFC"));
    if (riff || form) {
        return tag_chunk_offsets(file);
    }
    if (start_only_kind(path)) {
        return {};
    }
    const auto first = find_in_file(file, "ID3", 0);
    return first.empty() ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{first[0]};
}

void check_id3v2_chapters(core::InputFile& file, const std::filesystem::path& path) {
    for (const std::uint64_t offset : id3v2_offsets(file, path)) {
        file.seek(offset);
        const std::string image = read_id3v2_image(file, UINT64_MAX);
        if (chapter_nesting::tag_nests(reinterpret_cast<const std::uint8_t*>(image.data()),
                                       image.size())) {
            throw TagRefused(std::string(chapter_refusal));
        }
    }
}

} // namespace tarnwick::core::tags
