// Component schemas derived from the body descriptions, and the collector rule: extended
// component first, then the fields' components in declaration order with repeats, then the
// nested collectors in the same order.
#include <gtest/gtest.h>

#include "openapi/schemas.hpp"
#include "openapi/types.hpp"

namespace tarnwick::openapi {
namespace {

std::string written(const TypeSpec& spec) {
    std::string out;
    schema_of(spec).to_json(out);
    return out;
}

std::vector<std::string> names_of(const Registrations& list) {
    std::vector<std::string> names;
    for (const auto& registration : list) {
        names.push_back(registration.name);
    }
    return names;
}

TEST(OpenApiComponentSchemas, SmallBodiesAreWrittenExactly) {
    EXPECT_EQ(written(ErrorResponse),
              R"({"type":"object","required":["code","message"],"properties":)"
              R"({"code":{"type":"string"},"message":{"type":"string"}}})");
    EXPECT_EQ(written(SyncAckRequest),
              R"({"type":"object","required":["device_id","cursor"],"properties":)"
              R"({"cursor":{"type":"integer","format":"int64"},)"
              R"("device_id":{"type":"string","format":"uuid"}}})");
    EXPECT_EQ(written(ReadyResponse),
              R"({"type":"object","required":["status","database"],"properties":)"
              R"({"database":{"type":"string"},"status":{"type":"string"}}})");
    EXPECT_EQ(written(LoginRequest),
              R"({"type":"object","required":["username","password","device_name"],)"
              R"("properties":{"device_name":{"type":"string"},"password":{"type":"string"},)"
              R"("username":{"type":"string"}}})");
}

TEST(OpenApiComponentSchemas, ProbeResponseWritesAWholeMinimum) {
    EXPECT_EQ(written(ProbeResponse),
              R"({"type":"object","required":["status","version","schema","source"],)"
              R"("properties":{"schema":{"type":"integer","format":"int32","minimum":0},)"
              R"("source":{"type":"string","description":"The source of this version: the )"
              R"(repository at the tag `v<version>`,\noffered to every network user as )"
              "AGPL-3.0 \xc2\xa7"
              R"(13 requires. Public like\nthe probe, so the sign-in page can link to it )"
              R"(before anyone signs in."},"status":{"type":"string"},)"
              R"("version":{"type":"string"}}})");
}

TEST(OpenApiComponentSchemas, NullableFieldsAreLeftOutOfRequired) {
    EXPECT_EQ(written(FiledFolder),
              R"({"type":"object","description":"A filed folder, without its tracks.",)"
              R"("required":["id","name","track_count"],"properties":{)"
              R"("id":{"type":"string","format":"uuid"},"name":{"type":"string"},)"
              R"("parent_id":{"type":["string","null"],"format":"uuid",)"
              R"("description":"`null` at the root."},)"
              R"("track_count":{"type":"integer","format":"int64",)"
              R"("description":"The available tracks filed directly in it."}}})");

    const std::string web = written(WebAuthResponse);
    EXPECT_NE(web.find(R"("required":["access_token","token_type","expires_in","user",)"
                       R"("device_id"])"),
              std::string::npos);
    EXPECT_NE(web.find(R"("properties":{"access_token":{"type":"string"},)"
                       R"("device_id":{"type":"string","format":"uuid"},)"
                       R"("expires_in":{"type":"integer","format":"int64","minimum":0},)"
                       R"("return_to":{"type":["string","null"],"description":)"),
              std::string::npos)
        << web;
    EXPECT_NE(web.find(R"("user":{"$ref":"#/components/schemas/AuthUser"}}})"), std::string::npos);
}

TEST(OpenApiComponentSchemas, RuleErrorResponseKeepsItsTexts) {
    const std::string json = written(RuleErrorResponse);
    EXPECT_NE(json.find(R"("required":["code","message","at"],"properties":{"at":)"),
              std::string::npos);
    // The ellipsis is the one character U+2026, the dash an em dash.
    EXPECT_NE(json.find("`limit`\xe2\x80\xa6\""), std::string::npos);
    EXPECT_NE(json.find("sentences \xe2\x80\x94 nothing"), std::string::npos);
    EXPECT_NE(json.find(R"(rule set, and where in it.\n\nIts own body)"), std::string::npos);
}

TEST(OpenApiComponentSchemas, AnyValueHasOnlyItsDescriptionAndStaysRequired) {
    const std::string json = written(LibraryEvent);
    EXPECT_NE(json.find(R"("required":["cursor","entity_type","entity_id","action","payload",)"
                        R"("changed_at"])"),
              std::string::npos);
    EXPECT_NE(json.find(R"("payload":{"description":"For a track upsert)"), std::string::npos);
    EXPECT_NE(json.find(R"("origin_device_id":{"type":["string","null"],"format":"uuid",)"),
              std::string::npos);
}

TEST(OpenApiComponentSchemas, ReferencesCarryTheFieldDescriptionButArrayItemsDoNot) {
    EXPECT_NE(written(BookmarkItem)
                  .find(R"("song":{"$ref":"#/components/schemas/SongItem","description":)"),
              std::string::npos);
    EXPECT_NE(written(PlaylistItem)
                  .find(R"("songs":{"type":"array","items":{"$ref":"#/components/schemas/)"
                        R"(SongItem"}})"),
              std::string::npos);
}

TEST(OpenApiComponentSchemas, ExtensionsAreAllOfAReferenceAndAnObject) {
    EXPECT_EQ(written(AlbumDetail),
              R"({"allOf":[{"$ref":"#/components/schemas/AlbumItem"},{"type":"object",)"
              R"("required":["songs"],"properties":{"songs":{"type":"array","items":)"
              R"({"$ref":"#/components/schemas/SongItem"}}}}]})");

    const std::string artist = written(ArtistDetail);
    EXPECT_EQ(artist.rfind(R"({"allOf":[{"$ref":"#/components/schemas/ArtistItem"},)"
                           R"({"type":"object","required":["album_count","albums"],)"
                           R"("properties":{"album_count":)",
                           0),
              0u)
        << artist;
    EXPECT_NE(artist.find(R"("appears_on":{"type":["array","null"],"items":)"
                          R"({"$ref":"#/components/schemas/AlbumItem"},"description":)"),
              std::string::npos);
    EXPECT_NE(artist.find(R"("enrichment":{"oneOf":[{"$ref":"#/components/schemas/)"
                          R"(ArtistEnrichment","description":"What metadata)"),
              std::string::npos);
    EXPECT_NE(artist.find(R"(the prefill this server refuses."},{"type":"null"}]},)"),
              std::string::npos);
    EXPECT_NE(artist.find(R"("image_choice":{"$ref":"#/components/schemas/ImageChoices",)"),
              std::string::npos);
}

TEST(OpenApiComponentSchemas, TwoBuildsAreIdentical) {
    for (const auto& [name, spec] : builtin_types().all()) {
        EXPECT_EQ(written(*spec), written(*spec)) << name;
    }
}

// The account listing of the user administration, as a worked example of property order.
constexpr Field user_item_fields[] = {
    field("id", uuid),
    field("username", text),
    field("role", ref("AccountRole")),
    field("disabled", boolean),
    field("has_subsonic_credential", boolean),
    field("folder_ids", array_of(uuid)),
    field("oidc", ref("OidcLink")).or_null().doc("Linked identity."),
    field("created_by_provider", boolean).doc("Made for the provider."),
    field("role_managed_by_provider", boolean).doc("Role from the provider."),
};
constexpr TypeSpec UserItem = object("UserItem", user_item_fields);

TEST(OpenApiComponentSchemas, PropertiesInByteOrderRequiredInDeclarationOrder) {
    EXPECT_EQ(written(UserItem),
              R"({"type":"object","required":["id","username","role","disabled",)"
              R"("has_subsonic_credential","folder_ids","created_by_provider",)"
              R"("role_managed_by_provider"],"properties":{)"
              R"("created_by_provider":{"type":"boolean","description":"Made for the provider."},)"
              R"("disabled":{"type":"boolean"},)"
              R"("folder_ids":{"type":"array","items":{"type":"string","format":"uuid"}},)"
              R"("has_subsonic_credential":{"type":"boolean"},)"
              R"("id":{"type":"string","format":"uuid"},)"
              R"("oidc":{"oneOf":[{"$ref":"#/components/schemas/OidcLink",)"
              R"("description":"Linked identity."},{"type":"null"}]},)"
              R"("role":{"$ref":"#/components/schemas/AccountRole"},)"
              R"("role_managed_by_provider":{"type":"boolean",)"
              R"("description":"Role from the provider."},)"
              R"("username":{"type":"string"}}})");
}

constexpr std::string_view role_words[] = {"admin", "user"};
constexpr TypeSpec AccountRole = enumeration("AccountRole", role_words);
constexpr std::string_view completed_choices[] = {"WebAuthResponse", "OidcLinked"};
constexpr TypeSpec OidcCompleted = one_of("OidcCompleted", completed_choices).doc("Either.");

TEST(OpenApiComponentSchemas, EnumerationsAndChoices) {
    EXPECT_EQ(written(AccountRole), R"({"type":"string","enum":["admin","user"]})");
    EXPECT_EQ(written(OidcCompleted),
              R"({"oneOf":[{"$ref":"#/components/schemas/WebAuthResponse"},)"
              R"({"$ref":"#/components/schemas/OidcLinked"}],"description":"Either."})");
}

// Skeletons of the catalogue types: only the fields that name other components, in their
// declaration order.
constexpr Field no_fields[1] = {field("id", uuid)};
constexpr TypeSpec ArtistRef = object("ArtistRef", no_fields);
constexpr TypeSpec ClipSummary = object("ClipSummary", no_fields);
constexpr TypeSpec DiscTitle = object("DiscTitle", no_fields);
constexpr TypeSpec ArtistItem = object("ArtistItem", no_fields);
constexpr TypeSpec ImageChoice = object("ImageChoice", no_fields);
constexpr TypeSpec LibraryUpdate = object("LibraryUpdate", no_fields);
constexpr TypeSpec LibraryUpdated = object("LibraryUpdated", no_fields);
constexpr std::string_view some_words[] = {"a", "b"};
constexpr TypeSpec ReleaseGroup = enumeration("ReleaseGroup", some_words);
constexpr TypeSpec EnrichmentState = enumeration("EnrichmentState", some_words);
constexpr TypeSpec EnrichmentSource = enumeration("EnrichmentSource", some_words);

constexpr Field contributor_fields[] = {field("artist", ref("ArtistRef"))};
constexpr TypeSpec Contributor = object("Contributor", contributor_fields);
constexpr Field song_fields[] = {
    field("title", text),
    field("artists", array_of(ref("ArtistRef"))),
    field("album_artists", array_of(ref("ArtistRef"))),
    field("contributors", array_of(ref("Contributor"))),
    field("clip", ref("ClipSummary")).or_null(),
};
constexpr TypeSpec SongItem = object("SongItem", song_fields);
constexpr Field album_fields[] = {
    field("artists", array_of(ref("ArtistRef"))),
    field("release_group", ref("ReleaseGroup")),
    field("discs", array_of(ref("DiscTitle"))),
};
constexpr TypeSpec AlbumItem = object("AlbumItem", album_fields);
constexpr Field sourced_fields[] = {field("source", ref("EnrichmentSource"))};
constexpr TypeSpec EnrichedBio = object("EnrichedBio", sourced_fields);
constexpr TypeSpec EnrichedImage = object("EnrichedImage", sourced_fields);
constexpr Field summary_fields[] = {field("album_count", int64)};
constexpr TypeSpec ArtistSummary = extension("ArtistSummary", "ArtistItem", summary_fields);
constexpr Field similar_fields[] = {
    field("artists", array_of(ref("ArtistSummary"))),
    field("source", ref("EnrichmentSource")),
};
constexpr TypeSpec EnrichedSimilar = object("EnrichedSimilar", similar_fields);
constexpr Field enrichment_fields[] = {
    field("state", ref("EnrichmentState")),   field("bio", ref("EnrichedBio")).or_null(),
    field("portrait", ref("EnrichedImage")),  field("banner", ref("EnrichedImage")),
    field("similar", ref("EnrichedSimilar")),
};
constexpr TypeSpec ArtistEnrichment = object("ArtistEnrichment", enrichment_fields);
constexpr Field choices_fields[] = {
    field("portrait", ref("ImageChoice")).or_null(),
    field("banner", ref("ImageChoice")).or_null(),
};
constexpr TypeSpec ImageChoices = object("ImageChoices", choices_fields);

const TypeTable catalogue_types{
    &ArtistRef,        &ClipSummary,     &DiscTitle,          &ArtistItem,     &ImageChoice,
    &ReleaseGroup,     &EnrichmentState, &EnrichmentSource,   &Contributor,    &SongItem,
    &AlbumItem,        &EnrichedBio,     &EnrichedImage,      &ArtistSummary,  &EnrichedSimilar,
    &ArtistEnrichment, &ImageChoices,    &LibraryUpdate,      &LibraryUpdated, &ArtistDetail,
    &AlbumDetail,      &ErrorResponse,   &DeezerPortraitPick,
};

using Names = std::vector<std::string>;

const Names song_item_nested = {"ArtistRef", "ArtistRef", "Contributor", "ClipSummary",
                                "ArtistRef"};

const Names artist_detail_nested = {
    "ArtistItem",       "AlbumItem",        "AlbumItem",        "ArtistEnrichment", "ImageChoices",
    "ArtistRef",        "ReleaseGroup",     "DiscTitle",        "ArtistRef",        "ReleaseGroup",
    "DiscTitle",        "EnrichmentState",  "EnrichedBio",      "EnrichedImage",    "EnrichedImage",
    "EnrichedSimilar",  "EnrichmentSource", "EnrichmentSource", "EnrichmentSource", "ArtistSummary",
    "EnrichmentSource", "ArtistItem",       "ImageChoice",      "ImageChoice",
};

TEST(OpenApiCollectors, TypeCollectorsFollowTheWorkedLists) {
    struct Case {
        const TypeSpec* type;
        Names expected;
    };
    const Case cases[] = {
        {&SongItem, song_item_nested},
        {&ArtistDetail, artist_detail_nested},
        {&AlbumDetail,
         {"AlbumItem", "SongItem", "ArtistRef", "ReleaseGroup", "DiscTitle", "ArtistRef",
          "ArtistRef", "Contributor", "ClipSummary", "ArtistRef"}},
        {&ArtistSummary, {"ArtistItem"}},
        {&ImageChoices, {"ImageChoice", "ImageChoice"}},
        {&ArtistRef, {}},
    };
    for (const auto& c : cases) {
        Registrations list;
        collect_nested(catalogue_types, *c.type, list);
        EXPECT_EQ(names_of(list), c.expected) << c.type->name;
        EXPECT_EQ(c.expected.size(), list.size());
    }
}

TEST(OpenApiCollectors, RegistrationsCarryEachComponentsOwnSchema) {
    Registrations list;
    collect_nested(catalogue_types, AlbumDetail, list);
    for (const auto& registration : list) {
        std::string registered;
        registration.schema.to_json(registered);
        EXPECT_EQ(registered, written(catalogue_types.at(registration.name)));
    }
}

TEST(OpenApiCollectors, CollectorsOnlyAppend) {
    Registrations list;
    list.push_back({"Existing", OpenApiSchema()});
    collect_nested(catalogue_types, SongItem, list);
    Names expected = {"Existing"};
    expected.insert(expected.end(), song_item_nested.begin(), song_item_nested.end());
    EXPECT_EQ(names_of(list), expected);
}

OpenApiResponse json_body(std::string_view component) {
    OpenApiResponse response;
    response.add_content("application/json",
                         OpenApiMediaType::of(OpenApiSchemaRef::component(component)));
    return response;
}

TEST(OpenApiCollectors, OperationCollectorTakesRequestThenResponsesInOrder) {
    OpenApiOperation update_library;
    OpenApiRequestBody body;
    body.add_content("application/json",
                     OpenApiMediaType::of(OpenApiSchemaRef::component("LibraryUpdate")));
    update_library.set_request_body(body);
    for (const char* status : {"422", "401", "403", "404", "409"}) {
        update_library.add_response(status, json_body("ErrorResponse"));
    }
    update_library.add_response("200", json_body("LibraryUpdated"));

    Registrations list;
    collect_operation(catalogue_types, update_library, list);
    const Names once = {"LibraryUpdate", "LibraryUpdated", "ErrorResponse", "ErrorResponse",
                        "ErrorResponse", "ErrorResponse",  "ErrorResponse"};
    EXPECT_EQ(names_of(list), once);
    collect_operation(catalogue_types, update_library, list);
    EXPECT_EQ(list.size(), 14u);
}

TEST(OpenApiCollectors, OperationCollectorRunsEachBodysNestedCollectorAtOnce) {
    OpenApiOperation portrait;
    OpenApiRequestBody body;
    body.add_content("application/json",
                     OpenApiMediaType::of(OpenApiSchemaRef::component("DeezerPortraitPick")));
    portrait.set_request_body(body);
    portrait.add_response("200", json_body("ArtistDetail"));
    for (const char* status : {"401", "404", "422"}) {
        portrait.add_response(status, json_body("ErrorResponse"));
    }
    // A list body names its items' component.
    OpenApiResponse listing;
    listing.add_content("application/json", OpenApiMediaType::of(OpenApiSchema::array_of(
                                                OpenApiSchemaRef::component("ImageChoice"))));
    portrait.add_response("203", listing);

    Registrations list;
    collect_operation(catalogue_types, portrait, list);
    Names expected = {"DeezerPortraitPick", "ArtistDetail"};
    expected.insert(expected.end(), artist_detail_nested.begin(), artist_detail_nested.end());
    expected.push_back("ImageChoice");
    expected.insert(expected.end(), {"ErrorResponse", "ErrorResponse", "ErrorResponse"});
    EXPECT_EQ(names_of(list), expected);
}

TEST(OpenApiCollectors, UnknownComponentIsAProgramFault) {
    static constexpr Field dangling[] = {field("x", ref("Nowhere"))};
    static constexpr TypeSpec Dangling = object("Dangling", dangling);
    Registrations list;
    EXPECT_THROW(collect_nested(catalogue_types, Dangling, list), std::logic_error);
}

} // namespace
} // namespace tarnwick::openapi
