// The library's folders and files as they are on the disk, one level at a time.
import { useState } from 'preact/hooks';
import { libraryTree } from '../../api/libraries';
import { Async, Empty, useLoad } from '../../components/ui';
import { duration } from '../../format';
import { t, tn } from '../../i18n';
import type { LibraryAccess } from '../../types';

const pageSize = 200;

export function DiskTab({ library }: { library: LibraryAccess }) {
    const [path, setPath] = useState('');
    const [offset, setOffset] = useState(0);
    const listing = useLoad(
        (signal) => libraryTree(library.id, { path, offset, limit: pageSize }, signal),
        [library.id, path, offset],
    );
    const open = (next: string) => {
        setPath(next);
        setOffset(0);
    };
    const segments = path ? path.split('/') : [];
    return (
        <>
            <h2>{t('Disk')}</h2>
            <nav class="la-crumbs" aria-label={t('Folder path')}>
                <button type="button" class="button subtle" onClick={() => open('')}>
                    {library.name}
                </button>
                {segments.map((segment, i) => (
                    <span key={i}>
                        {' / '}
                        <button
                            type="button"
                            class="button subtle"
                            onClick={() => open(segments.slice(0, i + 1).join('/'))}
                        >
                            {segment}
                        </button>
                    </span>
                ))}
            </nav>
            <Async loaded={listing}>
                {(l) => {
                    const total = l.folder_total + l.track_total;
                    return (
                        <>
                            {total === 0 && <Empty>{t('This folder holds no tracks.')}</Empty>}
                            <ul class="la-disk" aria-label={t('Contents of the folder')}>
                                {l.folders.map((f) => (
                                    <li key={'d' + f.path}>
                                        <button
                                            type="button"
                                            class="button subtle la-folder"
                                            onClick={() => open(f.path)}
                                        >
                                            <span aria-hidden="true" class="la-folder-mark" />
                                            {f.name}
                                        </button>
                                        <span class="la-muted">
                                            {tn(
                                                '{count} track',
                                                '{count} tracks',
                                                f.nested_track_count,
                                            )}
                                        </span>
                                    </li>
                                ))}
                                {l.tracks.map((x) => (
                                    <li key={'t' + x.song.id}>
                                        <span>{x.name}</span>
                                        <span class="la-muted">
                                            {x.song.title} · {duration(x.song.duration_ms)}
                                        </span>
                                    </li>
                                ))}
                            </ul>
                            {total > pageSize && (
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
                                            to: Math.min(total, offset + pageSize),
                                            total,
                                        })}
                                    </span>
                                    <button
                                        type="button"
                                        class="button"
                                        disabled={offset + pageSize >= total}
                                        onClick={() => setOffset(offset + pageSize)}
                                    >
                                        {t('Next')}
                                    </button>
                                </div>
                            )}
                        </>
                    );
                }}
            </Async>
        </>
    );
}
