#include "library/extract/chapter_guard.hpp"

#include "core/chapters.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "library/extract/riff_walk.hpp"
#include "util/logging.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tarnwick::library::extract {
namespace {

constexpr std::string_view log_target = "tarnwick_server::library::scanner::chapter_guard";
constexpr std::size_t block_size = 65536;
constexpr std::uint64_t window = 4096;
constexpr std::size_t signature_overlap = 8;
constexpr std::uint64_t max_dff_chunks = 65536;

std::uint32_t syncsafe_size(const std::uint8_t* b) {
    return (std::uint32_t{b[0] & 0x7Fu} << 21) | (std::uint32_t{b[1] & 0x7Fu} << 14) |
           (std::uint32_t{b[2] & 0x7Fu} << 7) | std::uint32_t{b[3] & 0x7Fu};
}

bool at(const std::vector<std::uint8_t>& buffer, std::size_t offset, std::size_t got,
        std::string_view signature) {
    return offset + signature.size() <= got &&
           std::memcmp(buffer.data() + offset, signature.data(), signature.size()) == 0;
}

// The search for tag signatures from the start of a file: reads in blocks, but starts a read
// only within 4,096 bytes of the start (after leading zeros) or of the end of a tag it passed,
// unless an APE tag was seen, which may sit anywhere up to the file's end.
class ContainerScan {
public:
    explicit ContainerScan(core::InputFile& file) : file_(file), buffer_(block_size) {}

    GuardVerdict run() {
        start_ = file_.position();
        position_ = start_;
        window_end_ = start_ + window;
        while (true) {
            if (window_end_ && position_ >= *window_end_) {
                return GuardVerdict::Pass;
            }
            const std::size_t got = read_at(file_, position_, buffer_.data(), buffer_.size());
            if (got > budget_) {
                return GuardVerdict::RunsPast;
            }
            budget_ -= got;
            if (got < 9) {
                return GuardVerdict::Pass;
            }
            if (leading_zeros_) {
                std::size_t zeros = 0;
                while (zeros < got && buffer_[zeros] == 0) {
                    ++zeros;
                }
                leading_zeros_ = zeros == got;
                position_ += zeros;
                window_end_ = position_ + window;
                continue;
            }
            bool moved = false;
            if (const auto verdict = scan_block(got, moved)) {
                return *verdict;
            }
            if (!moved) {
                position_ += got - signature_overlap;
            }
        }
    }

private:
    // Tries every offset of the block in order; a verdict ends the guard, `moved` reports a jump
    // past a tag.
    std::optional<GuardVerdict> scan_block(std::size_t got, bool& moved) {
        // Every signature below begins with 'A' or 'I', or is looked for at the start only, so
        // only those offsets are tried, found with memchr: the block is the first 64 KiB of every
        // file a scan reads, and a test of each byte in turn was most of the guard's time.
        const std::size_t end = got - signature_overlap + 1;
        const std::size_t at_start =
            start_ >= position_ && start_ - position_ < end ? start_ - position_ : end;
        const auto next_of = [&](std::size_t from, char wanted) {
            const void* found = std::memchr(buffer_.data() + from, wanted, end - from);
            return found == nullptr ? end
                                    : static_cast<std::size_t>(
                                          static_cast<const std::uint8_t*>(found) - buffer_.data());
        };
        std::size_t next_a = next_of(0, 'A');
        std::size_t next_i = next_of(0, 'I');
        // The first offset from `from` on worth a look; the two searches move on only once
        // passed.
        const auto candidate = [&](std::size_t from) {
            if (next_a < from) {
                next_a = next_of(from, 'A');
            }
            if (next_i < from) {
                next_i = next_of(from, 'I');
            }
            return std::min({at_start >= from ? at_start : end, next_a, next_i});
        };
        for (std::size_t here = candidate(0); here < end; here = candidate(here + 1)) {
            const std::uint64_t offset = position_ + here;
            if (at(buffer_, here, got, "APETAGEX")) {
                ape_seen_ = true;
                window_end_.reset();
            } else if (offset == start_ && at(buffer_, here, got, "FORM") &&
                       (at(buffer_, here + 8, got, "AIFF") || at(buffer_, here + 8, got, "AIFC"))) {
                const GuardVerdict verdict = walk_chunks(file_, start_, true, budget_);
                if (verdict != GuardVerdict::Pass) {
                    return verdict;
                }
            } else if (offset == start_ && at(buffer_, here, got, "RIFF") &&
                       at(buffer_, here + 8, got, "WAVE")) {
                const GuardVerdict verdict = walk_chunks(file_, start_, false, budget_);
                if (verdict != GuardVerdict::Pass) {
                    return verdict;
                }
            } else if (at(buffer_, here, got, "ID3")) {
                const TagRead read = read_id3v2_at(file_, offset, budget_ + 1);
                if (std::holds_alternative<NotATag>(read)) {
                    continue;
                }
                if (std::holds_alternative<ReadFailure>(read)) {
                    return GuardVerdict::Unreadable;
                }
                const auto& tag = std::get<std::vector<std::uint8_t>>(read);
                if (tag.size() > budget_) {
                    return GuardVerdict::RunsPast;
                }
                budget_ -= tag.size();
                if (core::chapter_nesting::tag_nests(tag.data(), tag.size())) {
                    return GuardVerdict::NestedChapters;
                }
                if (!ape_seen_) {
                    position_ = offset + 10 + syncsafe_size(tag.data() + 6);
                    window_end_ = position_ + window;
                    moved = true;
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }

    core::InputFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::uint64_t position_ = 0;
    std::optional<std::uint64_t> window_end_;
    std::uint64_t budget_ = read_budget;
    bool leading_zeros_ = true;
    bool ape_seen_ = false;
};

std::uint64_t read_u64(const std::uint8_t* b, bool big_endian) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | b[big_endian ? i : 7 - i];
    }
    return value;
}

// Every "ID3 " chunk of a DFF file, judged within the budget.
GuardVerdict guard_dff(core::InputFile& file, std::uint64_t& budget) {
    const std::uint64_t length = file.size();
    if (length < 28) {
        return GuardVerdict::Pass;
    }
    std::uint64_t position = 16;
    for (std::uint64_t count = 1;; ++count) {
        if (count > max_dff_chunks) {
            return GuardVerdict::RunsPast;
        }
        std::uint8_t header[12];
        if (read_at(file, position, header, sizeof header) < sizeof header) {
            return GuardVerdict::Pass;
        }
        const std::uint64_t data = position + 12;
        const std::uint64_t size = read_u64(header + 4, true);
        if (std::memcmp(header, "ID3 ", 4) == 0) {
            const GuardVerdict verdict = check_id3v2_at(file, data, budget);
            if (verdict != GuardVerdict::Pass) {
                return verdict;
            }
        }
        std::uint64_t next = data + size;
        if (next < data || (size % 2 == 1 && ++next == 0) || next > UINT64_MAX - 12 ||
            next + 12 > length) {
            return GuardVerdict::Pass;
        }
        position = next;
    }
}

GuardVerdict guard_open_container(core::InputFile& file) {
    GuardVerdict verdict = GuardVerdict::Unreadable;
    const std::uint64_t start = file.position();
    try {
        verdict = ContainerScan(file).run();
    } catch (const core::IoError&) {
        verdict = GuardVerdict::Unreadable;
    }
    try {
        file.seek(start);
    } catch (const core::IoError&) {
        util::log_warn(log_target, "could not rewind after looking at a file's tags");
    }
    return verdict;
}

} // namespace

GuardVerdict guard_container(const std::filesystem::path& path) {
    std::optional<core::InputFile> file;
    try {
        file.emplace(path);
    } catch (const core::IoError&) {
        return GuardVerdict::Pass;
    }
    return guard_open_container(*file);
}

GuardVerdict guard_container_content(std::string_view content) {
    core::InputFile file(core::InputFile::Content{content});
    return guard_open_container(file);
}

GuardVerdict guard_dsd(const std::filesystem::path& path) {
    std::optional<core::InputFile> file;
    try {
        file.emplace(path);
    } catch (const core::IoError&) {
        return GuardVerdict::Pass;
    }
    try {
        std::uint8_t magic[4];
        if (read_at(*file, 0, magic, sizeof magic) < sizeof magic) {
            return GuardVerdict::Pass;
        }
        std::uint64_t budget = read_budget;
        if (std::memcmp(magic, "FRM8", 4) == 0) {
            return guard_dff(*file, budget);
        }
        if (std::memcmp(magic, "DSD ", 4) == 0) {
            std::uint8_t pointer[8];
            if (read_at(*file, 20, pointer, sizeof pointer) < sizeof pointer) {
                return GuardVerdict::Pass;
            }
            const std::uint64_t offset = read_u64(pointer, false);
            return offset == 0 ? GuardVerdict::Pass : check_id3v2_at(*file, offset, budget);
        }
        return GuardVerdict::Pass;
    } catch (const core::IoError&) {
        return GuardVerdict::Unreadable;
    }
}

} // namespace tarnwick::library::extract
