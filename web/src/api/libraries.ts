// Libraries and what their maintainers do with them: settings, members, scans, folders, the
// files on disk, missing tracks and uploads.
import { call, callRaw } from './call';
import type { Query, RequestBody } from './schema';

export const listLibraries = (signal?: AbortSignal) => call('get', '/api/v2/libraries', { signal });

export const createLibrary = (body: RequestBody<'/api/v2/libraries', 'post'>) =>
    call('post', '/api/v2/libraries', { body });

export const updateLibrary = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}', 'patch'>,
) => call('patch', '/api/v2/libraries/{library_id}', { params: { library_id: libraryId }, body });

/** The deletion's answer itself: 200 when it is done, 202 while it carries on. */
export const deleteLibrary = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}', 'delete'>,
) =>
    callRaw('delete', '/api/v2/libraries/{library_id}', {
        params: { library_id: libraryId },
        body,
    });

export const librarySettings = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/settings', {
        params: { library_id: libraryId },
        signal,
    });

export const libraryMembers = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/members', {
        params: { library_id: libraryId },
        signal,
    });

export const setLibraryMember = (
    libraryId: string,
    userId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/members/{user_id}', 'put'>,
) =>
    call('put', '/api/v2/libraries/{library_id}/members/{user_id}', {
        params: { library_id: libraryId, user_id: userId },
        body,
    });

export const removeLibraryMember = (libraryId: string, userId: string) =>
    call('delete', '/api/v2/libraries/{library_id}/members/{user_id}', {
        params: { library_id: libraryId, user_id: userId },
    });

export const listScans = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/scans'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/scans', {
        params: { library_id: libraryId },
        query,
        signal,
    });

export const startScan = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/scans', 'post'>,
) =>
    call('post', '/api/v2/libraries/{library_id}/scans', {
        params: { library_id: libraryId },
        query,
    });

export const getScan = (scanId: string) =>
    call('get', '/api/v2/scans/{scan_id}', { params: { scan_id: scanId } });

/** The scan's progress as server-sent events, read through fetch so the bearer goes along. */
export const scanEvents = (scanId: string, signal?: AbortSignal) =>
    callRaw('get', '/api/v2/scans/{scan_id}/events', {
        params: { scan_id: scanId },
        signal,
        headers: { accept: 'text/event-stream' },
    });

export const libraryTree = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/tree'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/tree', {
        params: { library_id: libraryId },
        query,
        signal,
    });

export const libraryFolders = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/folders', {
        params: { library_id: libraryId },
        signal,
    });

export const createFolder = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/folders', 'post'>,
) =>
    call('post', '/api/v2/libraries/{library_id}/folders', {
        params: { library_id: libraryId },
        body,
    });

export const updateFolder = (
    folderId: string,
    body: RequestBody<'/api/v2/folders/{folder_id}', 'patch'>,
) => call('patch', '/api/v2/folders/{folder_id}', { params: { folder_id: folderId }, body });

export const deleteFolder = (folderId: string) =>
    call('delete', '/api/v2/folders/{folder_id}', { params: { folder_id: folderId } });

export const folderTracks = (
    libraryId: string,
    folder: string,
    query: Query<'/api/v2/libraries/{library_id}/folders/{folder}/tracks'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/folders/{folder}/tracks', {
        params: { library_id: libraryId, folder },
        query,
        signal,
    });

export const placeTracks = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/placements', 'put'>,
) =>
    call('put', '/api/v2/libraries/{library_id}/placements', {
        params: { library_id: libraryId },
        body,
    });

export const unavailableTracks = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/unavailable-tracks'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/unavailable-tracks', {
        params: { library_id: libraryId },
        query,
        signal,
    });

export const purgedTracks = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/purged-tracks'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/purged-tracks', {
        params: { library_id: libraryId },
        query,
        signal,
    });

export const purgeUnavailableTracks = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/unavailable-tracks/purge', 'post'>,
) =>
    call('post', '/api/v2/libraries/{library_id}/unavailable-tracks/purge', {
        params: { library_id: libraryId },
        body,
    });

export const restorePurgedTracks = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/purged-tracks/restore', 'post'>,
) =>
    call('post', '/api/v2/libraries/{library_id}/purged-tracks/restore', {
        params: { library_id: libraryId },
        body,
    });

export const negotiateUploads = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/uploads', 'post'>,
    signal?: AbortSignal,
) =>
    call('post', '/api/v2/libraries/{library_id}/uploads', {
        params: { library_id: libraryId },
        body,
        signal,
    });

export const putUploadChunk = (
    sessionId: string,
    index: number,
    bytes: Blob,
    signal?: AbortSignal,
) =>
    call('put', '/api/v2/uploads/{session_id}/chunks/{index}', {
        params: { session_id: sessionId, index },
        body: bytes,
        headers: { 'content-type': 'application/octet-stream' },
        signal,
    });

export const uploadState = (sessionId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/uploads/{session_id}', { params: { session_id: sessionId }, signal });

export const commitUpload = (sessionId: string, signal?: AbortSignal) =>
    call('post', '/api/v2/uploads/{session_id}/commit', {
        params: { session_id: sessionId },
        signal,
    });
