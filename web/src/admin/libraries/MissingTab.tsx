// The tracks the scans can no longer find, and those purged but still restorable: purge them
// (named, or all) with what each purge costs said first, and take a purge back within its window.
import { useState } from 'preact/hooks';
import {
    purgedTracks,
    purgeUnavailableTracks,
    restorePurgedTracks,
    unavailableTracks,
} from '../../api/libraries';
import { Async, Empty, ErrorNote, notify, useLoad } from '../../components/ui';
import { duration } from '../../format';
import { date, t, tn } from '../../i18n';
import type { LibraryAccess } from '../../types';
import type { MissingTrack } from './model';

const pageSize = 100;

export function MissingTab({ library }: { library: LibraryAccess }) {
    const [version, setVersion] = useState(0);
    const changed = () => setVersion((n) => n + 1);
    return (
        <>
            <MissingList
                key={'u' + version}
                library={library}
                kind="unavailable"
                changed={changed}
            />
            <MissingList key={'p' + version} library={library} kind="purged" changed={changed} />
        </>
    );
}

function MissingList({
    library,
    kind,
    changed,
}: {
    library: LibraryAccess;
    kind: 'unavailable' | 'purged';
    changed: () => void;
}) {
    const [offset, setOffset] = useState(0);
    const list = useLoad(
        (signal) =>
            (kind === 'unavailable' ? unavailableTracks : purgedTracks)(
                library.id,
                { offset, limit: pageSize },
                signal,
            ),
        [library.id, kind, offset],
    );
    const [chosen, setChosen] = useState<Set<string>>(new Set());
    const [asking, setAsking] = useState<'' | 'chosen' | 'all'>('');
    const [error, setError] = useState<unknown>(undefined);
    const [busy, setBusy] = useState(false);

    const act = async (which: 'chosen' | 'all', tracks: MissingTrack[]) => {
        setBusy(true);
        setError(undefined);
        const body =
            which === 'all'
                ? { all: true }
                : { track_ids: tracks.filter((x) => chosen.has(x.id)).map((x) => x.id) };
        try {
            if (kind === 'unavailable') {
                const done = await purgeUnavailableTracks(library.id, body);
                notify(
                    done.restorable_until
                        ? t('{count} tracks were purged; they can be restored until {date}.', {
                              count: done.purged,
                              date: date(done.restorable_until, {
                                  dateStyle: 'medium',
                                  timeStyle: 'short',
                              }),
                          })
                        : tn(
                              'One track was purged and deleted now: this server keeps no grace window.',
                              '{count} tracks were purged and deleted now: this server keeps no grace window.',
                              done.purged,
                          ),
                );
            } else {
                const done = await restorePurgedTracks(library.id, body);
                notify(
                    tn(
                        'One track was restored to the missing tracks.',
                        '{count} tracks were restored to the missing tracks.',
                        done.restored,
                    ),
                );
            }
            setChosen(new Set());
            setAsking('');
            changed();
        } catch (err) {
            setError(err);
        } finally {
            setBusy(false);
        }
    };

    return (
        <section
            class="la-missing"
            aria-label={kind === 'unavailable' ? t('Missing tracks') : t('Purged tracks')}
        >
            <h2>{kind === 'unavailable' ? t('Missing tracks') : t('Purged tracks')}</h2>
            <p class="la-muted">
                {kind === 'unavailable'
                    ? t(
                          'Tracks whose files the scans no longer find. They come back by themselves when their file does. A purge takes them out of sight at once; the server keeps them for its grace window (a week unless its operator set another), during which the purge can be taken back, and then deletes them with every playlist entry, favourite and play of them.',
                      )
                    : t(
                          'Purged tracks still within the grace window, soonest deleted first. Restoring one puts it back among the missing tracks with everything that hangs off it.',
                      )}
            </p>
            <Async loaded={list}>
                {(data) => {
                    const tracks = data.tracks;
                    const chosenTracks = tracks.filter((x) => chosen.has(x.id));
                    const cost = (which: MissingTrack[]) => ({
                        entries: which.reduce((n, x) => n + x.playlist_entries, 0),
                        favourites: which.reduce((n, x) => n + x.favorites, 0),
                        plays: which.reduce((n, x) => n + x.plays, 0),
                    });
                    if (data.total === 0)
                        return (
                            <Empty>
                                {kind === 'unavailable'
                                    ? t('No track is missing.')
                                    : t('No purged track can still be restored.')}
                            </Empty>
                        );
                    return (
                        <>
                            <table class="la-table">
                                <thead>
                                    <tr>
                                        <th>
                                            <input
                                                type="checkbox"
                                                aria-label={t('Choose all on this page')}
                                                checked={tracks.every((x) => chosen.has(x.id))}
                                                onChange={(e) =>
                                                    setChosen(
                                                        (e.target as HTMLInputElement).checked
                                                            ? new Set(tracks.map((x) => x.id))
                                                            : new Set(),
                                                    )
                                                }
                                            />
                                        </th>
                                        <th>{t('Track')}</th>
                                        <th>{t('Where it was')}</th>
                                        <th>
                                            {kind === 'unavailable'
                                                ? t('Missing since')
                                                : t('Deleted after')}
                                        </th>
                                        <th>{t('Playlist entries, favourites, plays')}</th>
                                    </tr>
                                </thead>
                                <tbody>
                                    {tracks.map((x) => (
                                        <tr key={x.id}>
                                            <td>
                                                <input
                                                    type="checkbox"
                                                    aria-label={t('Choose {title}', {
                                                        title: x.title,
                                                    })}
                                                    checked={chosen.has(x.id)}
                                                    onChange={(e) => {
                                                        const next = new Set(chosen);
                                                        if ((e.target as HTMLInputElement).checked)
                                                            next.add(x.id);
                                                        else next.delete(x.id);
                                                        setChosen(next);
                                                    }}
                                                />
                                            </td>
                                            <td>
                                                {x.title}{' '}
                                                <span class="la-muted">
                                                    {[x.artist, x.album]
                                                        .filter(Boolean)
                                                        .join(' · ')}{' '}
                                                    · {duration(x.duration_ms)}
                                                </span>
                                            </td>
                                            <td class="la-path">{x.relative_path}</td>
                                            <td>
                                                {date(
                                                    kind === 'unavailable'
                                                        ? x.unavailable_since
                                                        : (x.deleted_after ?? 0),
                                                    { dateStyle: 'medium', timeStyle: 'short' },
                                                )}
                                            </td>
                                            <td>
                                                {x.playlist_entries} · {x.favorites} · {x.plays}
                                            </td>
                                        </tr>
                                    ))}
                                </tbody>
                            </table>
                            {data.total > pageSize && (
                                <div class="la-actions">
                                    <button
                                        type="button"
                                        class="button"
                                        disabled={offset === 0}
                                        onClick={() => setOffset(Math.max(0, offset - pageSize))}
                                    >
                                        {t('Previous')}
                                    </button>
                                    <span class="la-muted">
                                        {t('{from}–{to} of {total}', {
                                            from: offset + 1,
                                            to: Math.min(data.total, offset + tracks.length),
                                            total: data.total,
                                        })}
                                    </span>
                                    <button
                                        type="button"
                                        class="button"
                                        disabled={offset + pageSize >= data.total}
                                        onClick={() => setOffset(offset + pageSize)}
                                    >
                                        {t('Next')}
                                    </button>
                                </div>
                            )}
                            <div class="la-actions">
                                <button
                                    type="button"
                                    class="button"
                                    disabled={chosen.size === 0 || busy}
                                    onClick={() => setAsking('chosen')}
                                >
                                    {kind === 'unavailable'
                                        ? t('Purge the chosen tracks')
                                        : t('Restore the chosen tracks')}
                                </button>
                                <button
                                    type="button"
                                    class="button"
                                    disabled={busy}
                                    onClick={() => setAsking('all')}
                                >
                                    {kind === 'unavailable'
                                        ? t('Purge all {count}', { count: data.total })
                                        : t('Restore all {count}', { count: data.total })}
                                </button>
                            </div>
                            {asking && (
                                <div
                                    class="confirm-bar"
                                    role="alertdialog"
                                    aria-label={t('Confirm')}
                                >
                                    <p>
                                        {kind === 'unavailable'
                                            ? asking === 'all'
                                                ? tn(
                                                      'Purge the one missing track? Deleted for good after the grace window.',
                                                      'Purge all {count} missing tracks? Deleted for good after the grace window.',
                                                      data.total,
                                                  )
                                                : t(
                                                      'Purge {count} tracks? With them go {entries} playlist entries, {favourites} favourites and {plays} plays once the grace window has passed.',
                                                      {
                                                          count: chosenTracks.length,
                                                          ...cost(chosenTracks),
                                                      },
                                                  )
                                            : asking === 'all'
                                              ? t('Restore all {count} purged tracks?', {
                                                    count: data.total,
                                                })
                                              : tn(
                                                    'Restore one track?',
                                                    'Restore {count} tracks?',
                                                    chosenTracks.length,
                                                )}
                                    </p>
                                    <button
                                        type="button"
                                        class={
                                            kind === 'unavailable'
                                                ? 'button la-danger-button'
                                                : 'button primary'
                                        }
                                        disabled={busy}
                                        onClick={() => void act(asking, tracks)}
                                    >
                                        {kind === 'unavailable' ? t('Purge') : t('Restore')}
                                    </button>
                                    <button
                                        type="button"
                                        class="button"
                                        onClick={() => setAsking('')}
                                    >
                                        {t('Cancel')}
                                    </button>
                                </div>
                            )}
                            {error !== undefined && <ErrorNote error={error} />}
                        </>
                    );
                }}
            </Async>
        </section>
    );
}
