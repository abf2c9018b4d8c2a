// The update check's bodies: the status an administrator sees, the release channel, the
// administrator's answer and the channel manifest.

#include "openapi/schemas.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view channels[] = {"stable", "beta"};

constexpr Field update_status[] = {
    field("policy", text).doc("`TARNWICK_UPDATE_CHECK`: `ask`, `on` or `off`."),
    field("decision", boolean)
        .or_null()
        .doc("Under `ask`, the stored answer; `null` while nobody has answered, which\n"
             "is when the web client puts the question."),
    field("enabled", boolean).doc("Whether the server checks, all things considered."),
    field("current", text).doc("The running version."),
    field("channel", ref("Channel")).doc("The manifest this version follows."),
    field("latest", ref("Manifest"))
        .or_null()
        .doc("The manifest the last successful check read, while the check is on."),
    field("update_available", boolean)
        .doc("Whether that manifest names a version newer than the running one."),
    field("checked_at", int64).or_null().doc("When the last check ended, Unix epoch milliseconds."),
    field("failure", text)
        .or_null()
        .doc("Why the last check read nothing: `unreachable`, `status`, `unreadable`\n"
             "or `invalid`; `null` when it read a manifest."),
};

constexpr Field update_check_request[] = {
    field("enabled", boolean),
};

constexpr Field manifest[] = {
    field("version", text).doc("The newest version on the channel, without its `v`."),
    field("tag", text),
    field("published_at", text)
        .doc("When the release was published, RFC 3339, as the script wrote it."),
    field("page", text).doc("The release's page, where its notes and downloads are."),
    field("notes", text).or_null().doc("The notes alone, as Markdown, when the release has some."),
};

} // namespace

const TypeSpec Channel =
    enumeration("Channel", channels)
        .doc("Which manifest a server reads: a pre-release follows `beta.json`, which\n"
             "every release moves, so it hears of the stable version that follows it;\n"
             "any other version follows `stable.json`.");
const TypeSpec UpdateStatus =
    object("UpdateStatus", update_status)
        .doc("The update check as an administrator sees it (`GET /api/v2/server/update`).");
const TypeSpec UpdateCheckRequest =
    object("UpdateCheckRequest", update_check_request)
        .doc("An administrator's answer to \"may this server check for updates?\".");
const TypeSpec Manifest = object("Manifest", manifest).doc("A channel manifest.");

} // namespace tarnwick::openapi
