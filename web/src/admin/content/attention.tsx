// What in a library asks for a person's attention: twelve lists with their counts, the tracks of
// each (probable duplicates drawn in their groups), and the joined credits ("A, B") waiting for
// a decision to split them or keep them whole, each decision saying what it will change before it
// is taken, and the decisions taken so far with their removal.
import { useState } from 'preact/hooks';
import { query } from '../../api';
import {
    attentionCredits,
    attentionSummary,
    attentionTracks,
    creditDecisions,
    decideCredit,
    removeCreditDecision,
} from '../../api/content';
import { MoreTrigger, usePaged } from '../../components/paged';
import {
    Async,
    Empty,
    ErrorNote,
    notify,
    notifyError,
    useLoad,
    useTitle,
} from '../../components/ui';
import { t } from '../../i18n';
import { href, navigate, route } from '../../router';
import type { LibraryAccess, Song } from '../../types';
import { managedLibraries } from './access';
import { ConfirmBar, LibraryChooser, pickLibrary, trackCount, useLibraries, when } from './common';
import {
    decisionPreview,
    removalPreview,
    type CreditCandidate,
    type CreditDecision,
} from './credits';

function categoryWords(code: string): string | undefined {
    switch (code) {
        case 'split_credits':
            return t('Joined credits to split');
        case 'missing_artist':
            return t('No artist');
        case 'missing_album':
            return t('No album');
        case 'missing_year':
            return t('No year');
        case 'missing_track_number':
            return t('No track number');
        case 'missing_cover':
            return t('No cover');
        case 'album_year_conflict':
            return t('Albums whose tracks disagree on the year');
        case 'compilation_no_album_artist':
            return t('Compilations without an album artist');
        case 'duplicate_track_number':
            return t('Track numbers used twice on an album');
        case 'track_number_gap':
            return t('Gaps in an album’s track numbers');
        case 'probable_duplicate':
            return t('Probable duplicates');
        case 'probable_fake_lossless':
            return t('Probably not really lossless');
        default:
            return undefined;
    }
}

type AttentionSong = Song & { duplicate_group?: number | null };

export function AttentionPage({ libraryId }: { libraryId?: string }) {
    useTitle(t('Attention'));
    const libraries = useLibraries();
    return (
        <section class="page adm-c" aria-labelledby="adm-c-att-title">
            <div class="page-head">
                <h1 id="adm-c-att-title">{t('Attention and credits')}</h1>
            </div>
            <Async loaded={libraries}>
                {(all) => {
                    const list = managedLibraries(all);
                    const library = pickLibrary(list, libraryId);
                    if (!library)
                        return (
                            <Empty>
                                {t(
                                    'Only the owners and managers of a library see what in it needs attention.',
                                )}
                            </Empty>
                        );
                    return (
                        <>
                            <LibraryChooser
                                libraries={list}
                                current={library}
                                onChange={(id) => navigate(href('content', 'attention', id))}
                            />
                            <AttentionOf library={library} />
                        </>
                    );
                }}
            </Async>
        </section>
    );
}

function AttentionOf({ library }: { library: LibraryAccess }) {
    const counts = useLoad((signal) => attentionSummary(library.id, signal), [library.id]);
    const category = route.value.query.get('category') ?? '';
    const choose = (c: string) =>
        navigate(href('content', 'attention', library.id) + query({ category: c }), true);
    return (
        <>
            <Async loaded={counts}>
                {(list) => (
                    <ul class="adm-c-categories" aria-label={t('Lists')}>
                        {list.map((c) => (
                            <li key={c.category}>
                                <button
                                    type="button"
                                    class="button subtle"
                                    aria-pressed={c.category === category}
                                    aria-label={t('{list} ({n})', {
                                        list: categoryWords(c.category) ?? c.category,
                                        n: c.count,
                                    })}
                                    onClick={() => choose(c.category)}
                                >
                                    <span>{categoryWords(c.category) ?? c.category}</span>
                                    <span class="adm-c-count">{c.count}</span>
                                </button>
                            </li>
                        ))}
                    </ul>
                )}
            </Async>
            {category === 'split_credits' ? (
                <Credits library={library} changed={counts.reload} />
            ) : category ? (
                <CategoryTracks key={category} library={library} category={category} />
            ) : (
                <p class="hint">{t('Choose a list to see what is in it.')}</p>
            )}
        </>
    );
}

function CategoryTracks({ library, category }: { library: LibraryAccess; category: string }) {
    const tracks = usePaged<AttentionSong>(
        (offset, limit, signal) => attentionTracks(library.id, { category, offset, limit }, signal),
        [library.id, category],
    );
    const title = categoryWords(category) ?? category;
    // Duplicates come group after group; each group is drawn as one block.
    const groups: AttentionSong[][] = [];
    for (const s of tracks.items) {
        const last = groups[groups.length - 1];
        if (
            category === 'probable_duplicate' &&
            last &&
            last[0]?.duplicate_group === s.duplicate_group
        )
            last.push(s);
        else groups.push([s]);
    }
    return (
        <section class="adm-c-block" aria-label={title}>
            <h2>{title}</h2>
            {tracks.items.length === 0 && tracks.done ? (
                <Empty>{t('Nothing here.')}</Empty>
            ) : (
                groups.map((group, i) => (
                    <ul
                        key={i}
                        class={
                            'adm-c-list' + (category === 'probable_duplicate' ? ' adm-c-group' : '')
                        }
                        aria-label={
                            category === 'probable_duplicate'
                                ? t('Duplicate group {n}', {
                                      n: group[0]?.duplicate_group ?? i + 1,
                                  })
                                : title
                        }
                    >
                        {group.map((s) => (
                            <li key={s.id}>
                                <a href={href('content', 'track', s.id)}>{s.title}</a>
                                <span class="hint">
                                    {[s.artist, s.album, s.year, s.codec ?? s.suffix]
                                        .filter((x) => x !== null && x !== undefined && x !== '')
                                        .join(' · ')}
                                </span>
                            </li>
                        ))}
                    </ul>
                ))
            )}
            {tracks.error !== undefined ? (
                <ErrorNote error={tracks.error} retry={tracks.more} />
            ) : (
                <MoreTrigger paged={tracks} />
            )}
        </section>
    );
}

function Credits({ library, changed }: { library: LibraryAccess; changed: () => void }) {
    const candidates = useLoad((signal) => attentionCredits(library.id, signal), [library.id]);
    const decisions = useLoad((signal) => creditDecisions(library.id, signal), [library.id]);
    const [asking, setAsking] = useState<{
        candidate: CreditCandidate;
        decision: 'split' | 'keep';
    } | null>(null);
    const [removing, setRemoving] = useState<CreditDecision | null>(null);
    const reload = () => {
        candidates.reload();
        decisions.reload();
        changed();
    };
    return (
        <>
            <section class="adm-c-block" aria-labelledby="adm-c-cred-title">
                <h2 id="adm-c-cred-title">{t('Joined credits waiting for a decision')}</h2>
                <Async loaded={candidates}>
                    {(list) =>
                        list.length === 0 ? (
                            <Empty>{t('No joined credit waits for a decision.')}</Empty>
                        ) : (
                            <ul class="adm-c-list" aria-label={t('Joined credits')}>
                                {list.map((c) => (
                                    <li key={c.artist_id} class="adm-c-credit">
                                        <span>
                                            <strong>{c.name}</strong>{' '}
                                            <span class="hint">{trackCount(c.track_count)}</span>
                                        </span>
                                        <span class="hint">
                                            {c.fragments
                                                .map((f) =>
                                                    !f.artist_id
                                                        ? t('{name} (new)', { name: f.name })
                                                        : f.album_count === 1
                                                          ? t('{name} (known, 1 album)', {
                                                                name: f.name,
                                                            })
                                                          : t('{name} (known, {n} albums)', {
                                                                name: f.name,
                                                                n: f.album_count,
                                                            }),
                                                )
                                                .join(' · ')}
                                        </span>
                                        <span class="adm-c-actions">
                                            <button
                                                type="button"
                                                class="button"
                                                onClick={() =>
                                                    setAsking({ candidate: c, decision: 'split' })
                                                }
                                                aria-label={t('Split {name}', { name: c.name })}
                                            >
                                                {t('Split')}
                                            </button>
                                            <button
                                                type="button"
                                                class="button subtle"
                                                onClick={() =>
                                                    setAsking({ candidate: c, decision: 'keep' })
                                                }
                                                aria-label={t('Keep {name} whole', {
                                                    name: c.name,
                                                })}
                                            >
                                                {t('Keep whole')}
                                            </button>
                                        </span>
                                    </li>
                                ))}
                            </ul>
                        )
                    }
                </Async>
                {asking && (
                    <ConfirmBar
                        says={decisionPreview(asking.candidate, asking.decision)}
                        action={asking.decision === 'split' ? t('Split it') : t('Keep it whole')}
                        run={async () => {
                            try {
                                await decideCredit(library.id, {
                                    artist_id: asking.candidate.artist_id,
                                    decision: asking.decision,
                                });
                                notify(t('The decision was applied.'));
                                reload();
                            } catch (e) {
                                notifyError(e);
                            }
                        }}
                        cancel={() => setAsking(null)}
                    />
                )}
            </section>
            <section class="adm-c-block" aria-labelledby="adm-c-dec-title">
                <h2 id="adm-c-dec-title">{t('Decisions taken')}</h2>
                <Async loaded={decisions}>
                    {(list) =>
                        list.length === 0 ? (
                            <Empty>{t('No decision yet.')}</Empty>
                        ) : (
                            <ul class="adm-c-list" aria-label={t('Decisions')}>
                                {list.map((d) => (
                                    <li key={d.id}>
                                        <span>
                                            {d.decision === 'split'
                                                ? t('“{credit}” split into {parts}', {
                                                      credit: d.credit,
                                                      parts: (d.parts ?? []).join(', '),
                                                  })
                                                : t('“{credit}” kept whole', { credit: d.credit })}
                                        </span>
                                        <span class="hint">
                                            {d.decided_by
                                                ? t('By {name}, {date}', {
                                                      name: d.decided_by,
                                                      date: when(d.decided_at),
                                                  })
                                                : when(d.decided_at)}
                                        </span>
                                        <button
                                            type="button"
                                            class="button subtle"
                                            onClick={() => setRemoving(d)}
                                            aria-label={t('Remove the decision on {credit}', {
                                                credit: d.credit,
                                            })}
                                        >
                                            {t('Remove')}
                                        </button>
                                    </li>
                                ))}
                            </ul>
                        )
                    }
                </Async>
                {removing && (
                    <ConfirmBar
                        says={removalPreview(removing)}
                        action={t('Remove the decision')}
                        danger
                        run={async () => {
                            try {
                                await removeCreditDecision(library.id, removing.id);
                                notify(t('The decision was removed.'));
                                reload();
                            } catch (e) {
                                notifyError(e);
                            }
                        }}
                        cancel={() => setRemoving(null)}
                    />
                )}
            </section>
        </>
    );
}
