// A fresh draw of random songs.
import { randomSongs } from '../api/catalog';
import { PlayButtons, SongList } from '../components/songs';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { t } from '../i18n';

export function RandomPage() {
    useTitle(t('Random songs'));
    const loaded = useLoad((signal) => randomSongs({ limit: 50 }, signal), []);
    return (
        <section class="page" aria-labelledby="random-title">
            <div class="page-head">
                <h1 id="random-title">{t('Random songs')}</h1>
                <div class="actions">
                    <PlayButtons songs={loaded.data ?? []} name={t('the random songs')} />
                    <button type="button" class="button" onClick={loaded.reload}>
                        {t('Draw again')}
                    </button>
                </div>
            </div>
            <Async loaded={loaded}>
                {(songs) =>
                    songs.length ? (
                        <SongList songs={songs} label={t('Random songs')} />
                    ) : (
                        <Empty>{t('No songs yet.')}</Empty>
                    )
                }
            </Async>
        </section>
    );
}
