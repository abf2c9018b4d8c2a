#include "services/playlists/smart_evaluation.hpp"

#include "catalog/visibility.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/statement_limits.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"
#include "json/writer.hpp"

#include "core/names.hpp"

#include <sqlite3.h>

#include <limits>

namespace tarnwick::services::playlists {

namespace {

constexpr std::string_view kLogTarget = "tarnwick_server::services::smart_playlists::evaluation";
constexpr std::int64_t kDayMs = 86400000;

using util::saturating_add;
using util::saturating_mul;
using util::saturating_sub;

// 00:00 UTC of a validated "YYYY-MM-DD" day, in Unix milliseconds.
std::int64_t day_start_ms(std::string_view date) {
    using namespace std::chrono;
    const int y = std::stoi(std::string(date.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(date.substr(8, 2))));
    const sys_days start{year{y} / month{m} / day{d}};
    return saturating_mul(start.time_since_epoch().count(), kDayMs);
}

std::string_view op_code(SmartOperator op) noexcept {
    switch (op) {
    case SmartOperator::Is:
        return "eq";
    case SmartOperator::IsNot:
        return "ne";
    case SmartOperator::Contains:
        return "has";
    case SmartOperator::NotContains:
        return "hasnt";
    case SmartOperator::StartsWith:
        return "sw";
    case SmartOperator::EndsWith:
        return "ew";
    case SmartOperator::GreaterThan:
        return "gt";
    case SmartOperator::LessThan:
        return "lt";
    case SmartOperator::Between:
        return "bt";
    case SmartOperator::InTheLast:
    case SmartOperator::After:
        return "ge";
    case SmartOperator::NotInTheLast:
    case SmartOperator::Before:
        return "lt";
    }
    return "eq";
}

struct Operands {
    std::optional<std::string> v;
    std::optional<std::string> k;
    std::optional<std::int64_t> n;
    std::optional<std::int64_t> m;
};

Operands operands(const SmartCondition& condition, std::int64_t now_ms) {
    Operands out;
    switch (kind_of(condition.field)) {
    case ValueKind::Text: {
        const auto& text = std::get<std::string>(condition.value);
        out.v = text;
        out.k = core::scanner::canonical_name(text);
        break;
    }
    case ValueKind::Number:
        if (const auto* pair =
                std::get_if<std::pair<std::int64_t, std::int64_t>>(&condition.value)) {
            out.n = pair->first;
            out.m = pair->second;
        } else {
            out.n = std::get<std::int64_t>(condition.value);
        }
        break;
    case ValueKind::Flag:
        out.n = std::get<bool>(condition.value) ? 1 : 0;
        break;
    case ValueKind::Date:
        if (condition.op == SmartOperator::InTheLast ||
            condition.op == SmartOperator::NotInTheLast) {
            out.n = saturating_sub(now_ms,
                                   saturating_mul(std::get<std::int64_t>(condition.value), kDayMs));
        } else {
            const std::int64_t start = day_start_ms(std::get<std::string>(condition.value));
            out.n = condition.op == SmartOperator::After ? saturating_add(start, kDayMs) : start;
        }
        break;
    case ValueKind::Extension:
    case ValueKind::Identifier:
        out.v = std::get<std::string>(condition.value);
        break;
    }
    return out;
}

// ---- The statement ----
// Built once from fixed fragments; nothing of a rule set ever becomes SQL text.

// A text test of `x` (already lower-cased, '' when missing) against the condition.
std::string text_test(const std::string& x) {
    return "CASE j.o WHEN 'eq' THEN " + x + " = j.y WHEN 'ne' THEN " + x +
           " <> j.y WHEN 'has' THEN instr(" + x + ", j.y) > 0 WHEN 'hasnt' THEN instr(" + x +
           ", j.y) = 0 WHEN 'sw' THEN substr(" + x +
           ", 1, length(j.v)) = j.y WHEN 'ew' THEN length(" + x + ") >= length(j.v) AND substr(" +
           x + ", -length(j.v)) = j.y END";
}

// A test over a set of names; `names` selects rows with columns name and canon for c.
std::string name_set_test(const std::string& names) {
    const std::string any = "EXISTS (SELECT 1 FROM " + names + " AND ";
    return "CASE j.o WHEN 'eq' THEN " + any + "nm.canon = j.k) WHEN 'ne' THEN NOT " + any +
           "nm.canon = j.k) WHEN 'has' THEN " + any + "instr(lower(nm.name), j.y) > 0) " +
           "WHEN 'hasnt' THEN NOT " + any + "instr(lower(nm.name), j.y) > 0) WHEN 'sw' THEN " +
           any + "substr(lower(nm.name), 1, length(j.v)) = j.y) WHEN 'ew' THEN " + any +
           "length(nm.name) >= length(j.v) AND substr(lower(nm.name), -length(j.v)) = j.y) END";
}

std::string number_test(const std::string& x) {
    return "CASE j.o WHEN 'eq' THEN " + x + " = j.n WHEN 'ne' THEN " + x +
           " IS NOT j.n WHEN 'gt' THEN " + x + " > j.n WHEN 'lt' THEN " + x +
           " < j.n WHEN 'bt' THEN " + x + " BETWEEN j.n AND j.m END";
}

std::string date_test(const std::string& x) {
    return "CASE j.o WHEN 'ge' THEN " + x + " >= j.n WHEN 'lt' THEN COALESCE(" + x +
           ", 0) < j.n END";
}

std::string condition_test() {
    const std::string artists =
        "(SELECT a.name AS name, a.canonical_name AS canon FROM track_participant tp "
        "JOIN artist a ON a.id = tp.artist_id WHERE tp.track_id = c.id AND tp.role = 'artist') "
        "nm WHERE 1";
    const std::string album_artists =
        "(SELECT a.name AS name, a.canonical_name AS canon FROM album_participant ap "
        "JOIN artist a ON a.id = ap.artist_id WHERE ap.album_id = c.album_id "
        "AND ap.role = 'albumartist') nm WHERE 1";
    const std::string genres =
        "(SELECT g.name AS name, g.canonical_name AS canon FROM track_genre tg "
        "JOIN genre g ON g.id = tg.genre_id WHERE tg.track_id = c.id) nm WHERE 1";
    return "CASE j.f"
           " WHEN 'title' THEN " +
           text_test("lower(COALESCE(c.title, ''))") + " WHEN 'album' THEN " +
           text_test("lower(COALESCE(c.album_title, ''))") + " WHEN 'artist' THEN " +
           name_set_test(artists) + " WHEN 'album_artist' THEN " + name_set_test(album_artists) +
           " WHEN 'genre' THEN " + name_set_test(genres) + " WHEN 'year' THEN " +
           number_test("c.year") + " WHEN 'rating' THEN " + number_test("c.rating") +
           " WHEN 'play_count' THEN " + number_test("c.play_count") + " WHEN 'duration' THEN " +
           number_test("(c.duration_ms / 1000)") + " WHEN 'bitrate' THEN " +
           number_test("c.bitrate") + " WHEN 'last_played' THEN " + date_test("c.last_played") +
           " WHEN 'date_added' THEN " + date_test("c.created_at") +
           " WHEN 'starred' THEN c.starred = (j.n = 1)"
           " WHEN 'format' THEN CASE j.o WHEN 'eq' THEN lower(c.relative_path) LIKE '%.' || j.v"
           " WHEN 'ne' THEN NOT (lower(c.relative_path) LIKE '%.' || j.v) END"
           " WHEN 'library' THEN CASE j.o WHEN 'eq' THEN c.library_id = j.v"
           " WHEN 'ne' THEN c.library_id <> j.v END"
           " END";
}

std::string build_statement() {
    const std::string test = "COALESCE((" + condition_test() + "), 0)";
    return "WITH conds AS MATERIALIZED ("
           "SELECT json_extract(value, '$.f') AS f, json_extract(value, '$.o') AS o, "
           "json_extract(value, '$.v') AS v, lower(json_extract(value, '$.v')) AS y, "
           "json_extract(value, '$.k') AS k, json_extract(value, '$.n') AS n, "
           "json_extract(value, '$.m') AS m FROM json_each(?3)), "
           "c AS ("
           "SELECT t.id AS id, COALESCE(o.title, t.title) AS title, t.album_title AS album_title, "
           "t.artist_display AS artist_display, COALESCE(o.year, t.year) AS year, "
           "t.duration_ms AS duration_ms, t.bitrate AS bitrate, t.relative_path AS relative_path, "
           "t.created_at AS created_at, t.library_id AS library_id, t.album_id AS album_id, "
           "EXISTS (SELECT 1 FROM user_star s WHERE s.user_id = ?1 AND s.entity_type = 'track' "
           "AND s.entity_id = t.id) AS starred, "
           "COALESCE((SELECT r.rating FROM user_rating r WHERE r.user_id = ?1 "
           "AND r.entity_type = 'track' AND r.entity_id = t.id), 0) AS rating, "
           "COALESCE((SELECT ps.play_count FROM play_summary ps WHERE ps.user_id = ?1 "
           "AND ps.track_id = t.id), 0) AS play_count, "
           "(SELECT ps.last_played_at FROM play_summary ps WHERE ps.user_id = ?1 "
           "AND ps.track_id = t.id) AS last_played "
           "FROM track t " +
           std::string(catalog::kMemberJoin.view()) +
           " LEFT JOIN track_override o ON o.track_id = t.id WHERE " +
           std::string(catalog::kVisibleToFirst.view()) +
           ") "
           "SELECT c.id FROM c WHERE ?4 = 0 OR CASE ?2 "
           "WHEN 'all' THEN NOT EXISTS (SELECT 1 FROM conds j WHERE NOT " +
           test +
           ") "
           "WHEN 'any' THEN EXISTS (SELECT 1 FROM conds j WHERE " +
           test +
           ") ELSE 0 END "
           "ORDER BY CASE WHEN ?5 = 99 THEN random() ELSE 0 END, "
           "(CASE (?5 + 1) / 2 WHEN 1 THEN c.title WHEN 2 THEN c.artist_display "
           "WHEN 3 THEN c.album_title WHEN 4 THEN c.year WHEN 5 THEN c.rating "
           "WHEN 6 THEN c.play_count WHEN 7 THEN c.last_played WHEN 8 THEN c.created_at "
           "WHEN 9 THEN c.duration_ms WHEN 10 THEN c.bitrate ELSE 0 END) IS NULL, "
           "CASE ?5 WHEN 1 THEN c.title WHEN 3 THEN c.artist_display WHEN 5 THEN c.album_title "
           "END COLLATE NOCASE ASC, "
           "CASE ?5 WHEN 2 THEN c.title WHEN 4 THEN c.artist_display WHEN 6 THEN c.album_title "
           "END COLLATE NOCASE DESC, "
           "CASE ?5 WHEN 7 THEN c.year WHEN 9 THEN c.rating WHEN 11 THEN c.play_count "
           "WHEN 13 THEN c.last_played WHEN 15 THEN c.created_at WHEN 17 THEN c.duration_ms "
           "WHEN 19 THEN c.bitrate END ASC, "
           "CASE ?5 WHEN 8 THEN c.year WHEN 10 THEN c.rating WHEN 12 THEN c.play_count "
           "WHEN 14 THEN c.last_played WHEN 16 THEN c.created_at WHEN 18 THEN c.duration_ms "
           "WHEN 20 THEN c.bitrate END DESC, "
           "c.title COLLATE NOCASE ASC, c.id ASC "
           "LIMIT ?6";
}

const std::string& evaluation_statement() {
    static const std::string text = build_statement();
    return text;
}

// Installs the budget check for one statement and removes it on every way out, so the
// connection goes back to the pool without it.
class ProgressHandler {
public:
    ProgressHandler(storage::Connection& connection, EvaluationBudget& budget)
        : connection_(connection) {
        storage::set_progress_check(connection_, &count_progress, &budget);
    }
    ~ProgressHandler() { storage::set_progress_check(connection_, nullptr, nullptr); }
    ProgressHandler(const ProgressHandler&) = delete;
    ProgressHandler& operator=(const ProgressHandler&) = delete;

private:
    storage::Connection& connection_;
};

} // namespace

static_assert(kProgressPeriod == storage::kLimitCheckPeriod,
              "the budget counts the steps between two calls of the limits check");

int count_progress(void* context) noexcept {
    auto* budget = static_cast<EvaluationBudget*>(context);
    budget->steps = budget->steps > std::numeric_limits<std::uint64_t>::max() - kProgressPeriod
                        ? std::numeric_limits<std::uint64_t>::max()
                        : budget->steps + kProgressPeriod;
    if (budget->steps > budget->step_budget ||
        std::chrono::steady_clock::now() - budget->started >= budget->time_limit) {
        budget->stop->store(true);
        return 1;
    }
    return 0;
}

std::string compile_conditions(const SmartRules& rules, std::int64_t now_ms) {
    std::string out;
    auto array = json::begin_array(out, rules.conditions.size());
    for (const SmartCondition& condition : rules.conditions) {
        const Operands o = operands(condition, now_ms);
        auto item = json::element_object(array, 6);
        json::field_str(item, "f", word(condition.field));
        json::field_str(item, "o", op_code(condition.op));
        json::field_opt_str(item, "v", o.v);
        json::field_opt_str(item, "k", o.k);
        json::field_opt_i64(item, "n", o.n);
        json::field_opt_i64(item, "m", o.m);
        json::end_object(item);
    }
    json::end_array(array);
    return out;
}

std::int64_t sort_key(const SmartRules& rules) noexcept {
    if (!rules.sort) {
        return 0;
    }
    if (*rules.sort == SmartSort::Random) {
        return 99;
    }
    const auto position = static_cast<std::int64_t>(*rules.sort);
    return 2 * position + (rules.order == SmartOrder::Asc ? 1 : 2);
}

std::vector<std::string>
run_evaluation_query(const storage::Database& db, const EvaluationQuery& query,
                     std::uint64_t step_budget, std::atomic<bool>& stop,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto conn = db.acquire(deadline);
    EvaluationBudget budget;
    budget.step_budget = step_budget;
    budget.stop = &stop;
    budget.started = std::chrono::steady_clock::now();
    std::vector<std::string> ids;
    auto stmt = conn->cached(evaluation_statement());
    const ProgressHandler handler(*conn, budget);
    stmt.bind(1, query.account);
    stmt.bind(2, query.mode);
    stmt.bind(3, query.conditions);
    stmt.bind(4, query.count);
    stmt.bind(5, query.sort_key);
    stmt.bind(6, query.limit);
    while (stmt.step()) {
        ids.emplace_back(stmt.row().text(0));
    }
    return ids;
}

std::vector<util::Uuid> evaluate(const services::ServiceState& state, const util::Uuid& account,
                                 const SmartRules& rules,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    EvaluationQuery query;
    query.account = account.to_string();
    query.mode = std::string(word(rules.match));
    query.conditions = compile_conditions(rules, util::now_millis());
    query.count = static_cast<std::int64_t>(rules.conditions.size());
    query.sort_key = sort_key(rules);
    query.limit = rules.effective_limit();

    auto& limits = *state.services->smart_playlists;
    std::optional<util::Semaphore::Permit> permit;
    if (deadline) {
        permit = limits.evaluations.try_acquire_until(*deadline);
        if (!permit) {
            // The request's time is up; its answer has gone out already.
            throw util::ServiceError::unavailable();
        }
    } else {
        permit = limits.evaluations.acquire();
    }
    const auto budget = limits.step_budget.load();
    std::atomic<bool> stop{false};
    std::vector<std::string> texts;
    limits.started.fetch_add(1);
    try {
        texts = run_evaluation_query(
            *state.db, query, budget < 0 ? 0 : static_cast<std::uint64_t>(budget), stop, deadline);
    } catch (const storage::Error& e) {
        if (stop.load()) {
            limits.stopped.fetch_add(1);
            util::log_warn(kLogTarget,
                           "a smart playlist evaluation passed its budget and was stopped");
            throw util::ServiceError::unavailable();
        }
        throw util::ServiceError::database(e.what());
    }
    permit.reset();
    std::vector<util::Uuid> ids;
    ids.reserve(texts.size());
    try {
        for (const std::string& text : texts) {
            ids.push_back(storage::decode_uuid(text));
        }
    } catch (const std::exception& e) {
        throw util::ServiceError::database(e.what());
    }
    return ids;
}

} // namespace tarnwick::services::playlists
