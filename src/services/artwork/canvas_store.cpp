#include "services/artwork/canvas_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "catalog/apply.hpp"
#include "catalog/media_sources.hpp"
#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "core/atomic_write.hpp"
#include "core/clips.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "services/artwork/canvas_placement.hpp"
#include "storage/catalog/library_events.hpp"
#include "util/child_process.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/ticker.hpp"

namespace tarnwick::services::artwork {

namespace {

// ---- sniffing --------------------------------------------------------------------------------

// Enough of a canvas's start to tell its format (an MP4's ftyp box, a WebM's EBML header).
constexpr std::size_t sniff_bytes = 64 * 1024;

constexpr unsigned char ebml_magic[] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::uint32_t doctype_id = 0x4282;

// An EBML variable-length number at `position`: its length from the leading zero bits of the
// first byte (1 to `max_length` bytes). An element id keeps its marker bit; a size drops it.
struct Vint {
    std::uint64_t value = 0;
    std::size_t length = 0;
    bool all_ones = false;
};

std::optional<Vint> read_vint(std::string_view bytes, std::size_t position, std::size_t max_length,
                              bool keep_marker) {
    if (position >= bytes.size()) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(bytes[position]);
    std::size_t length = 1;
    while (length <= 8 && !(first & (0x80u >> (length - 1)))) {
        ++length;
    }
    if (length > max_length || bytes.size() - position < length) {
        return std::nullopt;
    }
    Vint vint;
    vint.length = length;
    const unsigned marker = 0x80u >> (length - 1);
    std::uint64_t value = keep_marker ? first : (first & (marker - 1));
    bool all_ones = (first & (marker - 1)) == marker - 1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[position + i]);
        value = (value << 8) | byte;
        all_ones = all_ones && byte == 0xFF;
    }
    vint.value = value;
    vint.all_ones = all_ones;
    return vint;
}

// The DocType of the EBML header that starts the bytes, when it can be read within them.
std::optional<std::string_view> ebml_doctype(std::string_view bytes) {
    if (bytes.size() < sizeof ebml_magic ||
        bytes.compare(
            0, sizeof ebml_magic,
            std::string_view(reinterpret_cast<const char*>(ebml_magic), sizeof ebml_magic)) != 0) {
        return std::nullopt;
    }
    const auto header_size = read_vint(bytes, sizeof ebml_magic, 8, false);
    if (!header_size || header_size->all_ones) {
        return std::nullopt;
    }
    const std::size_t start = sizeof ebml_magic + header_size->length;
    if (header_size->value > bytes.size() - start) {
        return std::nullopt;
    }
    const std::size_t end = start + static_cast<std::size_t>(header_size->value);
    for (std::size_t position = start; position < end;) {
        const auto id = read_vint(bytes.substr(0, end), position, 4, true);
        if (!id) {
            return std::nullopt;
        }
        const auto size = read_vint(bytes.substr(0, end), position + id->length, 8, false);
        if (!size || size->all_ones) {
            return std::nullopt;
        }
        const std::size_t content = position + id->length + size->length;
        if (size->value > end - content) {
            return std::nullopt;
        }
        if (id->value == doctype_id) {
            auto text = bytes.substr(content, static_cast<std::size_t>(size->value));
            // A string element may be padded with zero bytes.
            while (!text.empty() && text.back() == '\0') {
                text.remove_suffix(1);
            }
            return text;
        }
        position = content + static_cast<std::size_t>(size->value);
    }
    return std::nullopt;
}

bool starts_with_ftyp(std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(4, 4) != "ftyp") {
        return false;
    }
    const std::uint32_t size =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
    return size >= 8;
}

// ---- probing ---------------------------------------------------------------------------------

// Reads the child's answer to its end, at most `cap` bytes, until the deadline. Nothing when it
// says more, or the deadline passes first.
std::optional<std::string> read_capped(int fd, std::size_t cap,
                                       std::chrono::steady_clock::time_point deadline) {
    const core::UniqueFd owned(fd);
    std::string output;
    char buffer[8192];
    for (;;) {
        // Rounded up: a wait cut to whole milliseconds would give up just before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd watched{fd, POLLIN, 0};
        const int ready =
            ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return output;
        }
        if (static_cast<std::size_t>(got) > cap - output.size()) {
            return std::nullopt;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<double> number_text(const boost::json::value& value) {
    if (value.is_string()) {
        const auto& text = value.as_string();
        double number = 0;
        const auto* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, number);
        if (error != std::errc() || stop != end) {
            return std::nullopt;
        }
        return number;
    }
    if (value.is_number()) {
        return value.to_number<double>();
    }
    return std::nullopt;
}

// ---- placing ---------------------------------------------------------------------------------

constexpr std::string_view placer_sql =
    util::sql<"SELECT t.library_id, t.full_hash, m.role, l.accepts_canvas FROM track t "
              "JOIN library l ON l.id = t.library_id ",
              catalog::kMemberJoin, " JOIN account a ON a.id = m.user_id AND a.disabled = 0 WHERE ",
              catalog::kVisibleToMember, " AND t.id = ?">;

struct Placer {
    util::Uuid library_id;
    std::string full_hash;
    bool accepts_canvas = false;
};

// The owner or manager of the available track's library; NotFound for anyone else.
Placer placer_of(storage::Connection& conn, const util::Uuid& account, const util::Uuid& track_id) {
    auto stmt = conn.cached(placer_sql);
    stmt.bind(1, account.to_string()).bind(2, track_id.to_string());
    if (!stmt.step()) {
        throw util::ServiceError::not_found();
    }
    const auto row = stmt.row();
    const auto role = row.text(2);
    const auto library = util::Uuid::parse(row.text(0));
    if ((role != "owner" && role != "manager") || !library) {
        throw util::ServiceError::not_found();
    }
    return {*library, std::string(row.text(1)), row.integer(3) != 0};
}

// The quota check: the distinct canvas bytes the library's other tracks use, with the new
// canvas counted once.
bool within_quota(storage::Connection& conn, const util::Uuid& library_id,
                  const util::Uuid& track_id, const std::string& hash, std::int64_t size,
                  std::int64_t quota) {
    auto stmt = conn.cached(
        "SELECT COALESCE(SUM(c.byte_size), 0), COALESCE(MAX(c.hash = ?1), 0) FROM canvas c "
        "WHERE c.hash IN (SELECT tc.canvas_hash FROM track_canvas tc WHERE tc.library_id = ?2 "
        "AND tc.track_id <> ?3)");
    stmt.bind(1, hash).bind(2, library_id.to_string()).bind(3, track_id.to_string());
    stmt.step();
    const std::int64_t used = stmt.row().integer(0);
    const bool counted = stmt.row().integer(1) != 0;
    const std::int64_t added = counted ? 0 : size;
    return used <= quota && added <= quota - used;
}

std::optional<std::string> linked_hash(storage::Connection& conn, const util::Uuid& track_id) {
    auto stmt = conn.cached("SELECT canvas_hash FROM track_canvas WHERE track_id = ?");
    stmt.bind(1, track_id.to_string());
    return stmt.scalar_text();
}

void record_track_event(storage::Connection& tx, const Placer& placer, const util::Uuid& track_id,
                        std::int64_t now, const std::optional<util::Uuid>& device) {
    storage::catalog::record_library_event(tx, placer.library_id, "track", track_id, "upsert",
                                           catalog::full_hash_payload(placer.full_hash), now,
                                           device);
}

// A file this request made in the store, removed when the request does not keep it.
class OwnedFile {
public:
    explicit OwnedFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~OwnedFile() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// Writes the bytes to a fresh temporary file in the store's folder (made 0700 when missing),
// flushed to the disk.
std::filesystem::path write_temporary(const std::filesystem::path& canvas_dir,
                                      const std::string& hash, std::string_view format,
                                      const util::Content& bytes) {
    core::make_private_dirs(canvas_dir);
    auto partial =
        core::atomic_file::create_partial(canvas_dir / (hash + "." + std::string(format)));
    OwnedFile file(partial.path);
    const core::UniqueFd fd(partial.fd);
    bytes.write_to(fd.get());
    if (::fsync(fd.get()) != 0) {
        throw core::io_error_from_errno("cannot flush " + partial.path.string(), errno);
    }
    file.keep();
    return std::move(partial.path);
}

[[noreturn]] void unavailable(std::string_view message, std::string_view error) {
    util::log_warn(log_target, message, {{"error", error}});
    throw util::ServiceError::unavailable();
}

template <class Step>
decltype(auto) storing(Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const core::IoError& e) {
        unavailable("a canvas could not be stored", e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        unavailable("a canvas could not be stored", e.what());
    }
}

bool is_stored_format(std::string_view format) {
    return format == "mp4" || format == "webm";
}

} // namespace

std::optional<std::string_view> sniff_format(std::string_view bytes) {
    if (starts_with_ftyp(bytes)) {
        return "mp4";
    }
    if (ebml_doctype(bytes) == std::optional<std::string_view>("webm")) {
        return "webm";
    }
    return std::nullopt;
}

ProbeVerdict judge_probe_output(std::string_view json, std::uint32_t max_duration_secs) {
    boost::system::error_code error;
    const auto value = boost::json::parse(json, error);
    if (error || !value.is_object()) {
        return ProbeVerdict::NoAnswer;
    }
    const auto& answer = value.as_object();
    std::size_t videos = 0;
    if (const auto* streams = answer.if_contains("streams"); streams && streams->is_array()) {
        for (const auto& stream : streams->as_array()) {
            const auto* type =
                stream.is_object() ? stream.as_object().if_contains("codec_type") : nullptr;
            videos += type && type->is_string() && type->as_string() == "video" ? 1 : 0;
        }
    }
    if (videos == 0) {
        return ProbeVerdict::NoVideo;
    }
    if (videos > 1) {
        return ProbeVerdict::ManyVideos;
    }
    const auto* format = answer.if_contains("format");
    const auto* duration =
        format && format->is_object() ? format->as_object().if_contains("duration") : nullptr;
    const auto seconds = duration ? number_text(*duration) : std::nullopt;
    // A loop whose length cannot be told cannot be held to the limit.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        return ProbeVerdict::NoAnswer;
    }
    return *seconds > static_cast<double>(max_duration_secs) ? ProbeVerdict::TooLong
                                                             : ProbeVerdict::Accepted;
}

ProbeVerdict probe_canvas(const ProbeLimits& limits, const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    // An absolute path never reads as a protocol name.
    const std::vector<std::string> args = {
        "-v",   "error",         "-protocol_whitelist",
        "file", "-show_entries", "format=duration:stream=codec_type",
        "-of",  "json",          std::filesystem::absolute(file).string(),
    };
    try {
        util::OwnedChild child(util::ChildProcess::spawn(
            limits.ffprobe, args, util::Output::Capture, util::SpawnLimits{limits.memory_bytes}));
        const auto output = read_capped(child->take_stdout(), limits.output_cap, deadline);
        if (!output) {
            return ProbeVerdict::NoAnswer;
        }
        const auto status = child->wait_until(deadline);
        if (!status || !status->success()) {
            return ProbeVerdict::NoAnswer;
        }
        return judge_probe_output(*output, limits.max_duration_secs);
    } catch (const util::SpawnError& e) {
        util::log_warn(log_target, "ffprobe could not be started",
                       {{"error", std::string_view(e.what())}});
        return ProbeVerdict::NoAnswer;
    }
}

std::optional<std::string_view> canvas_content_type(std::string_view format) {
    if (format == "mp4") {
        return "video/mp4";
    }
    if (format == "webm") {
        return "video/webm";
    }
    return std::nullopt;
}

std::optional<std::string_view> clip_content_type(std::string_view format) {
    if (format == "mp4") {
        return "video/mp4";
    }
    if (format == "m4v") {
        return "video/x-m4v";
    }
    if (format == "mov") {
        return "video/quicktime";
    }
    if (format == "webm") {
        return "video/webm";
    }
    if (format == "mkv") {
        return "video/x-matroska";
    }
    return std::nullopt;
}

PlacedCanvas place_canvas(const storage::Database& db, const StoreSettings& settings,
                          const util::Uuid& account, const util::Uuid& track_id,
                          const util::Content& bytes, const std::optional<util::Uuid>& device,
                          Deadline deadline) {
    // Strangers and listeners never cost a file or a probe.
    const Placer first = catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        return placer_of(*conn, account, track_id);
    });
    if (!first.accepts_canvas) {
        throw util::ServiceError::conflict();
    }
    // Both formats say what they are in their first bytes; a large body is read from its file.
    const auto format = sniff_format(storing([&] { return bytes.head(sniff_bytes); }));
    if (!format) {
        throw util::ServiceError::invalid();
    }
    PlacedCanvas placed{storing([&] { return bytes.hash(); }), std::string(*format),
                        static_cast<std::int64_t>(bytes.size())};
    OwnedFile temporary(storing(
        [&] { return write_temporary(settings.canvas_dir, placed.hash, placed.format, bytes); }));
    if (placed.format == "mp4" && !core::clips::mp4_has_video_track(temporary.path())) {
        throw util::ServiceError::invalid();
    }
    {
        std::optional<util::Semaphore::Permit> turn;
        if (settings.probe.permits) {
            turn = settings.probe.permits->try_acquire_until(
                deadline.value_or(std::chrono::steady_clock::now() + settings.probe.time_limit));
            if (!turn) {
                throw util::ServiceError::unavailable();
            }
        }
        if (probe_canvas(settings.probe, temporary.path()) != ProbeVerdict::Accepted) {
            throw util::ServiceError::invalid();
        }
    }
    const auto final_path = settings.canvas_dir / (placed.hash + "." + placed.format);
    std::optional<std::string> replaced;
    {
        const auto held = lock_hash(placed.hash);
        catalog::guarded([&] {
            auto guard = storage::write_lock(db, deadline);
            auto tx = storage::begin_immediate(db);
            // Checked again: a role withdrawn, a track gone or a door closed meanwhile counts.
            const Placer placer = placer_of(*tx, account, track_id);
            if (!placer.accepts_canvas ||
                !within_quota(*tx, placer.library_id, track_id, placed.hash, placed.byte_size,
                              settings.library_quota_bytes)) {
                throw util::ServiceError::conflict();
            }
            const std::int64_t now = util::now_millis();
            replaced = linked_hash(*tx, track_id);
            bool known = false;
            {
                auto stmt = tx->cached("SELECT 1 FROM canvas WHERE hash = ?");
                stmt.bind(1, placed.hash);
                known = stmt.step();
            }
            tx->cached("INSERT INTO canvas (hash, format, byte_size, created_at) VALUES (?, ?, ?, "
                       "?) ON CONFLICT (hash) DO NOTHING")
                .bind(1, placed.hash)
                .bind(2, placed.format)
                .bind(3, placed.byte_size)
                .bind(4, now)
                .run();
            tx->cached("INSERT INTO track_canvas (track_id, library_id, canvas_hash, created_at) "
                       "VALUES (?, ?, ?, ?) ON CONFLICT (track_id) DO UPDATE SET canvas_hash = "
                       "excluded.canvas_hash, library_id = excluded.library_id, created_at = "
                       "excluded.created_at WHERE canvas_hash <> excluded.canvas_hash")
                .bind(1, track_id.to_string())
                .bind(2, placer.library_id.to_string())
                .bind(3, placed.hash)
                .bind(4, now)
                .run();
            record_track_event(*tx, placer, track_id, now, device);
            // The file takes its name under the hash's lock, before the row that names it is
            // visible; a canvas whose row was new loses the file again when the commit fails.
            storing([&] {
                core::atomic_file::replace(temporary.path(), final_path);
                temporary.keep();
                core::sync_directory(settings.canvas_dir);
            });
            try {
                tx.commit();
            } catch (...) {
                if (!known) {
                    std::error_code ignored;
                    std::filesystem::remove(final_path, ignored);
                }
                throw;
            }
        });
    }
    if (replaced && *replaced != placed.hash) {
        drop_canvas_if_unreferenced(db, settings.canvas_dir, *replaced);
    }
    return placed;
}

void remove_canvas(const storage::Database& db, const std::filesystem::path& canvas_dir,
                   const util::Uuid& account, const util::Uuid& track_id,
                   const std::optional<util::Uuid>& device, Deadline deadline) {
    const std::string removed = catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        const Placer placer = placer_of(*tx, account, track_id);
        auto hash = linked_hash(*tx, track_id);
        if (!hash) {
            throw util::ServiceError::not_found();
        }
        tx->cached("DELETE FROM track_canvas WHERE track_id = ?")
            .bind(1, track_id.to_string())
            .run();
        record_track_event(*tx, placer, track_id, util::now_millis(), device);
        tx.commit();
        return std::move(*hash);
    });
    drop_canvas_if_unreferenced(db, canvas_dir, removed);
}

std::optional<StoredCanvas> canvas_of_track(const storage::Database& db, const util::Uuid& account,
                                            const util::Uuid& track_id) {
    return catalog::guarded([&]() -> std::optional<StoredCanvas> {
        auto conn = db.acquire();
        auto stmt =
            conn->cached(util::sql<"SELECT c.hash, c.format FROM track_canvas tc JOIN canvas c ON "
                                   "c.hash = tc.canvas_hash "
                                   "JOIN track t ON t.id = tc.track_id ",
                                   catalog::kMemberJoin,
                                   " JOIN account a ON a.id = m.user_id AND a.disabled = 0 WHERE ",
                                   catalog::kVisibleToMember, " AND tc.track_id = ?">);
        stmt.bind(1, account.to_string()).bind(2, track_id.to_string());
        if (!stmt.step()) {
            return std::nullopt;
        }
        StoredCanvas canvas{std::string(stmt.row().text(0)), std::string(stmt.row().text(1))};
        if (!core::extract::is_hash_text(canvas.hash) || !is_stored_format(canvas.format)) {
            return std::nullopt;
        }
        return canvas;
    });
}

std::optional<std::string> canvas_format_for_member(const storage::Database& db,
                                                    const util::Uuid& account,
                                                    std::string_view hash) {
    return catalog::guarded([&]() -> std::optional<std::string> {
        auto conn = db.acquire();
        auto stmt = conn->cached(
            "SELECT c.format FROM canvas c WHERE c.hash = ?1 AND EXISTS (SELECT 1 FROM "
            "track_canvas tc JOIN library_member m ON m.library_id = tc.library_id JOIN account a "
            "ON a.id = m.user_id AND a.disabled = 0 WHERE tc.canvas_hash = ?1 AND m.user_id = ?2)");
        stmt.bind(1, hash).bind(2, account.to_string());
        auto format = stmt.scalar_text();
        if (!format || !is_stored_format(*format)) {
            return std::nullopt;
        }
        return format;
    });
}

std::optional<ClipSource> clip_of_track(const storage::Database& db, const util::Uuid& account,
                                        const util::Uuid& track_id) {
    auto track = catalog::media_source(db, account, track_id);
    if (!track || !track->is_available) {
        return std::nullopt;
    }
    return catalog::guarded([&]() -> std::optional<ClipSource> {
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT relative_path, format FROM track_clip WHERE track_id = ?");
        stmt.bind(1, track_id.to_string());
        if (!stmt.step()) {
            return std::nullopt;
        }
        return ClipSource{std::move(*track), std::string(stmt.row().text(0)),
                          std::string(stmt.row().text(1))};
    });
}

void run_sweep(std::stop_token stop, storage::Database db, std::filesystem::path canvas_dir) {
    util::run_every(stop, sweep_period, [&] {
        const auto report = sweep_canvas_store(db, canvas_dir, util::now_millis(), stop);
        if (report.files_removed > 0) {
            util::log_info(log_target, "the canvas sweep removed stray files",
                           {{"files", report.files_removed}});
        }
    });
}

namespace {

std::vector<std::string> unlinked_canvases(const storage::Database& db) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT hash FROM canvas c WHERE NOT EXISTS (SELECT 1 FROM "
                             "track_canvas tc WHERE tc.canvas_hash = c.hash)");
    std::vector<std::string> hashes;
    while (stmt.step()) {
        hashes.emplace_back(stmt.row().text(0));
    }
    return hashes;
}

// The hash of a name "<hash>.<format>", when it is one.
std::optional<std::string> stored_name_hash(std::string_view name) {
    const auto dot = name.find('.');
    if (dot != 64 || !core::extract::is_hash_text(name.substr(0, 64))) {
        return std::nullopt;
    }
    return std::string(name.substr(0, 64));
}

bool row_names_file(const storage::Database& db, const std::string& hash, std::string_view name) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT format FROM canvas WHERE hash = ?");
    stmt.bind(1, hash);
    const auto format = stmt.scalar_text();
    return format && name == hash + "." + *format;
}

std::int64_t modified_ms(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

} // namespace

CanvasSweepReport sweep_canvas_store(const storage::Database& db,
                                     const std::filesystem::path& canvas_dir, std::int64_t now_ms,
                                     std::stop_token stop) {
    CanvasSweepReport report;
    try {
        for (const auto& hash : unlinked_canvases(db)) {
            if (stop.stop_requested()) {
                return report;
            }
            drop_canvas_if_unreferenced(db, canvas_dir, hash);
            ++report.rows_offered;
        }
    } catch (const std::exception& e) {
        util::log_warn(log_target, "the canvas sweep could not read the store",
                       {{"error", std::string_view(e.what())}});
        return report;
    }
    DIR* folder = ::opendir(canvas_dir.c_str());
    if (!folder) {
        if (errno != ENOENT) {
            util::log_warn(log_target, "the canvas sweep could not read the store",
                           {{"error", std::error_code(errno, std::generic_category()).message()}});
        }
        return report;
    }
    struct Closer {
        DIR* folder;
        ~Closer() { ::closedir(folder); }
    } closer{folder};
    const int folder_fd = ::dirfd(folder);
    while (!stop.stop_requested()) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        try {
            struct stat info {};
            if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode) || now_ms - modified_ms(info) <= stray_file_age_ms) {
                continue;
            }
            const auto hash = stored_name_hash(name);
            std::optional<HashGuard> held;
            if (hash) {
                // A placement of the same canvas names its file under this lock.
                held.emplace(*hash);
                if (row_names_file(db, *hash, name)) {
                    continue;
                }
            }
            if (::unlinkat(folder_fd, name.c_str(), 0) == 0) {
                ++report.files_removed;
            }
        } catch (const std::exception& e) {
            util::log_warn(log_target, "the canvas sweep could not read the store",
                           {{"error", std::string_view(e.what())}});
            return report;
        }
    }
    return report;
}

} // namespace tarnwick::services::artwork
