// What a credit decision will change, said before it is taken.
import type { Schema } from '../../api/schema';
import { t } from '../../i18n';

export type CreditFragment = Schema<'CreditFragment'>;
export type CreditCandidate = Schema<'CreditCandidate'>;
export type CreditDecision = Schema<'CreditDecisionRecord'>;

export function decisionPreview(c: CreditCandidate, decision: 'split' | 'keep'): string {
    if (decision === 'keep') {
        return t('“{credit}” stays one artist and is not asked about again.', { credit: c.name });
    }
    const known = c.fragments.filter((f) => f.artist_id).map((f) => f.name);
    const fresh = c.fragments.filter((f) => !f.artist_id).map((f) => f.name);
    const parts = c.fragments.map((f) => f.name).join(', ');
    let text =
        c.track_count === 1
            ? t('Its one track will credit {parts} instead of “{credit}”.', {
                  parts,
                  credit: c.name,
              })
            : t('Its {n} tracks will credit {parts} instead of “{credit}”.', {
                  n: c.track_count,
                  parts,
                  credit: c.name,
              });
    if (known.length)
        text += ' ' + t('Joins the artists already there: {names}.', { names: known.join(', ') });
    if (fresh.length) text += ' ' + t('New artists: {names}.', { names: fresh.join(', ') });
    return text;
}

export function removalPreview(d: CreditDecision): string {
    return d.decision === 'split'
        ? t(
              'Its tracks will credit “{credit}” as one artist again, instead of {parts}, and it will be asked about again.',
              { credit: d.credit, parts: (d.parts ?? []).join(', ') },
          )
        : t('“{credit}” will be asked about again.', { credit: d.credit });
}
