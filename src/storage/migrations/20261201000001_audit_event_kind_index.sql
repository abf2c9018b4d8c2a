CREATE INDEX audit_event_kind_subject_idx ON audit_event (kind, subject_id);
