#include "auth/authentication.hpp"

#include <future>

#include "auth/sessions_fixture.hpp"

namespace tarnwick::auth {
namespace {

using testing::SessionsTest;

const SignInContext native{"10.0.0.1", SignInSurface::Native};

AuthenticationError error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const AuthenticationFailure& e) {
        return e.error();
    }
    ADD_FAILURE() << "no authentication failure";
    return AuthenticationError::Unavailable;
}

TEST_F(SessionsTest, PasswordSignInOpensAPasswordSessionOnANewDevice) {
    const auto issued = sign_in_with_password(auth, "ALICE", "correct horse 1", " phone ", native);
    EXPECT_EQ(issued.access_token.size(), 47u);
    EXPECT_TRUE(issued.access_token.starts_with("twa_"));
    EXPECT_TRUE(issued.refresh_token.starts_with("twr_"));
    EXPECT_EQ(issued.username, "alice");
    EXPECT_EQ(issued.expires_in, 900u);
    EXPECT_TRUE(issued.scopes.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM device WHERE name = 'phone'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE origin = 'password' AND "
                     "scopes_json = '[]' AND refresh_expires_at - access_expires_at = "
                     "2592000000 - 900000"),
              1);
}

TEST_F(SessionsTest, DeviceNamesAreTrimmedAndBoundedInBytesBeforeTheLimiterIsAsked) {
    const std::string two_byte(60, 'x');
    EXPECT_EQ(checked_device_name(" \t" + std::string(120, 'a') + " "), std::string(120, 'a'));
    for (const std::string& bad : {std::string(""), std::string("   "), std::string(121, 'a'),
                                   two_byte + "\xc3\xa9" + std::string(59, 'y')}) {
        EXPECT_EQ(error_of([&] { sign_in_with_password(auth, "alice", "x", bad, native); }),
                  AuthenticationError::InvalidDeviceName)
            << bad.size();
    }
    EXPECT_EQ(auth.limiter->window_count(), 0u);
}

TEST_F(SessionsTest, WrongCredentialsKeepCountingAndTheTwentyFirstIsThrottled) {
    add_account("carol", "user");
    exec("UPDATE account SET disabled = 1 WHERE username = 'carol'");
    for (const char* name : {"alice", "nobody", "carol"}) {
        EXPECT_EQ(error_of([&] { check_password(auth, name, "wrong password", native); }),
                  AuthenticationError::InvalidCredentials)
            << name;
    }
    EXPECT_EQ(auth.limiter->counter(SignInSurface::Native, SignInRefusal::WrongCredentials), 3u);
    for (int i = 1; i < 20; ++i) {
        EXPECT_EQ(error_of([&] { check_password(auth, "alice", "wrong", native); }),
                  AuthenticationError::InvalidCredentials);
    }
    EXPECT_EQ(error_of([&] { check_password(auth, " Alice ", "correct horse 1", native); }),
              AuthenticationError::RateLimited);
    // Another address is not throttled.
    EXPECT_EQ(check_password(auth, "alice", "correct horse 1", {"10.0.0.9"}).id, alice);
}

TEST_F(SessionsTest, AnUnreadableStoredHashIsUnavailableAndDoesNotCount) {
    add_account("broken", "user", "not a phc string");
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(error_of([&] { check_password(auth, "broken", "whatever pass", native); }),
                  AuthenticationError::Unavailable);
    }
    EXPECT_EQ(auth.limiter->counter(SignInSurface::Native, SignInRefusal::UnreadableHashes), 25u);
}

TEST_F(SessionsTest, RefreshRotatesBothTokensAndTheOldOnesStopWorking) {
    const auto first = sign_in_with_password(auth, "alice", "correct horse 1", "phone", native);
    const auto second = refresh_session(auth, first.refresh_token);
    EXPECT_NE(second.refresh_token, first.refresh_token);
    EXPECT_EQ(second.device_id, first.device_id);
    EXPECT_EQ(error_of([&] { refresh_session(auth, first.refresh_token); }),
              AuthenticationError::InvalidToken);
    EXPECT_EQ(error_of([&] { refresh_session(auth, second.access_token); }),
              AuthenticationError::InvalidToken);
    revoke_by_refresh_token(auth, second.refresh_token);
    EXPECT_EQ(error_of([&] { refresh_session(auth, second.refresh_token); }),
              AuthenticationError::InvalidToken);
}

TEST_F(SessionsTest, OfTwoParallelRefreshesWithOneTokenExactlyOneWins) {
    const auto issued = sign_in_with_password(auth, "alice", "correct horse 1", "phone", native);
    std::vector<std::future<bool>> racers;
    for (int i = 0; i < 4; ++i) {
        racers.push_back(std::async(std::launch::async, [&] {
            try {
                refresh_session(auth, issued.refresh_token);
                return true;
            } catch (const AuthenticationFailure&) {
                return false;
            }
        }));
    }
    int wins = 0;
    for (auto& racer : racers) {
        wins += racer.get() ? 1 : 0;
    }
    EXPECT_EQ(wins, 1);
}

TEST_F(SessionsTest, ARevokedDeviceCannotRefresh) {
    const auto issued = sign_in_with_password(auth, "alice", "correct horse 1", "phone", native);
    exec("UPDATE device SET revoked_at = 1 WHERE id = ?", {issued.device_id.to_string()});
    EXPECT_EQ(error_of([&] { refresh_session(auth, issued.refresh_token); }),
              AuthenticationError::InvalidToken);
}

TEST_F(SessionsTest, OpenSessionForKeepsScopesAndOriginThroughRefresh) {
    const auto issued = open_session_for(auth, alice, "  cli ", {"a", "b"},
                                         storage::rows::SessionOrigin::Delegated);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE scopes_json = '[\"a\",\"b\"]' AND "
                     "origin = 'delegated'"),
              1);
    EXPECT_EQ(refresh_session(auth, issued.refresh_token).scopes,
              (std::vector<std::string>{"a", "b"}));
    exec("UPDATE account SET disabled = 1");
    EXPECT_EQ(error_of([&] {
                  open_session_for(auth, alice, "x", {}, storage::rows::SessionOrigin::Oidc);
              }),
              AuthenticationError::InvalidCredentials);
}

TEST_F(SessionsTest, ADatabaseFailureIsUnavailable) {
    exec("ALTER TABLE session RENAME TO session_gone");
    EXPECT_EQ(error_of([&] { refresh_session(auth, "twr_x"); }), AuthenticationError::Unavailable);
    EXPECT_EQ(error_of([&] { revoke_by_access_token(auth, "twa_x"); }),
              AuthenticationError::Unavailable);
}

} // namespace
} // namespace tarnwick::auth
