// The sync feed of the account's changes, and its socket.
import { apiPath } from './schema';
import { call } from './call';
import type { Query } from './schema';

export const syncChanges = (query: Query<'/api/v2/sync/changes'>) =>
    call('get', '/api/v2/sync/changes', { query });

export const syncSnapshot = () => call('get', '/api/v2/sync/snapshot');

/** The socket's server path; the page adds its scheme and host. */
export const syncSocketPath = () => apiPath('/api/v2/sync/socket');
