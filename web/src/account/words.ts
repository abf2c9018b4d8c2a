// Words for the codes the account page shows: providers, a link's health, failure causes, and
// the scope choices a new API token may carry. Read in the language of the moment.
import { t } from '../i18n';

/** Service names are names: the same in every language. */
export const providerNames: Record<string, string> = {
    listenbrainz: 'ListenBrainz',
    maloja: 'Maloja',
    lastfm: 'Last.fm',
};

export function healthWords(health: string): string {
    switch (health) {
        case 'healthy':
            return t('Working');
        case 'degraded':
            return t('Having trouble');
        case 'broken':
            return t('Not working');
        default:
            return health;
    }
}

export function failureWords(code: string): string {
    switch (code) {
        case 'rate_limited':
            return t('the service asked to slow down');
        case 'auth_broken':
            return t('the service no longer accepts the link; link it again');
        case 'timeout':
            return t('the service did not answer in time');
        case 'unreachable':
            return t('the service could not be reached');
        default:
            return code.replace(/_/g, ' ');
    }
}

/** Empty scopes would allow everything the account may do; each choice names what it allows. */
export const scopeChoices: Array<{ value: string; label: string; scopes: string[] }> = [
    {
        value: 'read',
        get label() {
            return t('Reading only');
        },
        scopes: ['read'],
    },
    {
        value: 'write',
        get label() {
            return t('Reading and changing');
        },
        scopes: ['read', 'write'],
    },
    {
        value: 'admin',
        get label() {
            return t('Everything, administration too');
        },
        scopes: ['read', 'write', 'admin'],
    },
];
