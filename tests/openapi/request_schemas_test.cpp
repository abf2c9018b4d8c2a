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
        {&openapi::schemas::LoginRequest, &json::LoginRequest::declaration},
        {&openapi::schemas::RadioStationRequest, &json::RadioStationRequest::declaration},
        {&openapi::schemas::CreateLibraryRequest, &json::CreateLibraryRequest::declaration},
        {&openapi::schemas::SetSubsonicCredentialRequest,
         &json::SetSubsonicCredentialRequest::declaration},
        {&openapi::schemas::CreateApiTokenRequest, &json::CreateApiTokenRequest::declaration},
        {&openapi::schemas::PurgeRequest, &json::PurgeRequest::declaration},
        {&openapi::schemas::TrackMetadataPatch, &json::TrackMetadataPatch::declaration},
        {&openapi::schemas::UploadOffer, &json::UploadOffer::declaration},
        {&openapi::schemas::NegotiateUploadsRequest, &json::NegotiateUploadsRequest::declaration},
        {&openapi::schemas::CreateUserRequest, &json::CreateUserRequest::declaration},
        {&openapi::schemas::UpdateUserRequest, &json::UpdateUserRequest::declaration},
        {&openapi::schemas::TranscodingProfileRequest,
         &json::TranscodingProfileRequest::declaration},
        {&openapi::schemas::CreateFolderRequest, &json::CreateFolderRequest::declaration},
        {&openapi::schemas::FolderPatch, &json::FolderPatch::declaration},
        {&openapi::schemas::PlacementRequest, &json::PlacementRequest::declaration},
        {&openapi::schemas::CreatePlaylistRequest, &json::CreatePlaylistRequest::declaration},
        {&openapi::schemas::UpdatePlaylistRequest, &json::UpdatePlaylistRequest::declaration},
        {&openapi::schemas::MovePlaylistEntryRequest, &json::MovePlaylistEntryRequest::declaration},
        {&openapi::schemas::RemovePlaylistEntryRequest,
         &json::RemovePlaylistEntryRequest::declaration},
        {&openapi::schemas::RatingRequest, &json::RatingRequest::declaration},
        {&openapi::schemas::BookmarkRequest, &json::BookmarkRequest::declaration},
        {&openapi::schemas::LinkScrobbleRequest, &json::LinkScrobbleRequest::declaration},
        {&openapi::schemas::CreateShareRequest, &json::CreateShareRequest::declaration},
        {&openapi::schemas::UpdateShareRequest, &json::UpdateShareRequest::declaration},
        {&openapi::schemas::CreditDecisionRequest, &json::CreditDecisionRequest::declaration},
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
