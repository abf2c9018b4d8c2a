// The component schemas of the decoded request bodies agree with the declarations the reader
// fits against, member by member.
#include <gtest/gtest.h>

#include "openapi/schemas.hpp"
#include "json/account_requests.hpp"
#include "json/attention_requests.hpp"
#include "json/folder_requests.hpp"
#include "json/playlist_requests.hpp"
#include "json/requests.hpp"
#include "json/scrobble_requests.hpp"
#include "json/share_requests.hpp"
#include "json/transcoding_requests.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick {
namespace {

TEST(RequestSchemas, MatchTheDecodersDeclarations) {
    const std::pair<const openapi::TypeSpec*, const json::RecordDecl*> pairs[] = {
        {&openapi::LoginRequest, &json::LoginRequest::declaration},
        {&openapi::RadioStationRequest, &json::RadioStationRequest::declaration},
        {&openapi::CreateLibraryRequest, &json::CreateLibraryRequest::declaration},
        {&openapi::SetSubsonicCredentialRequest, &json::SetSubsonicCredentialRequest::declaration},
        {&openapi::CreateApiTokenRequest, &json::CreateApiTokenRequest::declaration},
        {&openapi::PurgeRequest, &json::PurgeRequest::declaration},
        {&openapi::TrackMetadataPatch, &json::TrackMetadataPatch::declaration},
        {&openapi::UploadOffer, &json::UploadOffer::declaration},
        {&openapi::NegotiateUploadsRequest, &json::NegotiateUploadsRequest::declaration},
        {&openapi::CreateUserRequest, &json::CreateUserRequest::declaration},
        {&openapi::UpdateUserRequest, &json::UpdateUserRequest::declaration},
        {&openapi::TranscodingProfileRequest, &json::TranscodingProfileRequest::declaration},
        {&openapi::CreateFolderRequest, &json::CreateFolderRequest::declaration},
        {&openapi::FolderPatch, &json::FolderPatch::declaration},
        {&openapi::PlacementRequest, &json::PlacementRequest::declaration},
        {&openapi::CreatePlaylistRequest, &json::CreatePlaylistRequest::declaration},
        {&openapi::UpdatePlaylistRequest, &json::UpdatePlaylistRequest::declaration},
        {&openapi::MovePlaylistEntryRequest, &json::MovePlaylistEntryRequest::declaration},
        {&openapi::RemovePlaylistEntryRequest, &json::RemovePlaylistEntryRequest::declaration},
        {&openapi::RatingRequest, &json::RatingRequest::declaration},
        {&openapi::BookmarkRequest, &json::BookmarkRequest::declaration},
        {&openapi::LinkScrobbleRequest, &json::LinkScrobbleRequest::declaration},
        {&openapi::CreateShareRequest, &json::CreateShareRequest::declaration},
        {&openapi::UpdateShareRequest, &json::UpdateShareRequest::declaration},
        {&openapi::CreditDecisionRequest, &json::CreditDecisionRequest::declaration},
    };
    for (const auto& [spec, decl] : pairs) {
        EXPECT_EQ(spec->name, decl->name);
        ASSERT_EQ(spec->fields.size(), decl->members.size()) << decl->name;
        for (std::size_t i = 0; i < decl->members.size(); ++i) {
            const auto& field = spec->fields[i];
            const auto& member = decl->members[i];
            EXPECT_EQ(field.name, member.name) << decl->name;
            EXPECT_EQ(field.required(), member.presence == json::Presence::Required)
                << decl->name << "." << member.name;
            EXPECT_EQ(field.nullable, member.nullable()) << decl->name << "." << member.name;
            EXPECT_EQ(field.form.kind == openapi::Form::Kind::Array,
                      member.kind == json::Kind::List)
                << decl->name << "." << member.name;
        }
    }
}

} // namespace
} // namespace tarnwick
