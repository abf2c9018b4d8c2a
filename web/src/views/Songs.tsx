// Every song as one long list, in every song ordering. Only the rows in view (and a few around
// them) are in the page; the list's full height is held by its container, sized from the total
// the first page's answer carries. The pages of the song API are fetched while the list scrolls,
// with the page ahead in the direction of travel, and pages far from the view are let go.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorMessage, isAbort } from '../api';
import { listSongs, songsAnswer } from '../api/catalog';
import { SongRow } from '../components/songs';
import { useTitle } from '../components/ui';
import { songOrderings, type Song, type SongOrdering } from '../types';
import { listParams, OrderingControls, yearParam } from './Albums';
import { pageSize, rowHeight, visibleRows, wantedPages, type Window } from './virtual';
import { t, tn } from '../i18n';
import { FormProblem } from '../components/form';

const keptPages = 40;

export function SongsPage() {
    useTitle(t('Songs'));
    const p = listParams();
    const sort = (p.sort || 'alphabeticalByName') as SongOrdering;
    const params = {
        sort,
        genre: sort === 'byGenre' ? p.genre : undefined,
        from_year: sort === 'byYear' ? yearParam(p.from) : undefined,
        to_year: sort === 'byYear' ? yearParam(p.to) : undefined,
    };
    const key = JSON.stringify(params);

    const [count, setCount] = useState(0);
    const [counted, setCounted] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [window_, setWindow] = useState<Window>({ start: 0, end: 0 });
    const [, setVersion] = useState(0);
    const pages = useRef(new Map<number, Song[]>());
    const pending = useRef(new Map<number, AbortController>());
    const list = useRef<HTMLDivElement>(null);
    const countRef = useRef(0);

    const fetchPage = (page: number, signal: AbortSignal) =>
        listSongs({ ...params, offset: page * pageSize, limit: pageSize }, signal);

    // A new ordering: start over with the first page, which says the length.
    useEffect(() => {
        const controller = new AbortController();
        for (const c of pending.current.values()) c.abort();
        pending.current.clear();
        pages.current.clear();
        setCount(0);
        countRef.current = 0;
        setCounted(false);
        setError(null);
        window.scrollTo(0, 0);
        (async () => {
            if (sort === 'byGenre' && !p.genre) {
                setCounted(true); // nothing to list until a genre is chosen
                return;
            }
            const answer = await songsAnswer(
                { ...params, offset: 0, limit: pageSize },
                controller.signal,
            );
            const first = (await answer.json()) as Song[];
            pages.current.set(0, first);
            const total = Number(answer.headers.get('x-total-count'));
            const length =
                Number.isSafeInteger(total) && total >= first.length ? total : first.length;
            countRef.current = length;
            setCount(length);
            setCounted(true);
        })().catch((e) => {
            if (!isAbort(e)) setError(errorMessage(e));
        });
        return () => controller.abort();
    }, [key]);

    // Which rows are in view.
    useLayoutEffect(() => {
        let frame = 0;
        const measure = () => {
            frame = 0;
            const el = list.current;
            if (!el) return;
            const next = visibleRows(
                el.getBoundingClientRect().top,
                window.innerHeight,
                countRef.current,
            );
            setWindow((old) => (old.start === next.start && old.end === next.end ? old : next));
        };
        const schedule = () => {
            if (!frame) frame = requestAnimationFrame(measure);
        };
        measure();
        window.addEventListener('scroll', schedule, { passive: true });
        window.addEventListener('resize', schedule);
        return () => {
            cancelAnimationFrame(frame);
            window.removeEventListener('scroll', schedule);
            window.removeEventListener('resize', schedule);
        };
    }, [count]);

    // Fetch the pages in view and those ahead as the list scrolls; let go of the far ones.
    const lastStart = useRef(0);
    const direction = useRef(0);
    useEffect(() => {
        if (window_.start !== lastStart.current)
            direction.current = window_.start > lastStart.current ? 1 : -1;
        lastStart.current = window_.start;
        // A fast scroll crosses a page in under a second: two pages ahead.
        const wanted = wantedPages(window_, countRef.current, direction.current, 2);
        {
            for (const [page, controller] of pending.current) {
                if (!wanted.includes(page)) {
                    controller.abort();
                    pending.current.delete(page);
                }
            }
            for (const page of wanted) {
                if (pages.current.has(page) || pending.current.has(page) || countRef.current === 0)
                    continue;
                const controller = new AbortController();
                pending.current.set(page, controller);
                fetchPage(page, controller.signal).then(
                    (songs) => {
                        pending.current.delete(page);
                        pages.current.set(page, songs);
                        if (pages.current.size > keptPages) {
                            const centre = Math.floor(lastStart.current / pageSize);
                            const far = [...pages.current.keys()].sort(
                                (a, b) => Math.abs(b - centre) - Math.abs(a - centre),
                            );
                            for (const drop of far.slice(0, pages.current.size - keptPages))
                                pages.current.delete(drop);
                        }
                        setVersion((v) => v + 1);
                    },
                    (e) => {
                        pending.current.delete(page);
                        if (!isAbort(e)) setError(errorMessage(e));
                    },
                );
            }
        }
    }, [window_.start, window_.end, key]);

    useEffect(
        () => () => {
            for (const c of pending.current.values()) c.abort();
        },
        [],
    );

    const rows = [];
    for (let i = window_.start; i < window_.end; i++) {
        const page = Math.floor(i / pageSize);
        const songs = pages.current.get(page);
        const song = songs?.[i - page * pageSize];
        const style = { transform: `translateY(${i * rowHeight}px)` };
        if (!song || !songs) {
            rows.push(
                <div
                    key={'p' + i}
                    class="vrow song-row placeholder"
                    style={style}
                    aria-hidden="true"
                >
                    <span class="bar" />
                </div>,
            );
            continue;
        }
        // Playing from a row queues the rest of its page and the next page when it is here.
        const following = pages.current.get(page + 1);
        const playList = following ? songs.concat(following) : songs;
        rows.push(
            <SongRow
                key={song.id + ':' + i}
                song={song}
                list={playList}
                index={i - page * pageSize}
                style={style}
                position={i + 1}
                setSize={counted ? count : -1}
            />,
        );
    }

    return (
        <section class="page" aria-labelledby="songs-title">
            <div class="page-head">
                <h1 id="songs-title">{t('Songs')}</h1>
                <OrderingControls
                    orderings={songOrderings}
                    base="songs"
                    fallback="alphabeticalByName"
                />
            </div>
            <p class="hint" role="status">
                {counted
                    ? tn('{count} song', '{count} songs', count)
                    : count
                      ? t('{count}+ songs, counting…', { count })
                      : t('Loading…')}
            </p>
            <FormProblem text={error} />
            <div
                ref={list}
                class="vlist song-list"
                role="list"
                aria-label={t('Songs')}
                style={{ height: `${count * rowHeight}px` }}
            >
                {rows}
            </div>
            {counted && <p class="list-end">{t('End of the list')}</p>}
        </section>
    );
}
