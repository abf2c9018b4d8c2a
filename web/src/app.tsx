// The signed-in client: first-run setup, sign-in, and the layout (top bar, navigation as a side
// column on a desktop and a drawer on a phone, the view of the current hash route, the player bar
// at the bottom); and the pages at addresses of their own that the server hands browsers (the
// consent page of native clients, the identity provider's invitation and return, the account
// page's /settings addresses: auth/paths.ts). Whatever fails, something readable is on the page.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
    ApiError,
    basePath,
    online,
    refreshSession,
    session,
    signInNeeded,
    signOut,
    url,
} from './api';
import { setupStatus } from './api/auth';
import { ConsentPage } from './auth/Authorize';
import { completeProviderSignIn, providerReturnPending } from './auth/oidc';
import { pathPage, settingsHash } from './auth/paths';
import { InvitationPage, ProviderReturnLost } from './auth/ProviderPages';
import { SetupPage } from './auth/Setup';
import { SignInPage } from './auth/SignIn';
import {
    AlbumIcon,
    ArtistIcon,
    CloseIcon,
    GenreIcon,
    HeartIcon,
    MenuIcon,
    QueueIcon,
    RandomIcon,
    SearchIcon,
    ShareIcon,
    SignOutIcon,
    SongIcon,
    AccountIcon,
    BookmarkIcon,
    DiscoverIcon,
    HistoryIcon,
    LyricsIcon,
    NowPlayingIcon,
    PlaylistIcon,
    PodcastIcon,
    RadioIcon,
    StatsIcon,
} from './components/icons';
import { openShare, ShareDialog } from './components/Share';
import { ErrorNote, Loading, Notices } from './components/ui';
import { PlayerBar, QueueView, installShortcuts, restoreQueue } from './player';
import { queue } from './player/engine';
import { t } from './i18n';
import { href, navigate, parseHash, route } from './router';
import type { SetupStatus } from './types';
import { AlbumPage } from './views/Album';
import { AlbumsPage } from './views/Albums';
import { ArtistPage } from './views/Artist';
import { ArtistsPage } from './views/Artists';
import { FavouritesPage } from './views/Favourites';
import { GenrePage, GenresPage } from './views/Genres';
import { RandomPage } from './views/Random';
import { SearchPage } from './views/Search';
import { SongsPage } from './views/Songs';
import { AddToPlaylistDialog, openAddToPlaylist } from './views/AddToPlaylist';
import { installBookmarkKeeper } from './views/bookmark-keeper';
import { BookmarksPage } from './views/Bookmarks';
import { HistoryPage } from './views/History';
import { LazyFullView, LazyStatsPage } from './views/lazy';
import { MixesPage, MixPage, SimilarPage } from './views/Mixes';
import { PlaylistPage } from './views/Playlist';
import { PlaylistsPage, UndoToasts } from './views/Playlists';
import { SmartPlaylistPage } from './views/SmartPlaylist';
import { LyricsPage } from './lyrics/LyricsPanel';
import { AccountRoute } from './account/lazy';
import { startSync } from './sync';
import { NowPlayingPage } from './views/NowPlaying';
import { PodcastPage, PodcastsPage } from './views/Podcasts';
import { RadioPage } from './views/Radio';
import { LibraryAdminRoute } from './admin/libraries/register';
import { ContentRoute } from './admin/content/register';
import { AdminHome, AdminNav, AdminNotices } from './admin';
import { AccountsRoute } from './admin/accounts/register';
import { ServerRoute } from './admin/server/register';

let everSignedIn = false;

// Where the server sends a browser back to the account page (a Last.fm link's return lands on
// /settings/scrobbling?linked=lastfm&destination=…): that page's hash route, its query kept.
function settingsToAccount(): void {
    const page = pathPage(location.pathname, basePath());
    if (page?.kind !== 'settings') return;
    history.replaceState(null, '', url('/') + settingsHash(page.section, location.search));
    route.value = parseHash(location.hash);
}
settingsToAccount();

type Phase =
    | { kind: 'boot' }
    | { kind: 'setup'; status: SetupStatus }
    | { kind: 'ready' }
    | { kind: 'failed'; error: unknown }
    /** The provider's return with nothing in this tab to finish. */
    | { kind: 'lost-return' };

export function App() {
    const [phase, setPhase] = useState<Phase>({ kind: 'boot' });
    const [attempt, setAttempt] = useState(0);

    useEffect(() => {
        let live = true;
        (async () => {
            try {
                // An invitation is opened by someone who may have no way to sign in yet.
                if (pathPage(location.pathname, basePath())?.kind === 'invitation') {
                    setPhase({ kind: 'ready' });
                    return;
                }
                if (providerReturnPending()) {
                    await completeProviderSignIn();
                    settingsToAccount();
                } else if (pathPage(location.pathname, basePath())?.kind === 'provider-return') {
                    setPhase({ kind: 'lost-return' });
                    return;
                }
                const status = await setupStatus();
                if (!live) return;
                if (status.required) {
                    setPhase({ kind: 'setup', status });
                    return;
                }
                if (!session.value && !(await refreshSession())) signInNeeded.value = true;
                if (live) setPhase({ kind: 'ready' });
            } catch (error) {
                if (live) setPhase({ kind: 'failed', error });
            }
        })();
        return () => {
            live = false;
        };
    }, [attempt]);

    // Opened without the server (the offline shell): once it answers again, start over.
    useEffect(() => {
        if (online.value && phase.kind === 'failed') setAttempt((n) => n + 1);
    }, [online.value]);

    const page = pathPage(location.pathname, basePath());
    let content;
    if (phase.kind === 'boot') {
        content = (
            <main id="main" class="center-page">
                <Loading label={t('Starting…')} />
            </main>
        );
    } else if (phase.kind === 'failed') {
        content = (
            <main id="main" class="center-page">
                <h1>Tarnwick</h1>
                <ErrorNote error={phase.error} retry={() => setAttempt((n) => n + 1)} />
            </main>
        );
    } else if (phase.kind === 'lost-return') {
        content = <ProviderReturnLost />;
    } else if (page?.kind === 'invitation') {
        content = <InvitationPage />;
    } else if (phase.kind === 'setup') {
        content = <SetupPage status={phase.status} onDone={() => setPhase({ kind: 'ready' })} />;
    } else if (!everSignedIn && (signInNeeded.value || !session.value)) {
        // Also in front of the consent page, which comes back once the person has signed in.
        content = <SignInPage />;
    } else if (page?.kind === 'authorize') {
        content = <ConsentPage />;
    } else {
        // Once the shell stands it stays (the player keeps playing); a lapsed session puts the
        // sign-in page over it, and the calls waiting on it resume after.
        everSignedIn = true;
        const lapsed = signInNeeded.value || !session.value;
        content = (
            <>
                <div class="shell-holder" inert={lapsed}>
                    <Shell />
                </div>
                {lapsed && (
                    <div class="signin-overlay">
                        <SignInPage />
                    </div>
                )}
            </>
        );
    }
    return (
        <>
            {!online.value && (
                <div class="offline-banner" role="alert">
                    {t('The connection to the server was lost. Reconnecting…')}
                </div>
            )}
            {content}
            <Notices />
        </>
    );
}

// Labels are functions so that they are read in the language of the moment.
const navItems: Array<{
    name: string;
    label: () => string;
    icon: () => JSX.Element;
    also?: string[];
}> = [
    { name: 'albums', label: () => t('Albums'), icon: AlbumIcon, also: ['album'] },
    { name: 'artists', label: () => t('Artists'), icon: ArtistIcon, also: ['artist'] },
    { name: 'songs', label: () => t('Songs'), icon: SongIcon },
    { name: 'genres', label: () => t('Genres'), icon: GenreIcon, also: ['genre'] },
    { name: 'random', label: () => t('Random'), icon: RandomIcon },
    { name: 'favourites', label: () => t('Favourites'), icon: HeartIcon },
    { name: 'queue', label: () => t('Queue'), icon: QueueIcon },
    {
        name: 'playlists',
        label: () => t('Playlists'),
        icon: PlaylistIcon,
        also: ['playlist', 'smart-playlist'],
    },
    { name: 'discover', label: () => t('Discover'), icon: DiscoverIcon, also: ['mix', 'similar'] },
    { name: 'lyrics', label: () => t('Lyrics'), icon: LyricsIcon },
    { name: 'history', label: () => t('History'), icon: HistoryIcon },
    { name: 'stats', label: () => t('Statistics'), icon: StatsIcon },
    { name: 'bookmarks', label: () => t('Bookmarks'), icon: BookmarkIcon },
    { name: 'podcasts', label: () => t('Podcasts'), icon: PodcastIcon, also: ['podcast'] },
    { name: 'radio', label: () => t('Radio'), icon: RadioIcon },
    { name: 'now-playing', label: () => t('Now playing'), icon: NowPlayingIcon },
    { name: 'account', label: () => t('My account'), icon: AccountIcon },
];

let playerStarted = false;

function Shell() {
    const [drawer, setDrawer] = useState(false);
    const nav = useRef<HTMLElement>(null);
    const main = useRef<HTMLElement>(null);
    const player = useRef<HTMLElement>(null);
    const current = route.value;
    // Back from a lost connection: the view reads its data again.
    const [reconnects, setReconnects] = useState(0);
    const wasOnline = useRef(true);
    useEffect(() => {
        if (online.value && !wasOnline.current) setReconnects((n) => n + 1);
        wasOnline.current = online.value;
    }, [online.value]);

    useEffect(() => {
        if (playerStarted) return;
        playerStarted = true;
        installShortcuts();
        void restoreQueue();
        installBookmarkKeeper();
    }, []);

    // Changes made on other devices show here; another account signing in follows its own.
    useEffect(() => startSync(), [session.value?.user.id]);

    // A new view: close the drawer, move to the top.
    useEffect(() => {
        setDrawer(false);
        window.scrollTo(0, 0);
    }, [current.name, current.params.join('/')]);

    useEffect(() => {
        if (!drawer) return;
        nav.current?.querySelector<HTMLElement>('a')?.focus();
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape') {
                setDrawer(false);
                document.getElementById('menu-button')?.focus();
            }
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, [drawer]);

    return (
        <div class={'shell' + (drawer ? ' drawer-open' : '')}>
            <button type="button" class="skip-link" onClick={() => main.current?.focus()}>
                {t('Skip to content')}
            </button>
            <button type="button" class="skip-link" onClick={() => player.current?.focus()}>
                {t('Skip to the player')}
            </button>
            <header class="topbar">
                <button
                    type="button"
                    id="menu-button"
                    class="icon-button menu-button"
                    aria-label={drawer ? t('Close navigation') : t('Open navigation')}
                    aria-expanded={drawer}
                    aria-controls="nav"
                    onClick={() => setDrawer(!drawer)}
                >
                    {drawer ? <CloseIcon /> : <MenuIcon />}
                </button>
                <a class="brand" href={href('albums')} aria-label={t('Tarnwick, home')}>
                    <span class="brand-mark" aria-hidden="true" />
                    <span class="brand-name">Tarnwick</span>
                </a>
                <SearchBox />
            </header>
            <div class="scrim" hidden={!drawer} onClick={() => setDrawer(false)} />
            <nav id="nav" ref={nav} class="sidenav" aria-label={t('Library')}>
                <ul>
                    {navItems.map((item) => {
                        const active =
                            current.name === item.name || (item.also ?? []).includes(current.name);
                        const Icon = item.icon;
                        return (
                            <li key={item.name}>
                                <a
                                    href={href(item.name)}
                                    aria-current={active ? 'page' : undefined}
                                    onClick={() => setDrawer(false)}
                                >
                                    <Icon />
                                    <span>{item.label()}</span>
                                </a>
                            </li>
                        );
                    })}
                </ul>
                <AdminNav onPick={() => setDrawer(false)} />
                <div class="nav-foot">
                    <span class="who" title={t('Signed in')}>
                        {session.value?.user.username}
                    </span>
                    <button
                        type="button"
                        class="button subtle"
                        onClick={() => void signOut().then(() => location.reload())}
                    >
                        <SignOutIcon />
                        <span>{t('Sign out')}</span>
                    </button>
                </div>
            </nav>
            <main id="main" ref={main} tabIndex={-1} class="view">
                <AdminNotices />
                <View key={reconnects} />
            </main>
            <footer ref={player} tabIndex={-1} class="player-slot" aria-label={t('Player')}>
                <PlayerBar />
            </footer>
            <ShareDialog />
            <AddToPlaylistDialog />
            <UndoToasts />
        </div>
    );
}

function View() {
    const { name, params } = route.value;
    switch (name) {
        case 'albums':
            return <AlbumsPage />;
        case 'album':
            return <AlbumPage id={params[0] ?? ''} />;
        case 'artists':
            return <ArtistsPage />;
        case 'artist':
            return <ArtistPage id={params[0] ?? ''} />;
        case 'songs':
            return <SongsPage />;
        case 'genres':
            return <GenresPage />;
        case 'genre':
            return <GenrePage name={params[0] ?? ''} />;
        case 'search':
            return <SearchPage />;
        case 'random':
            return <RandomPage />;
        case 'favourites':
            return <FavouritesPage />;
        case 'playlists':
            return <PlaylistsPage />;
        case 'playlist':
            return <PlaylistPage id={params[0] ?? ''} />;
        case 'smart-playlist':
            return <SmartPlaylistPage id={params[0] ?? 'new'} edit={params[1] === 'edit'} />;
        case 'discover':
            return <MixesPage />;
        case 'mix':
            return <MixPage id={params[0] ?? ''} />;
        case 'similar':
            return <SimilarPage id={params[0] ?? ''} of={route.value.query.get('of') ?? ''} />;
        case 'lyrics':
            return <LyricsPage />;
        case 'history':
            return <HistoryPage />;
        case 'stats':
            return <LazyStatsPage />;
        case 'bookmarks':
            return <BookmarksPage />;
        case 'podcasts':
            return <PodcastsPage />;
        case 'podcast':
            return <PodcastPage id={params[0] ?? ''} />;
        case 'radio':
            return <RadioPage />;
        case 'now-playing':
            return <NowPlayingPage />;
        case 'playing':
            return <LazyFullView />;
        case 'account':
            return <AccountRoute />;
        case 'library-admin':
            return <LibraryAdminRoute params={params} />;
        case 'content':
            return <ContentRoute params={params} />;
        case 'admin':
            return <AdminHome />;
        case 'admin-accounts':
            return <AccountsRoute />;
        case 'admin-server':
            return <ServerRoute />;
        case 'queue':
            return (
                <>
                    <QueueShare />
                    <QueueView />
                </>
            );
        default:
            return (
                <section class="page">
                    <h1>{t('Not found')}</h1>
                    <ErrorNote
                        error={
                            new ApiError(404, 'not_found', t('There is no page at this address.'))
                        }
                    />
                    <p>
                        <a href={href('albums')}>{t('Go to the albums')}</a>
                    </p>
                </section>
            );
    }
}

/** Shares what is in the queue now. */
function QueueShare() {
    const songs = queue.value.entries.map((e) => e.song);
    if (songs.length === 0) return null;
    return (
        <div class="queue-share">
            <button
                type="button"
                class="button"
                onClick={() =>
                    openShare(
                        t('the queue'),
                        songs.map((s) => s.id),
                    )
                }
            >
                <ShareIcon /> <span>{t('Share the queue')}</span>
            </button>
            <button
                type="button"
                class="button"
                onClick={() =>
                    openAddToPlaylist(
                        t('the queue'),
                        songs.map((s) => s.id),
                    )
                }
            >
                <span>{t('Add the queue to a playlist')}</span>
            </button>
        </div>
    );
}

/** Search as you type: the words go into the #/search route after a short pause. */
function SearchBox() {
    const here = route.value;
    const [text, setText] = useState(here.name === 'search' ? (here.query.get('q') ?? '') : '');
    const timer = useRef<ReturnType<typeof setTimeout>>();
    const input = useRef<HTMLInputElement>(null);
    // The address changed from elsewhere (back, a link): the box shows its words. Not while the
    // person types in it, or a keystroke made as the address catches up would be lost.
    useEffect(() => {
        if (route.value.name !== 'search' || document.activeElement === input.current) return;
        const q = route.value.query.get('q') ?? '';
        if (q !== text.trim()) setText(q);
    }, [route.value.hash]);
    const go = (value: string, now: boolean) => {
        clearTimeout(timer.current);
        const run = () => {
            const hash = '#/search?q=' + encodeURIComponent(value.trim());
            navigate(hash, route.value.name === 'search');
        };
        if (now) run();
        else timer.current = setTimeout(run, 250);
    };
    return (
        <form
            role="search"
            class="searchbox"
            onSubmit={(e) => {
                e.preventDefault();
                go(text, true);
            }}
        >
            <SearchIcon />
            <input
                ref={input}
                id="search-input"
                type="search"
                placeholder={t('Search')}
                aria-label={t('Search the library')}
                autocomplete="off"
                value={text}
                onInput={(e) => {
                    const value = (e.target as HTMLInputElement).value;
                    setText(value);
                    if (value.trim()) go(value, false);
                }}
            />
        </form>
    );
}
