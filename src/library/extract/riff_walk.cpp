#include "library/extract/riff_walk.hpp"

#include "core/chapters.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace tarnwick::library::extract {
namespace {

constexpr std::size_t max_visited = 65536;
constexpr std::size_t max_queued = 65535;
constexpr std::size_t zero_fill_block = 65536;
constexpr std::uint64_t extended_header_allowance = 16384;

std::uint32_t size_of(const std::uint8_t* b, bool big_endian) {
    if (big_endian) {
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
               (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    }
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) |
           std::uint32_t{b[0]};
}

// Printable ASCII in which a space is followed only by spaces ("ID3 " yes, " ID3" no).
bool valid_chunk_id(const std::uint8_t* id) {
    bool space = false;
    for (int i = 0; i < 4; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) {
            return false;
        }
        if (id[i] == ' ') {
            space = true;
        } else if (space) {
            return false;
        }
    }
    return true;
}

bool charge(std::uint64_t& budget, std::uint64_t bytes) {
    if (budget < bytes) {
        return false;
    }
    budget -= bytes;
    return true;
}

// A refusal raised deep inside the walk; the walk's entry turns it into its verdict.
struct Stop {
    GuardVerdict verdict;
};

// Takes offsets from the work list, most recent first, and visits each once; more than
// `max_visited` distinct offsets end the walk.
template <typename Visit>
void drain(std::vector<std::uint64_t>& work, Visit visit) {
    std::unordered_set<std::uint64_t> visited;
    while (!work.empty()) {
        const std::uint64_t at = work.back();
        work.pop_back();
        if (!visited.insert(at).second) {
            continue;
        }
        if (visited.size() > max_visited) {
            throw Stop{GuardVerdict::RunsPast};
        }
        visit(at);
    }
}

class ChunkWalk {
public:
    ChunkWalk(core::InputFile& file, bool big_endian, std::uint64_t& budget)
        : file_(file), big_endian_(big_endian), budget_(budget), length_(file.size()) {}

    void run(std::uint64_t first) {
        std::vector<std::uint64_t> work{first};
        drain(work, [&](std::uint64_t at) { visit(at, work); });
    }

private:
    void queue(std::vector<std::uint64_t>& work, std::uint64_t offset) {
        if (work.size() > max_queued) {
            throw Stop{GuardVerdict::RunsPast};
        }
        work.push_back(offset);
    }

    void visit(std::uint64_t at, std::vector<std::uint64_t>& work) {
        std::array<std::uint8_t, 8> header{};
        if (read_at(file_, at, header.data(), header.size()) < header.size()) {
            return;
        }
        if (!charge(budget_, header.size())) {
            throw Stop{GuardVerdict::RunsPast};
        }
        if (std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; })) {
            if (const auto resume = after_zero_fill(at)) {
                queue(work, *resume);
            }
            return;
        }
        if (!valid_chunk_id(header.data())) {
            return;
        }
        const std::uint32_t size = size_of(header.data() + 4, big_endian_);
        const std::uint64_t data = at + 8;
        const std::uint64_t next = data + size;
        if ((std::memcmp(header.data(), "ID3 ", 4) == 0 ||
             std::memcmp(header.data(), "id3 ", 4) == 0) &&
            size <= length_ - data) {
            check_tag(data, size);
        }
        std::vector<std::uint64_t> resume{next};
        if (!big_endian_ && std::memcmp(header.data(), "LIST", 4) == 0 && size >= 4) {
            std::array<std::uint8_t, 4> type{};
            if (read_at(file_, data, type.data(), type.size()) == type.size()) {
                if (!charge(budget_, type.size())) {
                    throw Stop{GuardVerdict::RunsPast};
                }
                if (std::memcmp(type.data(), "INFO", 4) == 0) {
                    walk_info(at, next, resume);
                }
            }
        }
        for (const std::uint64_t offset : resume) {
            if (offset >= length_) {
                continue;
            }
            queue(work, offset);
            if (size % 2 == 1) {
                queue(work, offset + 1); // after a pad byte; tried first
            }
        }
    }

    // Reads on over zero bytes from `at`; the 8-byte step before the first non-zero byte is
    // where the chunks go on. Nothing when the file ends in zeros.
    std::optional<std::uint64_t> after_zero_fill(std::uint64_t at) {
        std::vector<std::uint8_t> block(zero_fill_block);
        std::uint64_t pos = at;
        while (true) {
            const std::size_t got = read_at(file_, pos, block.data(), block.size());
            if (!charge(budget_, got)) {
                throw Stop{GuardVerdict::RunsPast};
            }
            if (got == 0) {
                return std::nullopt;
            }
            const auto nonzero = std::find_if(block.begin(), block.begin() + got,
                                              [](std::uint8_t b) { return b != 0; });
            if (nonzero != block.begin() + got) {
                const std::uint64_t first =
                    pos + static_cast<std::uint64_t>(nonzero - block.begin());
                return at + (first - at) / 8 * 8;
            }
            pos += got;
        }
    }

    void check_tag(std::uint64_t data, std::uint32_t size) {
        const std::uint64_t wanted = std::min<std::uint64_t>(size, budget_ + 1);
        std::vector<std::uint8_t> tag(static_cast<std::size_t>(wanted));
        const std::size_t got = read_at(file_, data, tag.data(), tag.size());
        tag.resize(got);
        if (!charge(budget_, got)) {
            throw Stop{GuardVerdict::RunsPast};
        }
        if (core::chapter_nesting::tag_nests(tag.data(), tag.size())) {
            throw Stop{GuardVerdict::NestedChapters};
        }
    }

    // The sub-chunks of a RIFF "LIST" of type "INFO" at `list` ending at `end`: where the outer
    // walk goes on after it, at its end and wherever an entry is damaged or runs past the list.
    void walk_info(std::uint64_t list, std::uint64_t end, std::vector<std::uint64_t>& resume) {
        std::vector<std::uint64_t> work{list + 12};
        drain(work, [&](std::uint64_t at) {
            const std::uint64_t room = end > at ? end - at : 0;
            if (room < 8) {
                resume.push_back(std::max(at, end));
                return;
            }
            std::array<std::uint8_t, 8> header{};
            if (read_at(file_, at, header.data(), header.size()) < header.size()) {
                return;
            }
            if (!charge(budget_, header.size())) {
                throw Stop{GuardVerdict::RunsPast};
            }
            if (!valid_chunk_id(header.data())) {
                resume.push_back(at + 4);
                return;
            }
            const std::uint32_t size = size_of(header.data() + 4, false);
            if (size > room) {
                resume.push_back(at + 8);
                return;
            }
            const std::uint64_t next = at + 8 + size;
            if (next <= length_) {
                work.push_back(next);
                if (size % 2 == 1) {
                    work.push_back(next + 1);
                }
            }
        });
    }

    core::InputFile& file_;
    bool big_endian_;
    std::uint64_t& budget_;
    std::uint64_t length_;
};

} // namespace

std::size_t read_at(core::InputFile& file, std::uint64_t offset, std::uint8_t* buffer,
                    std::size_t length) {
    file.seek(offset);
    return file.read_up_to(buffer, length);
}

TagRead read_id3v2_at(core::InputFile& file, std::uint64_t offset, std::uint64_t limit) {
    try {
        std::vector<std::uint8_t> tag(10);
        if (read_at(file, offset, tag.data(), tag.size()) < tag.size()) {
            return NotATag{};
        }
        if (std::memcmp(tag.data(), "ID3", 3) != 0 || tag[3] < 2 || tag[3] > 4) {
            return NotATag{};
        }
        std::uint64_t body = (std::uint64_t{tag[6] & 0x7Fu} << 21) |
                             (std::uint64_t{tag[7] & 0x7Fu} << 14) |
                             (std::uint64_t{tag[8] & 0x7Fu} << 7) | std::uint64_t{tag[9] & 0x7Fu};
        if (tag[5] & 0x40) {
            body += extended_header_allowance;
        }
        // Never allocate past what the file still holds.
        const std::uint64_t length = file.size();
        const std::uint64_t remaining = length > offset + 10 ? length - offset - 10 : 0;
        const std::uint64_t wanted = std::min({body, limit, remaining});
        tag.resize(10 + static_cast<std::size_t>(wanted));
        const std::size_t got = read_at(file, offset + 10, tag.data() + 10, tag.size() - 10);
        tag.resize(10 + got);
        return tag;
    } catch (const core::IoError&) {
        return ReadFailure{};
    }
}

GuardVerdict check_id3v2_at(core::InputFile& file, std::uint64_t offset, std::uint64_t& budget) {
    const TagRead read = read_id3v2_at(file, offset, budget + 1);
    if (std::holds_alternative<NotATag>(read)) {
        return GuardVerdict::Pass;
    }
    if (std::holds_alternative<ReadFailure>(read)) {
        return GuardVerdict::Unreadable;
    }
    const auto& tag = std::get<std::vector<std::uint8_t>>(read);
    if (!charge(budget, tag.size())) {
        return GuardVerdict::RunsPast;
    }
    return core::chapter_nesting::tag_nests(tag.data(), tag.size()) ? GuardVerdict::NestedChapters
                                                                    : GuardVerdict::Pass;
}

GuardVerdict walk_chunks(core::InputFile& file, std::uint64_t header_offset, bool big_endian,
                         std::uint64_t& budget) {
    try {
        ChunkWalk walk(file, big_endian, budget);
        walk.run(header_offset + 12);
        return GuardVerdict::Pass;
    } catch (const Stop& stop) {
        return stop.verdict;
    } catch (const core::IoError&) {
        return GuardVerdict::Unreadable;
    }
}

} // namespace tarnwick::library::extract
