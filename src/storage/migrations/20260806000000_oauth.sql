-- Authorisation codes of the code grant with PKCE for native clients.

CREATE TABLE oauth_authorization (
    code_hash BLOB PRIMARY KEY NOT NULL,
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    client_id TEXT NOT NULL CHECK (length(client_id) > 0),
    redirect_uri TEXT NOT NULL CHECK (length(redirect_uri) > 0),
    code_challenge TEXT NOT NULL CHECK (length(code_challenge) > 0),
    device_name TEXT NOT NULL CHECK (length(device_name) > 0),
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    redeemed_at INTEGER
) STRICT;

CREATE INDEX oauth_authorization_expires_idx ON oauth_authorization (expires_at);
