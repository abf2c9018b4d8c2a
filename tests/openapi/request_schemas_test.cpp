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
        {&openapi::schemas::LoginRequest, &LoginRequest::declaration},
        {&openapi::schemas::RadioStationRequest, &RadioStationRequest::declaration},
        {&openapi::schemas::CreateLibraryRequest, &CreateLibraryRequest::declaration},
        {&openapi::schemas::SetSubsonicCredentialRequest,
         &SetSubsonicCredentialRequest::declaration},
        {&openapi::schemas::CreateApiTokenRequest, &CreateApiTokenRequest::declaration},
        {&openapi::schemas::PurgeRequest, &PurgeRequest::declaration},
        {&openapi::schemas::TrackMetadataPatch, &TrackMetadataPatch::declaration},
        {&openapi::schemas::UploadOffer, &UploadOffer::declaration},
        {&openapi::schemas::NegotiateUploadsRequest, &NegotiateUploadsRequest::declaration},
        {&openapi::schemas::CreateUserRequest, &CreateUserRequest::declaration},
        {&openapi::schemas::UpdateUserRequest, &UpdateUserRequest::declaration},
        {&openapi::schemas::TranscodingProfileRequest, &TranscodingProfileRequest::declaration},
        {&openapi::schemas::CreateFolderRequest, &CreateFolderRequest::declaration},
        {&openapi::schemas::FolderPatch, &FolderPatch::declaration},
        {&openapi::schemas::PlacementRequest, &PlacementRequest::declaration},
        {&openapi::schemas::CreatePlaylistRequest, &CreatePlaylistRequest::declaration},
        {&openapi::schemas::UpdatePlaylistRequest, &UpdatePlaylistRequest::declaration},
        {&openapi::schemas::MovePlaylistEntryRequest, &MovePlaylistEntryRequest::declaration},
        {&openapi::schemas::RemovePlaylistEntryRequest, &RemovePlaylistEntryRequest::declaration},
        {&openapi::schemas::RatingRequest, &RatingRequest::declaration},
        {&openapi::schemas::BookmarkRequest, &BookmarkRequest::declaration},
        {&openapi::schemas::LinkScrobbleRequest, &LinkScrobbleRequest::declaration},
        {&openapi::schemas::CreateShareRequest, &CreateShareRequest::declaration},
        {&openapi::schemas::UpdateShareRequest, &UpdateShareRequest::declaration},
        {&openapi::schemas::CreditDecisionRequest, &CreditDecisionRequest::declaration},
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
