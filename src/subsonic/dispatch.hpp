#pragma once

#include <span>
#include <string_view>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

// The Subsonic method dispatcher: the one table of every dispatched method name and the handler
// that answers it. `stream`, `download` and `getCoverArt` are answered by the front end itself
// and are not in the table.
//
// A handler answers with its one answer element, or throws SubsonicError (or ServiceError, which
// the dispatcher maps). It reads its own parameters, checks its own rights and visibility, and
// runs on the request's worker. Plugging a method in is one line of the table in dispatch.cpp:
//
//     {"getAlbum", browse::get_album},
//
// where `browse::get_album` has the signature `MethodHandler`. The last argument is the method
// name, or for the entries that set one, the answer element name (the info and similar-songs
// pairs), so that one body can serve a group of names.
namespace tarnwick::subsonic {

using MethodHandler = SubsonicNode (*)(const state::AppState& state,
                                       const SubsonicPrincipal& caller,
                                       const SubsonicParams& params, std::string_view name);

struct MethodEntry {
    std::string_view name;
    // None while the method's handler has not landed: the name answers as unknown.
    MethodHandler handler = nullptr;
    // What the handler receives as its name; the method name when empty.
    std::string_view argument = {};
    // When not empty, a successful answer element is renamed to it (older methods answering
    // with a newer one's body).
    std::string_view answer_name = {};
};

// Every dispatched method name, one entry each.
std::span<const MethodEntry> method_table() noexcept;

// The entry of exactly this name (same length, same bytes), or none. Allocates nothing.
const MethodEntry* find_method(std::string_view name) noexcept;

// Runs the method: its answer element, or SubsonicError. A name without a handler is
// {0, "Requested method is not implemented"} without reading any parameter. A ServiceError of
// the handler is mapped (`service_error_to_subsonic`); a database failure that escaped as such is
// logged and answered as an internal failure.
SubsonicNode dispatch(const state::AppState& state, const SubsonicPrincipal& caller,
                      std::string_view name, const SubsonicParams& params);

} // namespace tarnwick::subsonic
