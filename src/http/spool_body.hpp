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
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace tarnwick::http {

// The file a body is being written to; the descriptor closes when the last copy goes.
class SpoolWriter {
public:
    // Creates an empty file of its own in `dir` (made when missing). Throws core::IoError.
    explicit SpoolWriter(const std::filesystem::path& dir);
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
