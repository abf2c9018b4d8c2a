-- Every stored grant is unrestricted.
ALTER TABLE oauth_authorization ADD COLUMN scopes_json TEXT NOT NULL DEFAULT '[]'
    CHECK (json_valid(scopes_json));
