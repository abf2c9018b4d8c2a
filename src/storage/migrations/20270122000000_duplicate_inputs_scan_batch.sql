-- A scan's batch names each track it adds in attention_batch_track until it counts them, just
-- before it commits. The number the probable-copies grouping keys on (duplicate_inputs) only has
-- to move in the transaction that changed what the grouping reads, so for those tracks it moves
-- once for the batch, for each library of its tracks (catalog::count_deferred_attention), instead
-- of once per new track and once per new artist credit: two writes of the same row, each with
-- its own trigger, for every file of a first scan. Both triggers are made again from their
-- newest (and only) definition, 20270109000000, with only that test put in front.

DROP TRIGGER duplicate_inputs_track_added;
CREATE TRIGGER duplicate_inputs_track_added AFTER INSERT ON track
WHEN NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.id)
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (new.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

DROP TRIGGER duplicate_inputs_credit_added;
CREATE TRIGGER duplicate_inputs_credit_added AFTER INSERT ON track_participant
WHEN new.role = 'artist' AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.track_id)
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (new.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;
