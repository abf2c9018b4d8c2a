// An artist's images for its library's owners and managers: the portrait and banner chosen by
// hand (uploaded, or a Deezer portrait picked from the candidates the server fetched), and the
// way back to the automatic ones.
import { useState } from 'preact/hooks';
import { errorMessage } from '../../api';
import { getArtist } from '../../api/catalog';
import {
    artistImageCandidates,
    deleteArtistImage,
    putArtistImage,
    putDeezerPortrait,
} from '../../api/content';
import { Artwork } from '../../components/Artwork';
import { Async, Empty, notify, notifyError, useLoad, useTitle } from '../../components/ui';
import { t } from '../../i18n';
import { href } from '../../router';
import type { Schema } from '../../api/schema';
import { manages } from './access';
import { ConfirmBar, useLibraries, when } from './common';
import { FormProblem } from '../../components/form';

type ArtistWithChoices = Schema<'ArtistDetail'>;
type Candidate = Schema<'ArtistImageCandidate'>;

const kinds = ['portrait', 'banner'] as const;
type Kind = (typeof kinds)[number];

export function ArtistImagesPage({ id }: { id: string }) {
    const artist = useLoad((signal) => getArtist(id, signal), [id]);
    const libraries = useLibraries();
    useTitle(artist.data?.name);
    return (
        <section class="page adm-c" aria-labelledby="adm-c-artist-title">
            <Async loaded={artist}>
                {(a) => (
                    <>
                        <div class="page-head">
                            <h1 id="adm-c-artist-title">
                                {t('Images of {name}', { name: a.name })}
                            </h1>
                        </div>
                        <p>
                            <a href={href('artist', a.id)}>{t('The artist’s page')}</a>
                        </p>
                        {libraries.data &&
                        !manages(libraries.data.find((l) => l.id === a.library_id)) ? (
                            <p class="hint">
                                {t(
                                    'Only the owners and managers of this library can choose its images.',
                                )}
                            </p>
                        ) : (
                            <>
                                {kinds.map((kind) => (
                                    <ImageKind
                                        key={kind}
                                        artist={a}
                                        kind={kind}
                                        changed={artist.reload}
                                    />
                                ))}
                                <Candidates artist={a} changed={artist.reload} />
                            </>
                        )}
                    </>
                )}
            </Async>
        </section>
    );
}

function ImageKind({
    artist,
    kind,
    changed,
}: {
    artist: ArtistWithChoices;
    kind: Kind;
    changed: () => void;
}) {
    const choice = artist.image_choice?.[kind] ?? null;
    const hash = kind === 'portrait' ? artist.artwork_hash : (artist.banner_hash ?? null);
    const [error, setError] = useState<string | null>(null);
    const [reverting, setReverting] = useState(false);
    const title = kind === 'portrait' ? t('Portrait') : t('Banner');
    const upload = async (file: File) => {
        setError(null);
        try {
            await putArtistImage(artist.id, kind, file);
            notify(
                kind === 'portrait' ? t('The portrait was chosen.') : t('The banner was chosen.'),
            );
            changed();
        } catch (e) {
            setError(errorMessage(e));
        }
    };
    return (
        <section class="adm-c-block" aria-label={title}>
            <h2>{title}</h2>
            <div class="adm-c-image">
                {hash ? (
                    <Artwork artwork={hash} size={kind === 'portrait' ? 160 : 320} alt={title} />
                ) : (
                    <p class="hint">{t('None yet.')}</p>
                )}
                <p class="hint">
                    {choice
                        ? choice.source === 'deezer'
                            ? t('Picked from Deezer on {date}.', { date: when(choice.set_at) })
                            : t('Uploaded on {date}.', { date: when(choice.set_at) })
                        : t('Chosen automatically, from the files or a provider.')}
                </p>
            </div>
            <label class="adm-c-inline">
                <span>
                    {kind === 'portrait'
                        ? t('Upload a portrait (JPEG, PNG or WebP, up to 10 MB)')
                        : t('Upload a banner (JPEG, PNG or WebP, up to 10 MB)')}
                </span>
                <input
                    type="file"
                    accept="image/jpeg,image/png,image/webp"
                    onChange={(e) => {
                        const file = (e.target as HTMLInputElement).files?.[0];
                        if (file) void upload(file);
                    }}
                />
            </label>
            {choice && (
                <button type="button" class="button subtle" onClick={() => setReverting(true)}>
                    {t('Go back to the automatic image')}
                </button>
            )}
            {reverting && (
                <ConfirmBar
                    says={
                        kind === 'portrait'
                            ? t(
                                  'Drop the chosen portrait? The artist shows the one its files or a provider give.',
                              )
                            : t(
                                  'Drop the chosen banner? The artist shows the provider’s banner, or none.',
                              )
                    }
                    action={t('Drop it')}
                    run={async () => {
                        try {
                            await deleteArtistImage(artist.id, kind);
                            changed();
                        } catch (e) {
                            notifyError(e);
                        }
                    }}
                    cancel={() => setReverting(false)}
                />
            )}
            <FormProblem text={error} />
        </section>
    );
}

function Candidates({ artist, changed }: { artist: ArtistWithChoices; changed: () => void }) {
    const [q, setQ] = useState(artist.name);
    const [asked, setAsked] = useState<string | null>(null);
    const found = useLoad(
        (signal) =>
            asked === null
                ? Promise.resolve(null)
                : artistImageCandidates(artist.id, { q: asked }, signal).catch(
                      (e: { status?: number }) => {
                          if (e?.status === 404) return 'unavailable' as const;
                          throw e;
                      },
                  ),
        [asked],
    );
    const pick = async (c: Candidate) => {
        try {
            await putDeezerPortrait(artist.id, { deezer_id: c.deezer_id });
            notify(t('{name} from Deezer is the portrait now.', { name: c.name }));
            changed();
        } catch (e) {
            notifyError(e);
        }
    };
    return (
        <section class="adm-c-block" aria-labelledby="adm-c-cand-title">
            <h2 id="adm-c-cand-title">{t('Portrait candidates')}</h2>
            <form
                class="controls"
                role="search"
                onSubmit={(e) => {
                    e.preventDefault();
                    const wanted = q.trim() || artist.name;
                    // The same words again read again; new words start their own reading. Never both: a
                    // second search while the first still fetches is refused.
                    if (wanted === asked) found.reload();
                    else setAsked(wanted);
                }}
            >
                <label>
                    <span>{t('Search Deezer for')}</span>
                    <input
                        type="search"
                        value={q}
                        onInput={(e) => setQ((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button">
                    {t('Find portraits')}
                </button>
            </form>
            {asked !== null && (
                <Async loaded={found}>
                    {(list) =>
                        list === 'unavailable' ? (
                            <Empty>
                                {t(
                                    'Portrait candidates need Deezer, which this server does not use.',
                                )}
                            </Empty>
                        ) : !list || list.length === 0 ? (
                            <Empty>{t('Deezer offered nothing for that name.')}</Empty>
                        ) : (
                            <ul class="adm-c-candidates" aria-label={t('Portrait candidates')}>
                                {list.map((c) => (
                                    <li key={c.deezer_id}>
                                        <Artwork artwork={c.artwork_hash} size={120} alt={c.name} />
                                        <span>{c.name}</span>
                                        {typeof c.fans === 'number' && (
                                            <span class="hint">{t('{n} fans', { n: c.fans })}</span>
                                        )}
                                        <button
                                            type="button"
                                            class="button"
                                            onClick={() => void pick(c)}
                                        >
                                            {t('Use this portrait')}
                                        </button>
                                    </li>
                                ))}
                            </ul>
                        )
                    }
                </Async>
            )}
        </section>
    );
}
