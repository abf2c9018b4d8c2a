#pragma once

// The request body type of the connection's parser: the bytes in memory, as a string body
// keeps them, or, for a route that reads its body as a file, straight into a file of the
// server's spool folder as they arrive, so a large body never sits in memory whole.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace tarnwick::http {

// The spool folder's share of the disk: the bytes its bodies may take at once, in all, and how
// many bodies one caller (an account, or a peer address without one) may have in it at once.
// A body takes its share before a byte of it is read: its announced length, or its route's
// limit when it announces none; the share goes back when its file is removed.
class SpoolBudget {
public:
    SpoolBudget(std::uint64_t bytes, std::size_t per_caller);
    SpoolBudget(const SpoolBudget&) = delete;
    SpoolBudget& operator=(const SpoolBudget&) = delete;

    enum class Refusal : std::uint8_t { None, Full, Caller };
    struct Grant {
        std::shared_ptr<const void> hold; // the share, given back when the last copy goes
        Refusal refusal = Refusal::None;
    };
    // Takes `bytes` for one body of `caller`, or says why not; never waits.
    Grant try_take(std::uint64_t bytes, const std::string& caller);

    std::uint64_t capacity() const noexcept { return capacity_; }
    std::uint64_t in_use() const;

private:
    void give_back(std::uint64_t bytes, const std::string& caller);

    const std::uint64_t capacity_;
    const std::size_t per_caller_;
    mutable std::mutex mutex_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::size_t, std::less<>> bodies_;
};

// The spool's default budget: a quarter of what is free on the file system of `dir` (of the
// nearest folder above it that exists), at least 64 MiB.
std::uint64_t default_spool_bytes(const std::filesystem::path& dir);

// The file a body is being written to; the descriptor closes when the last copy goes.
class SpoolWriter {
public:
    // Creates an empty file of its own in `dir` (made when missing). Throws core::IoError.
    // `hold` is the body's share of the spool budget, given back with the file.
    explicit SpoolWriter(const std::filesystem::path& dir,
                         std::shared_ptr<const void> hold = nullptr);
    ~SpoolWriter();
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;

    // False when the file system refused the bytes (full, failing).
    bool append(std::string_view bytes) noexcept;
    // The finished body: the file, removed when the request that holds it ends.
    std::shared_ptr<const SpooledFile> finish();

private:
    int fd_ = -1;
    std::shared_ptr<SpooledFile> file_;
};

// The body could not be written to the spool folder (the server's fault, not the client's).
const boost::system::error_category& spool_category();
inline boost::system::error_code spool_failed() {
    return {1, spool_category()};
}

struct SpoolBody {
    struct value_type {
        std::string bytes;
        // Set before the body is read: the body goes to a file in this folder.
        std::filesystem::path spool_dir;
        std::shared_ptr<const void> hold; // the body's share of the spool budget
        std::shared_ptr<SpoolWriter> writer;
        std::shared_ptr<const SpooledFile> file; // set once a spooled body is read whole
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec);

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            std::size_t taken = 0;
            for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                const std::string_view piece(static_cast<const char*>(buffer.data()),
                                             buffer.size());
                if (!take(piece, ec)) {
                    return taken;
                }
                taken += piece.size();
            }
            return taken;
        }

        void finish(boost::system::error_code& ec);

    private:
        bool take(std::string_view piece, boost::system::error_code& ec);

        value_type& body_;
    };
};

} // namespace tarnwick::http
