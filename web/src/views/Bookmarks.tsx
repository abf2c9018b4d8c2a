// The places kept in long tracks and episodes: resume one where it was left, or forget it.
import { deleteBookmark, listBookmarks } from '../api/user-data';
import { Async, Empty, notifyError, useLoad, useTitle } from '../components/ui';
import { duration } from '../format';
import { href } from '../router';
import { playSongs } from '../player';
import { seek } from '../player/engine';
import { dateTime, type Bookmark } from './listening';
import { t } from '../i18n';

export function resumeAt(song: Bookmark['song'], positionMs: number): void {
    playSongs([song], 0);
    seek(positionMs / 1000);
}

export function BookmarksPage() {
    useTitle(t('Bookmarks'));
    const loaded = useLoad((signal) => listBookmarks(signal), []);
    const forget = async (b: Bookmark) => {
        try {
            await deleteBookmark(b.song.id);
            loaded.reload();
        } catch (e) {
            notifyError(e);
        }
    };
    return (
        <section class="page" aria-labelledby="bookmarks-title">
            <div class="page-head">
                <h1 id="bookmarks-title">{t('Bookmarks')}</h1>
            </div>
            <p class="hint">
                {t(
                    'Tracks longer than ten minutes keep their place as they play, and start there again.',
                )}
            </p>
            <Async loaded={loaded}>
                {(marks) =>
                    marks.length === 0 ? (
                        <Empty>{t('No bookmarks.')}</Empty>
                    ) : (
                        <ul class="bookmark-list" aria-label={t('Bookmarks')}>
                            {[...marks]
                                .sort((a, b) => b.updated_at - a.updated_at)
                                .map((b) => (
                                    <li key={b.song.id}>
                                        <span class="bookmark-main">
                                            <strong>{b.song.title}</strong>
                                            <span class="hint">
                                                {b.song.album_id ? (
                                                    <a href={href('album', b.song.album_id)}>
                                                        {b.song.album}
                                                    </a>
                                                ) : (
                                                    b.song.album
                                                )}{' '}
                                                ·{' '}
                                                {t('at {position} of {length}', {
                                                    position: duration(b.position_ms),
                                                    length: duration(b.song.duration_ms),
                                                })}{' '}
                                                · {dateTime(b.updated_at)}
                                            </span>
                                            {b.comment && <span class="hint">{b.comment}</span>}
                                        </span>
                                        <button
                                            type="button"
                                            class="button primary"
                                            aria-label={t('Resume {title} at {position}', {
                                                title: b.song.title,
                                                position: duration(b.position_ms),
                                            })}
                                            onClick={() => resumeAt(b.song, b.position_ms)}
                                        >
                                            {t('Resume')}
                                        </button>
                                        <button
                                            type="button"
                                            class="button"
                                            aria-label={t('Forget the bookmark of {title}', {
                                                title: b.song.title,
                                            })}
                                            onClick={() => void forget(b)}
                                        >
                                            {t('Forget')}
                                        </button>
                                    </li>
                                ))}
                        </ul>
                    )
                }
            </Async>
        </section>
    );
}
