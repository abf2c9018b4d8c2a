-- Stored operations keep NULL, which never proves an intent: their ids are refused on replay.
ALTER TABLE sync_operation ADD COLUMN intent_hash BLOB;
