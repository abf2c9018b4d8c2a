// tarnwick-openapi <file>: writes the JSON API's OpenAPI document, byte for byte what
// GET /openapi.json serves, to <file>.
//
// The web client's build generates its API types from this document. The server embeds the
// client, so the document comes from this program, which assembles it from the operations'
// descriptors without starting anything. The file is only replaced when its bytes change (written
// beside it, flushed, renamed over it, the folder flushed), so an unchanged document leaves the
// steps after it with nothing to do.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "api/operations.hpp"
#include "core/atomic_write.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"
#include "openapi/serve.hpp"

namespace {

bool same_bytes(const std::filesystem::path& target, std::string_view text) {
    std::error_code error;
    const auto size = std::filesystem::file_size(target, error);
    if (error || size != text.size()) {
        return false;
    }
    std::ifstream in(target, std::ios::binary);
    const std::string current((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return in.good() || in.eof() ? current == text : false;
}

void store(const std::filesystem::path& target, std::string_view text) {
    namespace atomic_file = tarnwick::core::atomic_file;
    auto partial = atomic_file::create_partial(target);
    try {
        tarnwick::core::write_all(partial.fd, text);
        if (::fsync(partial.fd) != 0) {
            throw tarnwick::core::io_error_from_errno("cannot flush " + partial.path.string(),
                                                      errno);
        }
    } catch (...) {
        ::close(partial.fd);
        std::filesystem::remove(partial.path);
        throw;
    }
    ::close(partial.fd);
    try {
        atomic_file::replace(partial.path, target);
    } catch (...) {
        std::filesystem::remove(partial.path);
        throw;
    }
    tarnwick::core::sync_directory(target.has_parent_path() ? target.parent_path() : ".");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-openapi <file>\n");
        return 2;
    }
    try {
        const auto served = tarnwick::openapi::serve_document(tarnwick::api::openapi_document());
        if (served.status != 200) {
            std::fprintf(stderr, "tarnwick-openapi: %s\n", served.body.c_str());
            return 1;
        }
        const std::filesystem::path target = argv[1];
        if (!same_bytes(target, served.body)) {
            store(target, served.body);
        }
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tarnwick-openapi: %s\n", failure.what());
        return 1;
    }
}
