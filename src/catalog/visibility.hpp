#pragma once

// What makes a track `t` visible to an account: it is available, and its library is one the
// account is a member of. Every statement that asks is joined from these pieces
// (util::sql), so a change to what visible means is made here and nowhere else.
//
// The pieces differ only in how a statement binds the account (`?` in its place or `?1`), in a
// unary plus, which keeps SQLite from driving the read by that column's index, and in the one
// join that reaches the track's library through its genre; the statement that takes a steered
// piece says which plan it keeps.

#include "util/sql_text.hpp"

namespace tarnwick::catalog {

// The track's library joined to its memberships, as `m`; a visibility piece below completes it.
inline constexpr util::SqlPiece kMemberJoin{"JOIN library_member m ON m.library_id=t.library_id"};
// The same, never driven by the track's library (the read keeps to the index it starts from).
inline constexpr util::SqlPiece kMemberJoinSteered{
    "JOIN library_member m ON m.library_id=+t.library_id"};

// The same memberships joined on the library of a genre `g` the track is linked to, which is the
// track's own (a genre link names the library of both), after the genre and never before it
// (CROSS JOIN): the read keeps to the tracks it started from rather than to the library's.
inline constexpr util::SqlPiece kMemberJoinByGenre{
    "CROSS JOIN library_member m ON m.library_id=g.library_id"};

// The same memberships joined on the library of an album credit `ap`, which is its album's and so
// its tracks' own (a track lies in its album's library), after the credit and never before it
// (CROSS JOIN): the read keeps to the album's tracks in the index that lists them with their
// availability, without reading a track row for its library.
inline constexpr util::SqlPiece kMemberJoinByAlbumCredit{
    "CROSS JOIN library_member m ON m.library_id=ap.library_id"};

// The same with the track as the outer loop of the join (the read keeps to the track index it
// starts from, in that index's order).
inline constexpr util::SqlPiece kMemberCrossJoin{
    "CROSS JOIN library_member m ON m.library_id=t.library_id"};

// With the join: the membership is the account's, bound at this `?`, and the track available.
inline constexpr util::SqlPiece kVisibleToMember{"m.user_id=? AND t.is_available=1"};
// The same with the account bound as ?1.
inline constexpr util::SqlPiece kVisibleToFirst{"m.user_id=?1 AND t.is_available=1"};
// The same two with the availability never read from an index (the read keeps to the index of
// its order or of the ids it was given).
inline constexpr util::SqlPiece kVisibleToMemberSteered{"m.user_id=? AND +t.is_available=1"};
inline constexpr util::SqlPiece kVisibleToFirstSteered{"m.user_id=?1 AND +t.is_available=1"};

// For a statement over `track t` alone, without the join: the account is ?1, and the library is
// never taken from an index, so the read keeps to the index that gives its order.
inline constexpr util::SqlPiece kVisibleTrack{
    "t.is_available=1 AND +t.library_id IN (SELECT library_id FROM library_member WHERE "
    "user_id=?1)"};

// The same for a statement that walks many tracks (a deep page of every song): when the account
// is a member of every library, as in most households, no track's library is looked up among
// its memberships. SQLite tests that once per statement, since it names no column of `t`; the
// libraries' rows are read for it, so a new library the account is not a member of counts.
inline constexpr util::SqlPiece kVisibleTrackWalked{
    "t.is_available=1 AND (NOT EXISTS (SELECT 1 FROM library vl WHERE NOT EXISTS (SELECT 1 FROM "
    "library_member vm WHERE vm.library_id=vl.id AND vm.user_id=?1)) OR +t.library_id IN (SELECT "
    "library_id FROM library_member WHERE user_id=?1))"};

// The libraries the account ?1 is a member of (for `<library column> IN` this).
inline constexpr util::SqlPiece kLibrariesOfFirst{
    "(SELECT library_id FROM library_member WHERE user_id=?1)"};

// For a statement with the account's libraries as a table `libs` of its own (a WITH part with a
// `library_id` column, made once per statement): the track is available and in one of them.
inline constexpr util::SqlPiece kAvailableInLibs{
    "t.is_available=1 AND t.library_id IN (SELECT library_id FROM libs)"};

// For a statement over the memberships `m` of an account it binds itself: the track is available
// and in the membership's library.
inline constexpr util::SqlPiece kAvailableInMemberLibrary{
    "t.library_id=m.library_id AND t.is_available=1"};

// For a statement that binds the account by name (`:account`), with kMemberJoin.
inline constexpr util::SqlPiece kVisibleToNamedAccount{"m.user_id=:account AND t.is_available=1"};

// For a statement that walks track ids by an index and tells visibility from the library and
// the availability beside it: the libraries of the account ?1 within the filter ?2 (NULL, or a
// JSON array of library ids), to be taken with `t.is_available=1`, or with the ids of the
// unavailable tracks below left out.
inline constexpr util::SqlPiece kFilteredLibrariesOfFirst{
    "(SELECT m.library_id FROM library_member m WHERE m.user_id=?1 AND (?2 IS NULL OR "
    "m.library_id IN (SELECT value FROM json_each(?2))))"};
// The ids of the unavailable tracks of the account ?1's libraries (a few, by their own index).
inline constexpr util::SqlPiece kUnavailableOfFirst{
    "(SELECT u.id FROM library_member m JOIN track u ON u.library_id=m.library_id AND "
    "u.is_available=0 WHERE m.user_id=?1)"};

// For a genre link `tg` of a genre row `g` (a link lies in its genre row's library, which is its
// track's): the track is not among that library's unavailable tracks, found by a probe of their
// own small index (library, availability, id). Probing it per link costs less than building the
// list of every unavailable track of the account's libraries for each statement.
inline constexpr util::SqlPiece kLinkedTrackNotUnavailable{
    "NOT EXISTS (SELECT 1 FROM track u INDEXED BY track_unavailable_mix_idx WHERE "
    "u.library_id=g.library_id AND u.is_available=0 AND u.id=tg.track_id)"};

// What makes an album `al` visible: it holds an available track (the album's own tracks, by
// their album index), and its library is one the account is a member of, either joined as `m`
// (kAlbumMemberJoin, completed by the statement's `m.user_id`) or, without the join, the account
// bound as ?1.
inline constexpr util::SqlPiece kAlbumHasAvailableTrack{
    "EXISTS (SELECT 1 FROM track ta WHERE ta.album_id=al.id AND ta.is_available=1)"};
inline constexpr util::SqlPiece kAlbumMemberJoin{
    "JOIN library_member m ON m.library_id=al.library_id"};
// The same with the album as the outer loop of the join (the read keeps to the album index it
// starts from, in that index's order, or to the albums it was given).
inline constexpr util::SqlPiece kAlbumMemberCrossJoin{
    "CROSS JOIN library_member m ON m.library_id=al.library_id"};
inline constexpr util::SqlPiece kAlbumInLibraryOfFirst{
    "al.library_id IN (SELECT library_id FROM library_member WHERE user_id=?1)"};

} // namespace tarnwick::catalog
