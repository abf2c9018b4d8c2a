#include "openapi/schemas.hpp"

// The descriptions of the sign-in and credential bodies, the small library, upload and quality
// bodies, and the request bodies with decoders of their own.
namespace tarnwick::openapi {

namespace {

constexpr std::string_view account_roles[] = {"admin", "user"};

constexpr Field auth_user[] = {
    field("id", uuid),
    field("username", text),
    field("role", ref("AccountRole")),
    field("scopes", array_of(text))
        .omitted_when_empty()
        .doc("The scopes limiting this request, from the credential it arrived on \u2014\n"
             "an API token, or a session issued under a grant that carried some.\n"
             "\n"
             "Empty means unrestricted: a password login, or a token issued without\n"
             "any, both of which carry the account's full authority. A non-empty list is "
             "a restriction, and a route that needs\n"
             "more than the list grants must refuse rather than trust the account\n"
             "behind it. A token is handed to a script, and the point of writing\n"
             "scopes on it is that they hold."),
};

constexpr Field auth_tokens[] = {
    field("access_token", text),       field("refresh_token", text),   field("token_type", text),
    field("expires_in", int64_from_0), field("user", ref("AuthUser")), field("device_id", uuid),
};

constexpr Field refresh_request[] = {
    field("refresh_token", text),
};

constexpr Field setup_status_response[] = {
    field("required", boolean),
    field("music_folder_set", boolean)
        .doc("Whether the server was started with `TARNWICK_MUSIC_DIR`: the first\nlibrary is "
             "made of it, so the setup page asks for no folder."),
    field("setup_token_file", text)
        .or_null()
        .doc("Where the setup token is to be read: the `setup-token` file of the\nserver's data "
             "folder, while setup is still required and the token\ncame from that file; null "
             "otherwise (the operator set `TARNWICK_SETUP_TOKEN`,\nor an account exists)."),
};

constexpr Field setup_request[] = {
    field("username", text),
    field("password", text),
    field("setup_token", text)
        .or_null()
        .doc("The one-time setup token: the content of\n`<data dir>/setup-token`, or the value "
             "of `TARNWICK_SETUP_TOKEN` when\nthe operator set one. Optional in the schema so "
             "that a request without\nit is answered `403 setup_token_rejected` rather than a "
             "parse error."),
};

constexpr Field setup_response[] = {
    field("user_id", uuid),
    field("library", ref("CreateLibraryResponse"))
        .or_null()
        .doc("The first library, made of `TARNWICK_MUSIC_DIR` and already queued for\nits first "
             "scan, or `null` when the server made none: the setting is\nunset, its folder is "
             "missing or not a directory, or a library already\nexisted. Also `null` when the "
             "folder was too slow to answer within the\nwait: the library is then made after "
             "the answer, and listed once it is."),
};

constexpr Field api_token_record[] = {
    field("id", uuid),
    field("name", text),
    field("scopes", array_of(text)),
    field("expires_at", int64).or_null(),
    field("created_at", int64),
    field("last_used_at", int64).or_null(),
    field("revoked_at", int64).or_null(),
};

constexpr Field create_api_token_response[] = {
    field("secret", text)
        .doc("Shown once. Only its SHA-256 hash is stored, so it cannot be recovered."),
};

constexpr Field create_api_token_request[] = {
    field("name", text)
        .doc("What the token is for. Shown in the listing so a stale one can be told\n"
             "apart from a live one before it is revoked."),
    field("scopes", array_of(text)).defaulted_when_absent(),
};

constexpr Field change_password_request[] = {
    field("current_password", text)
        .doc("The web password the account has now: a session alone does not change\n"
             "it, so a borrowed device cannot lock its owner out."),
    field("new_password", text).doc("At least 12 bytes."),
};

constexpr Field sessions_ended[] = {
    field("ended", int64_from_0).doc("How many of the account's other sessions were ended."),
};

constexpr Field set_subsonic_credential_request[] = {
    field("password", text),
};

constexpr Field subsonic_credential_response[] = {
    field("api_key", text).doc("Shown once. Only its SHA-256 hash is stored by the server."),
};

constexpr Field stream_ticket_response[] = {
    field("url", text)
        .doc("Path to play from, already containing the ticket.\n"
             "\n"
             "**Always relative to this server**, never absolute \u2014 unlike a share URL,\n"
             "which is prefixed with `TARNWICK_PUBLIC_URL` because it is meant to be\n"
             "sent outside the application. Clients may safely reject an absolute or\n"
             "protocol-relative value here, and are encouraged to."),
    field("expires_at", int64),
};

constexpr Field oidc_link[] = {
    field("subject", text).doc("The identity's `sub`, as this client receives it."),
    field("linked_at", int64),
    field("last_sign_in_at", int64).or_null(),
};

constexpr Field own_oidc_link[] = {
    field("provider", text).doc("The provider's name, for *Link to \u2026*."),
    field("link", ref("OidcLink")).or_null(),
    field("created_by_provider", boolean)
        .doc("Whether the provider created this account: it has no password its\n"
             "owner knows, so only an administrator can unlink it."),
};

constexpr Field lastfm_authorization_response[] = {
    field("authorize_url", text)
        .doc("Last.fm's own authorisation page, carrying this server's application key\n"
             "and the return address. Never a secret: what makes the return trustworthy\n"
             "is the cookie set alongside it."),
    field("expires_in", int64_from_0)
        .doc("Seconds. A client that shows a countdown, or gives up, has the number."),
};

constexpr Field create_library_response[] = {
    field("library_id", uuid),
    field("scan_id", uuid),
};

constexpr Field filed_tree[] = {
    field("folders", array_of(ref("FiledFolder")))
        .doc("Every folder, siblings by name in natural order: numbers by value,\n"
             "letters case-folded."),
    field("unfiled_track_count", int64)
        .doc("The available tracks filed nowhere: the root's **Unfiled** entry."),
};

constexpr std::string_view credit_decision_kinds[] = {"split", "keep"};

constexpr Field credit_decision_record[] = {
    field("id", uuid),
    field("credit", text).doc("The credit as it read when the decision was taken."),
    field("decision", ref("CreditDecisionKind")),
    field("parts", array_of(text))
        .or_null()
        .omitted_when_absent()
        .doc("The names a split credits instead, in order; absent for a keep."),
    field("decided_by", text)
        .or_null()
        .doc("Who decided, by username; `null` once that account is gone."),
    field("decided_at", int64),
};

constexpr std::string_view quality_verdicts[] = {
    "lossy_source", "upsampled",  "padded", "unreadable",   "silent",
    "pending",      "consistent", "lossy",  "not_measured",
};

constexpr Field quality_verdict_count[] = {
    field("verdict", ref("QualityVerdict")),
    field("count", int64),
};

constexpr Field quality_summary[] = {
    field("enabled", boolean)
        .doc("Whether this server measures at all; `false` when the operator set\n"
             "`TARNWICK_QUALITY_PARALLELISM=0`."),
    field("lossless", int64).doc("Available lossless files, the ones the analysis is about."),
    field("measured", int64).doc("Of those, how many have a current measurement."),
    field("verdicts", array_of(ref("QualityVerdictCount")))
        .doc("Every verdict, worst first, zero counts included."),
    field("analysis", ref("QualityAnalysis")).doc("Where the analysis stands for this library."),
};

constexpr std::string_view analysis_states[] = {
    "off", "idle", "queued", "waiting_for_scan", "running",
};

constexpr Field quality_analysis[] = {
    field("state", ref("AnalysisState")),
    field("in_flight", int64).doc("How many of this library's files are being decoded right now."),
    field("pass_started_at", int64)
        .or_null()
        .doc("When the running pass began; `null` unless one is running."),
    field("last_measured_at", int64)
        .or_null()
        .doc("When a file of this library was last measured; `null` before any was."),
};

constexpr Field quality_track[] = {
    field("quality", ref("TrackQuality")),
};

constexpr Field track_quality_detail[] = {
    field("spectrum", array_of(double_number))
        .or_null()
        .doc("256 bands from 0 Hz to Nyquist, in dB under the loudest one; `null`\n"
             "when nothing was measured or the file was silent."),
};

constexpr Field track_quality[] = {
    field("verdict", ref("QualityVerdict")),
    field("cutoff_hz", double_number)
        .or_null()
        .doc("Where the wall stands, in hertz; `null` with no wall or no measurement."),
    field("wall_db", double_number)
        .or_null()
        .doc("How far the level falls across the steepest candidate, in dB."),
    field("nyquist_hz", double_number)
        .or_null()
        .doc("Half the sample rate: the most the file could hold."),
    field("effective_bits", int64)
        .or_null()
        .doc("How many bits the samples use; `null` for floating point."),
    field("analyzed_at", int64).or_null(),
};

constexpr Field upload_session_state[] = {
    field("session_id", uuid),
    field("next_chunk", int64)
        .doc("The fragment the server wants next. A client that restarts asks rather\n"
             "than assumes, so a lost acknowledgement costs one request instead of a\n"
             "transfer."),
    field("received_bytes", int64),
    field("chunk_bytes", int64)
        .doc("The size to send each fragment at, advertised rather than assumed."),
    field("expires_at", int64),
};

constexpr Field transcoding_profile_item[] = {
    field("client", text)
        .or_null()
        .doc("The client name this row overrides the default for; `null` on the\n"
             "default."),
    field("format", text)
        .doc("`mp3`, `opus` or `aac`; on an override also `raw`, which keeps that\n"
             "client on the original."),
    field("bitrate", int32_from_0)
        .or_null()
        .doc("The ceiling in kbit/s; `null` exactly when `format` is `raw`."),
    field("updated_at", int64),
};

constexpr Field transcoding_profile_request[] = {
    field("client", text)
        .or_null()
        .doc("The Subsonic client name this overrides the default for, trimmed and\n"
             "compared without ASCII case. Left out, the row is the account's default."),
    field("format", text)
        .doc("`mp3`, `opus` or `aac`; on an override also `raw`, which keeps that\n"
             "client on the original."),
    field("bitrate", int32_from_0)
        .or_null()
        .doc("The ceiling, from 32 to 512 kbit/s. Left out, the format's default; `raw`\n"
             "takes none."),
};

constexpr Field transcoding_profiles[] = {
    field("profiles", array_of(ref("TranscodingProfileItem")))
        .doc("The default first, then the overrides by client name."),
    field("seen_clients", array_of(text))
        .doc("The names this account's Subsonic clients have streamed with without\n"
             "asking for a format or a bit rate, since the server started. Those are\n"
             "the clients a profile reaches. In memory only, oldest first."),
};

constexpr Field purge_request[] = {
    field("track_ids", array_of(uuid)).or_null(),
    field("all", boolean).defaulted_when_absent(),
};

constexpr Field track_metadata_patch[] = {
    field("title", text).or_null(),
    field("sort_title", text).or_null(),
    field("year", int64).or_null(),
    field("track_number", int64).or_null(),
    field("disc_number", int64).or_null(),
    field("musicbrainz_recording_id", text).or_null(),
    field("comment", text).or_null(),
    field("artists", array_of(text))
        .or_null()
        .doc("The track's artists, in order, and its genres. Explicit lists rather\n"
             "than the `;`-joined string a file carries: that form exists because a\n"
             "tagger writes names however it likes and the mapper has to guess where\n"
             "one ends, which is not a guess worth reintroducing on a list someone\n"
             "typed on purpose."),
    field("genres", array_of(text)).or_null(),
};

constexpr Field upload_offer[] = {
    field("full_hash", text),
    field("size_bytes", int64),
    field("extension", text)
        .doc("Without its dot, and matched case-insensitively against the extensions\n"
             "the scanner can index. It is not proof of anything \u2014 the file is read\n"
             "for real at commit \u2014 but it is what makes a refusal cheap here rather\n"
             "than after the last byte."),
};

constexpr Field negotiate_uploads_request[] = {
    field("offers", array_of(ref("UploadOffer")))
        .doc("The files being offered. Bounded by `TARNWICK_UPLOAD_BATCH_LIMIT`: a\n"
             "batch exists so five thousand candidates are not five thousand round\n"
             "trips, not so they become one unbounded body."),
};

constexpr std::string_view upload_decisions[] = {
    "present",        "accepted",       "unsupported_format", "too_large",
    "quota_exceeded", "library_closed", "too_many_sessions",
};

constexpr Field upload_verdict[] = {
    field("full_hash", text),
    field("decision", ref("UploadDecision")),
    field("track_id", uuid)
        .or_null()
        .omitted_when_absent()
        .doc("Set when the decision is `present` \u2014 the track that already holds these\n"
             "bytes, so the client can reconcile without a catalogue sweep."),
    field("session", ref("UploadSessionState"))
        .or_null()
        .omitted_when_absent()
        .doc("Set when the decision is `accepted`."),
};

constexpr Field committed_upload[] = {
    field("track_id", uuid)
        .doc("The track the file became, available immediately rather than at the next\n"
             "scan."),
    field("full_hash", text)
        .doc("Recomputed from the bytes that arrived, never the one the client\n"
             "declared. At this moment, and only at this moment, both sides know their\n"
             "file and this track are the same bytes \u2014 which is the link a client\n"
             "would otherwise re-read the whole file to establish."),
};

constexpr Field negotiate_uploads_response[] = {
    field("verdicts", array_of(ref("UploadVerdict")))
        .doc("One verdict per offer, each carrying the hash it answers rather than\n"
             "relying on position."),
};

} // namespace

const TypeSpec AccountRole = enumeration("AccountRole", account_roles);
const TypeSpec AuthUser = object("AuthUser", auth_user);
const TypeSpec AuthTokens = object("AuthTokens", auth_tokens);
const TypeSpec RefreshRequest = object("RefreshRequest", refresh_request);
const TypeSpec ChangePasswordRequest = object("ChangePasswordRequest", change_password_request);
const TypeSpec SessionsEnded = object("SessionsEnded", sessions_ended);
const TypeSpec SetupStatusResponse = object("SetupStatusResponse", setup_status_response);
const TypeSpec SetupRequest = object("SetupRequest", setup_request);
const TypeSpec SetupResponse = object("SetupResponse", setup_response);
const TypeSpec ApiTokenRecord =
    object("ApiTokenRecord", api_token_record).doc("One issued API token, without its secret.");
const TypeSpec CreateApiTokenResponse =
    extension("CreateApiTokenResponse", "ApiTokenRecord", create_api_token_response)
        .doc("An issued token. The secret appears here and nowhere else, ever again.");
const TypeSpec CreateApiTokenRequest =
    object("CreateApiTokenRequest", create_api_token_request).doc("A token to issue.");
const TypeSpec SetSubsonicCredentialRequest =
    object("SetSubsonicCredentialRequest", set_subsonic_credential_request);
const TypeSpec SubsonicCredentialResponse =
    object("SubsonicCredentialResponse", subsonic_credential_response);
const TypeSpec StreamTicketResponse = object("StreamTicketResponse", stream_ticket_response);
const TypeSpec OidcLink =
    object("OidcLink", oidc_link).doc("A link between an account and an identity at the provider.");
const TypeSpec OwnOidcLink = object("OwnOidcLink", own_oidc_link)
                                 .doc("The asking account's link, under the configured provider.");
const TypeSpec LastFmAuthorizationResponse =
    object("LastFmAuthorizationResponse", lastfm_authorization_response)
        .doc("Where to send the person, and for how long the journey lasts.");
const TypeSpec CreateLibraryResponse = object("CreateLibraryResponse", create_library_response);
const TypeSpec FiledTree =
    object("FiledTree", filed_tree)
        .doc("A library's whole filed tree, as one flat list a client draws from.");
const TypeSpec CreditDecisionKind = enumeration("CreditDecisionKind", credit_decision_kinds)
                                        .doc("What was decided about a credit.");
const TypeSpec CreditDecisionRecord =
    object("CreditDecisionRecord", credit_decision_record).doc("A recorded decision.");
const TypeSpec QualityVerdict =
    enumeration("QualityVerdict", quality_verdicts)
        .doc("What the audio says about a file, against what its container claims.");
const TypeSpec TrackQuality =
    object("TrackQuality", track_quality).doc("One file's verdict and the numbers behind it.");
const TypeSpec QualityVerdictCount = object("QualityVerdictCount", quality_verdict_count)
                                         .doc("How many files of a library carry one verdict.");
const TypeSpec QualitySummary =
    object("QualitySummary", quality_summary).doc("A library's quality at a glance.");
const TypeSpec AnalysisState = enumeration("AnalysisState", analysis_states)
                                   .doc("What the analyser is doing about one library's files.");
const TypeSpec QualityAnalysis =
    object("QualityAnalysis", quality_analysis)
        .doc("The analyser's state, as one library's member may read it.");
const TypeSpec QualityTrack = extension("QualityTrack", "SongItem", quality_track)
                                  .doc("A song item of the quality list, with its verdict.");
const TypeSpec TrackQualityDetail =
    extension("TrackQualityDetail", "TrackQuality", track_quality_detail)
        .doc("One track's quality, with the averaged spectrum it was judged on.");
const TypeSpec UploadSessionState = object("UploadSessionState", upload_session_state)
                                        .doc("An open session, as the client needs to see it.");
const TypeSpec TranscodingProfileItem =
    object("TranscodingProfileItem", transcoding_profile_item)
        .doc("One row of an account's profile, as the routes show it.");
const TypeSpec TranscodingProfileRequest =
    object("TranscodingProfileRequest", transcoding_profile_request)
        .doc("A row to store, whole: a second `PUT` of the same `client` replaces it.");
const TypeSpec TranscodingProfiles =
    object("TranscodingProfiles", transcoding_profiles)
        .doc("An account's profile, and what the section offers for a new override.");
const TypeSpec PurgeRequest =
    object("PurgeRequest", purge_request)
        .doc("Which missing tracks to purge: named ones, or all of them, and never\n"
             "neither \u2014 a purge is explicit or it does not happen.");
const TypeSpec TrackMetadataPatch =
    object("TrackMetadataPatch", track_metadata_patch)
        .doc("Corrections to a track's tags, field by field.\n"
             "\n"
             "A real partial patch, in three states: **a field left out leaves that\n"
             "correction as it is**, `null` removes it, and a value sets it. A blank string\n"
             "reads as `null`, because a track with no title is not a correction anyone\n"
             "wants to store. The two lists follow the same three states, with one\n"
             "difference: `[]` is a value, since saying a track credits nobody is a\n"
             "correction rather than the absence of one.\n"
             "\n"
             "It was once wholesale \u2014 the body was every correction the track should\n"
             "carry afterwards \u2014 and that silently dropped whatever a client did not\n"
             "mention, including corrections another client had made. The only client that\n"
             "sent this patch always spelled every field out, `null` included, so the\n"
             "change leaves its requests meaning what they meant.\n"
             "\n"
             "Keeping a field's three states apart \u2014 left out, `null`, a value \u2014 is the\n"
             "whole contract of this patch: they are three different requests. The request\n"
             "decoder tells them apart by whether the member is in the body at all, and if\n"
             "it is, whether its value is `null`.");
const TypeSpec UploadOffer =
    object("UploadOffer", upload_offer)
        .doc("One file a client is offering, before any of its bytes have moved.\n"
             "\n"
             "`full_hash` is what the client computed over the whole file. It is used to\n"
             "avoid a transfer and never to establish an identity: the server recomputes\n"
             "it from the bytes it actually received, and an identity founded on what a\n"
             "client asserts would let any authorised member pass one file off as another.");
const TypeSpec NegotiateUploadsRequest =
    object("NegotiateUploadsRequest", negotiate_uploads_request);
const TypeSpec UploadDecision =
    enumeration("UploadDecision", upload_decisions).doc("What the server decided about one offer.");
const TypeSpec UploadVerdict =
    object("UploadVerdict", upload_verdict)
        .doc("One verdict, carrying back the hash it answers.\n"
             "\n"
             "The hash rather than a position: a client matching verdicts to offers by\n"
             "index is one reordering away from filing a session under the wrong file.");
const TypeSpec CommittedUpload =
    object("CommittedUpload", committed_upload).doc("What a committed upload became.");
const TypeSpec NegotiateUploadsResponse =
    object("NegotiateUploadsResponse", negotiate_uploads_response);

} // namespace tarnwick::openapi
