-- Rows older than the column say 'legacy'.
ALTER TABLE session ADD COLUMN origin TEXT NOT NULL DEFAULT 'legacy'
    CHECK (origin IN ('password', 'oidc', 'delegated', 'legacy'));
ALTER TABLE oauth_authorization ADD COLUMN origin TEXT NOT NULL DEFAULT 'legacy'
    CHECK (origin IN ('password', 'oidc', 'delegated', 'legacy'));
