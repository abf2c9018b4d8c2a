// The answers of the library administration routes, as /openapi.json describes them.

export type LibraryRole = 'owner' | 'manager' | 'listener';

export interface ScanJob {
    id: string;
    library_id: string;
    status: 'queued' | 'running' | 'completed' | 'failed' | string;
    total_files: number;
    processed_files: number;
    added: number;
    updated: number;
    moved: number;
    unavailable: number;
    skipped: number;
    skipped_links: number;
    excluded: number;
    errors: number;
    current_path: string | null;
    message: string | null;
}

export interface ScanHistoryItem extends ScanJob {
    trigger: string;
    full_scan: boolean;
    created_at: number;
    started_at: number | null;
    completed_at: number | null;
    error_files: Array<{ path: string; message: string }>;
}

export interface LibrarySettings {
    id: string;
    name: string;
    path: string;
    follow_links: boolean;
    accepts_uploads: boolean;
    watch: boolean;
}

export interface LibraryUpdate {
    name?: string;
    path?: string;
    follow_links?: boolean;
    accepts_uploads?: boolean;
    watch?: boolean;
}

export interface LibraryMember {
    user_id: string;
    username: string;
    role: string;
    created_at: number;
}

export interface DiskListing {
    path: string;
    folders: Array<{ name: string; path: string; track_count: number; nested_track_count: number }>;
    folder_total: number;
    tracks: Array<{ name: string; song: import('../../types').Song }>;
    track_total: number;
}

export interface FiledFolder {
    id: string;
    name: string;
    parent_id: string | null;
    track_count: number;
}

export interface FiledTree {
    folders: FiledFolder[];
    unfiled_track_count: number;
}

export interface MissingTrack {
    id: string;
    title: string;
    artist: string | null;
    album: string | null;
    relative_path: string;
    duration_ms: number;
    unavailable_since: number;
    playlist_entries: number;
    favorites: number;
    plays: number;
    purged_at: number | null;
    deleted_after: number | null;
}

export interface MissingTracks {
    total: number;
    tracks: MissingTrack[];
}

export interface UploadSessionState {
    session_id: string;
    next_chunk: number;
    received_bytes: number;
    chunk_bytes: number;
    expires_at: number;
}

export type UploadDecision =
    | 'present'
    | 'accepted'
    | 'unsupported_format'
    | 'too_large'
    | 'quota_exceeded'
    | 'library_closed'
    | 'too_many_sessions';

export interface UploadVerdict {
    full_hash: string;
    decision: UploadDecision;
    session: UploadSessionState | null;
    track_id: string | null;
}

export interface CommittedUpload {
    track_id: string;
    full_hash: string;
}
