#include "http/spool_body.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"
#include "http/server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::http {

SpooledFile::~SpooledFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

SpoolBudget::SpoolBudget(std::uint64_t bytes, std::size_t per_caller)
    : capacity_(bytes), per_caller_(std::max<std::size_t>(1, per_caller)) {}

SpoolBudget::Grant SpoolBudget::try_take(std::uint64_t bytes, const std::string& caller) {
    std::lock_guard lock(mutex_);
    auto& count = bodies_[caller];
    if (count >= per_caller_) {
        return {nullptr, Refusal::Caller};
    }
    if (bytes > capacity_ - used_) {
        if (count == 0) {
            bodies_.erase(caller);
        }
        return {nullptr, Refusal::Full};
    }
    ++count;
    used_ += bytes;
    // The hold outlives nothing it points to: the budget is the server's, which outlives every
    // request, so a plain pointer is enough.
    return {std::shared_ptr<const void>(
                this, [bytes, caller](SpoolBudget* budget) { budget->give_back(bytes, caller); }),
            Refusal::None};
}

void SpoolBudget::give_back(std::uint64_t bytes, const std::string& caller) {
    std::lock_guard lock(mutex_);
    used_ -= std::min(used_, bytes);
    const auto it = bodies_.find(caller);
    if (it != bodies_.end() && --it->second == 0) {
        bodies_.erase(it);
    }
}

std::uint64_t SpoolBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::uint64_t default_spool_bytes(const std::filesystem::path& dir) {
    constexpr std::uint64_t floor = std::uint64_t{64} << 20;
    std::filesystem::path at = dir;
    std::error_code ec;
    while (!at.empty() && !std::filesystem::exists(at, ec)) {
        at = at.parent_path();
    }
    const auto space = std::filesystem::space(at.empty() ? "." : at, ec);
    if (ec) {
        return floor;
    }
    return std::max(floor, static_cast<std::uint64_t>(space.available) / 4);
}

SpoolWriter::SpoolWriter(const std::filesystem::path& dir, std::shared_ptr<const void> hold) {
    core::make_private_dirs(dir);
    std::string name = (dir / "body-XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw core::io_error_from_errno("cannot create a spool file in " + dir.string(), errno);
    }
    file_ = std::make_shared<SpooledFile>();
    file_->path = std::move(name);
    file_->hold = std::move(hold);
}

SpoolWriter::~SpoolWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool SpoolWriter::append(std::string_view bytes) noexcept {
    try {
        core::write_all(fd_, bytes);
    } catch (...) { // the caller answers the failure; the file goes with the request
        return false;
    }
    file_->size += bytes.size();
    return true;
}

std::shared_ptr<const SpooledFile> SpoolWriter::finish() {
    return file_;
}

void clear_spool(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().starts_with("body-")) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

const boost::system::error_category& spool_category() {
    struct Category : boost::system::error_category {
        const char* name() const noexcept override { return "tarnwick.spool"; }
        std::string message(int) const override { return "the body could not be stored"; }
    };
    static const Category category;
    return category;
}

void SpoolBody::reader::init(const boost::optional<std::uint64_t>& length,
                             boost::system::error_code& ec) {
    ec = {};
    if (body_.spool_dir.empty()) {
        // The parser has checked a declared length against the route's limit already.
        if (length) {
            body_.bytes.reserve(static_cast<std::size_t>(*length));
        }
        return;
    }
    try {
        body_.writer = std::make_shared<SpoolWriter>(body_.spool_dir, std::move(body_.hold));
    } catch (...) {
        // No spool file (disk, descriptors, memory): the parser's error answers the request.
        ec = spool_failed();
    }
}

bool SpoolBody::reader::take(std::string_view piece, boost::system::error_code& ec) {
    if (!body_.writer) {
        if (!body_.spool_dir.empty()) {
            ec = spool_failed(); // its file was discarded: nothing more is kept of it
            return false;
        }
        body_.bytes.append(piece);
        return true;
    }
    if (!body_.writer->append(piece)) {
        ec = spool_failed();
        return false;
    }
    return true;
}

void SpoolBody::reader::finish(boost::system::error_code& ec) {
    ec = {};
    if (body_.writer) {
        body_.file = body_.writer->finish();
        body_.writer.reset(); // the descriptor closes; the file stays with the request
    }
}

} // namespace tarnwick::http
