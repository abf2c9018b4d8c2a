#pragma once

// The playlist listing's JSON text (`write_list` of a listing read as texts), kept
// (in the database's store of kept answers) per reader and listing (own, or with others' public
// playlists) beside the marks its songs were written with. A star, a rating or a play moves the
// change counter of a table every song's marks come from, and so ends every whole answer holding
// songs; but the listing changes only when the marks of one of its own songs change. While the
// other tables it was read from stand, the listing is kept when its songs' marks read again (the
// kept song texts' own marks, catalog::load_song_texts) are the ones it was written with: a
// star elsewhere costs a read of the stars, not the whole listing written again.
//
//     auto answer = api::playlists::listing_answer(db, conn, reader, true);
//     out.append(*answer->text);

#include <memory>

#include "http/kept_answer.hpp"
#include "storage/database.hpp"
#include "storage/verified_cache.hpp"
#include "util/uuid.hpp"

namespace tarnwick::api::playlists {

// The listing as `write_list(read_playlist_texts(db, conn, reader, include_public))` writes it,
// or the one kept for it while it holds. Inside a transaction of the caller's, `counters_before`
// are the counters taken before it began (nothing read there is kept without them), and a kept
// listing is taken only when its tables stand both then and now, so that it is the listing of
// the transaction's own view. The answer's tables go to the enclosing `TablesRead`, so a
// remembered answer holding it is kept under them.
std::shared_ptr<const http::KeptAnswer>
listing_answer(const storage::Database& db, storage::Connection& conn, const util::Uuid& reader,
               bool include_public,
               std::shared_ptr<const storage::VerifiedCache::Counters> counters_before = nullptr);

} // namespace tarnwick::api::playlists
