#include "openapi/schemas.hpp"

// The descriptions of the scrobbling bodies: the providers, a link's state, a declared
// destination and why it may not be linkable, an uncertain entry, the answer to its retry and
// the credential an account presents.
namespace tarnwick::openapi {

namespace {

constexpr std::string_view scrobble_providers[] = {"listenbrainz", "maloja", "lastfm"};
constexpr std::string_view scrobble_unavailable_words[] = {"no_application_configured",
                                                           "browser_journey_needs_https"};

constexpr Field scrobble_link_state[] = {
    field("provider", ref("ScrobbleProvider")),
    field("destination", text)
        .doc("Which instance of it. An account may hold one link per instance, so the\n"
             "recipient alone no longer names a row here."),
    field("health", text)
        .doc("`healthy`, `degraded` or `broken`.\n"
             "\n"
             "**`healthy` cannot mean \"the token is still good\".** A valid link with\n"
             "three thousand listens waiting since this morning is broken in every\n"
             "sense the person cares about, and that silent failure is the whole\n"
             "reason a durable queue is visible at all."),
    field("pending", int64).doc("Waiting, and never attempted."),
    field("retrying", int64).doc("Waiting after at least one failure."),
    field("uncertain", int64)
        .doc("Ambiguous, and still asking the person to decide. An entry that has been\n"
             "retried stops being counted here, without being erased."),
    field("oldest_pending_at", int64).or_null(),
    field("last_success_at", int64).or_null(),
    field("last_failure", text)
        .or_null()
        .doc("A normalised cause \u2014 `rate_limited`, `auth_broken` \u2014 or nothing."),
};

constexpr Field uncertain_scrobble[] = {
    field("id", uuid).doc("The entry's public name, and the only one this API will accept back."),
    field("provider", ref("ScrobbleProvider")),
    field("destination", text)
        .doc("Which instance of that recipient the listen was queued for.\n"
             "\n"
             "The recipient alone does not name it. An operator may declare several\n"
             "instances of one destination, and a household server where everybody\n"
             "self-hosts a Maloja is the ordinary case \u2014 so an entry that said only\n"
             "`maloja` would ask somebody to choose the fate of a listen without telling\n"
             "them which of their two instances may already hold it. The server refuses\n"
             "to make that choice for them; this is what makes it a choice they can\n"
             "actually make."),
    field("played_at", int64).doc("When the listen happened, not when it was queued."),
    field("attempts", int64),
    field("last_failure", text)
        .or_null()
        .doc("A normalised cause. An entry reaches this listing two ways and each\n"
             "writes its own: `ambiguous`, when the adapter could not tell whether\n"
             "the submission arrived, and `interrupted`, when a previous process left\n"
             "the row claimed and this one recovered it."),
    field("updated_at", int64),
};

constexpr Field retried_scrobble_response[] = {
    field("id", uuid)
        .doc("The new entry. The ambiguous one it came from stays where it was \u2014 it\n"
             "must, because erasing it would falsify the only trace explaining why a\n"
             "duplicate exists."),
};

constexpr Field link_scrobble_request[] = {
    field("secret", text)
        .doc("Never read back. Like every other secret here it is replaced rather than\n"
             "shown, and the service seals it under the instance key."),
};

constexpr Field scrobble_destination_name[] = {
    field("provider", ref("ScrobbleProvider")),
    field("destination", text)
        .doc("The name to put in the path of `PUT "
             "/api/v2/scrobble-links/{provider}/{destination}`."),
    field("available", boolean).doc("Whether this server can actually link it right now."),
    field("unavailable", ref("ScrobbleUnavailable"))
        .or_null()
        .omitted_when_absent()
        .doc("And when it cannot, why.\n"
             "\n"
             "Published here rather than left to be discovered: a link that fails\n"
             "later with no explanation is the silent failure this whole feature spends\n"
             "itself preventing. Last.fm is the one recipient that can be declared and\n"
             "still unusable, because its journey needs an application the operator\n"
             "registered and an `https` address to bring a person back to."),
};

} // namespace

const TypeSpec ScrobbleProvider =
    enumeration("ScrobbleProvider", scrobble_providers)
        .doc("A destination the server can be taught to speak to.\n"
             "\n"
             "The vocabulary is CHECK-constrained in the schema, so this enum and that\n"
             "constraint are one fact written twice on purpose: the database refuses a\n"
             "value this cannot name.");
const TypeSpec ScrobbleLinkState =
    object("ScrobbleLinkState", scrobble_link_state)
        .doc("What one link's queue looks like from outside: counters, never content.");
const TypeSpec UncertainScrobble =
    object("UncertainScrobble", uncertain_scrobble)
        .doc("One listen whose fate is unknown, named so that it can be answered.\n"
             "\n"
             "Carries no title and no artists \u2014 only the entry's own state, and\n"
             "`played_at`, which lets a client match it against a listen it already holds\n"
             "from its history.");
const TypeSpec RetriedScrobbleResponse =
    object("RetriedScrobbleResponse", retried_scrobble_response)
        .doc("What a deliberate retry produced.");
const TypeSpec LinkScrobbleRequest =
    object("LinkScrobbleRequest", link_scrobble_request)
        .doc("The credential an account presents at a destination.");
const TypeSpec ScrobbleDestinationName =
    object("ScrobbleDestinationName", scrobble_destination_name)
        .doc("One instance a member may link to, named without its address.");
const TypeSpec ScrobbleUnavailable =
    enumeration("ScrobbleUnavailable", scrobble_unavailable_words)
        .doc("Why a declared instance cannot be linked \u2014 a code, not a sentence.\n"
             "\n"
             "This was once an English sentence, printed verbatim into a web\n"
             "client that ships in two languages: a French reader was told, in English,\n"
             "what to change in their configuration. A reason only helps whoever can read\n"
             "it, so what crosses the wire is the case and the wording belongs to whoever\n"
             "is doing the telling. The two cases are the two things an operator can\n"
             "actually change.");

} // namespace tarnwick::openapi
