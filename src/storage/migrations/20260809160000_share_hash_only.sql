-- Only the digest of a share token remains.
ALTER TABLE share DROP COLUMN token_nonce;
ALTER TABLE share DROP COLUMN token_ciphertext;
