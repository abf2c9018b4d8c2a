-- Every stored session is unrestricted.
ALTER TABLE session ADD COLUMN scopes_json TEXT NOT NULL DEFAULT '[]'
    CHECK (json_valid(scopes_json));
