// Words for the codes the account page shows: providers, a link's health, failure causes, and
// the scope choices a new API token may carry.

export const providerNames: Record<string, string> = {
  listenbrainz: 'ListenBrainz',
  maloja: 'Maloja',
  lastfm: 'Last.fm',
};

export const healthWords: Record<string, string> = {
  healthy: 'Working',
  degraded: 'Having trouble',
  broken: 'Not working',
};

const failures: Record<string, string> = {
  rate_limited: 'the service asked to slow down',
  auth_broken: 'the service no longer accepts the link; link it again',
  timeout: 'the service did not answer in time',
  unreachable: 'the service could not be reached',
};

export function failureWords(code: string): string {
  return failures[code] ?? code.replace(/_/g, ' ');
}

/** Empty scopes would allow everything the account may do; each choice names what it allows. */
export const scopeChoices: Array<{ value: string; label: string; scopes: string[] }> = [
  { value: 'read', label: 'Reading only', scopes: ['read'] },
  { value: 'write', label: 'Reading and changing', scopes: ['read', 'write'] },
  { value: 'admin', label: 'Everything, administration too', scopes: ['read', 'write', 'admin'] },
];
