// How this device plays: gapless joins, ReplayGain levelling with its pre-amp and the gain of
// untagged files, and the crossfade. Kept in this browser, so a phone and a hi-fi differ.
import { playbackSettingsChanged } from '../player/engine';
import type { GainMode, PlaybackSettings } from '../player/playback';
import { playbackSettings, setPlaybackSettings } from '../player/settings';
import { number, t } from '../i18n';

function change(part: Partial<PlaybackSettings>): void {
    setPlaybackSettings(part);
    playbackSettingsChanged();
}

function valueOf(e: Event): string {
    return (e.target as HTMLInputElement | HTMLSelectElement).value;
}

export function PlaybackChoice() {
    const s = playbackSettings.value;
    return (
        <section class="account-section card" aria-labelledby="acc-playback">
            <h2 id="acc-playback">{t('Playback on this device')}</h2>
            <div class="form playback-form">
                <label class="check">
                    <input
                        type="checkbox"
                        checked={s.gapless}
                        onChange={(e) =>
                            change({ gapless: (e.target as HTMLInputElement).checked })
                        }
                    />
                    <span>{t('Gapless playback')}</span>
                </label>
                <p class="hint">
                    {t(
                        'Consecutive tracks follow each other without a gap. Each track of up to 12 minutes is fetched whole before it plays.',
                    )}
                </p>
                <label>
                    <span>{t('Volume levelling (ReplayGain)')}</span>
                    <select
                        value={s.gain}
                        onChange={(e) => change({ gain: valueOf(e) as GainMode })}
                    >
                        <option value="off">{t('Off')}</option>
                        <option value="track">{t('Track gain')}</option>
                        <option value="album">{t('Album gain')}</option>
                    </select>
                </label>
                <label>
                    <span>{t('Pre-amp (dB)')}</span>
                    <input
                        type="number"
                        min={-15}
                        max={15}
                        step={0.5}
                        value={s.preampDb}
                        disabled={s.gain === 'off'}
                        onChange={(e) => change({ preampDb: Number(valueOf(e)) })}
                    />
                </label>
                <label>
                    <span>{t('Gain of files without ReplayGain (dB)')}</span>
                    <input
                        type="number"
                        min={-15}
                        max={0}
                        step={0.5}
                        value={s.fallbackDb}
                        disabled={s.gain === 'off'}
                        onChange={(e) => change({ fallbackDb: Number(valueOf(e)) })}
                    />
                </label>
                <label>
                    <span>{t('Crossfade: {seconds} s', { seconds: number(s.crossfadeS) })}</span>
                    <input
                        type="range"
                        min={0}
                        max={12}
                        step={1}
                        value={s.crossfadeS}
                        aria-valuetext={
                            s.crossfadeS === 0
                                ? t('No crossfade')
                                : t('{seconds} seconds', { seconds: number(s.crossfadeS) })
                        }
                        onInput={(e) => change({ crossfadeS: Number(valueOf(e)) })}
                    />
                </label>
                <p class="hint">
                    {t(
                        'Album mode uses the album’s gain for tracks played among their album. A crossfade never cuts into an album played in order, and needs gapless playback. The choices are kept in this browser.',
                    )}
                </p>
            </div>
        </section>
    );
}
