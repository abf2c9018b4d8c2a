// The language of the client: the browser's by default, or one chosen here and remembered in
// this browser. Each language is listed in its own name, so anyone can find theirs.
import { useState } from 'preact/hooks';
import { notifyError } from '../components/ui';
import {
    chooseLanguage,
    chosenLanguage,
    languageNames,
    languages,
    t,
    type Language,
} from '../i18n';

export function LanguageChoice() {
    const [busy, setBusy] = useState(false);
    return (
        <section class="account-section card" aria-labelledby="acc-language">
            <h2 id="acc-language">{t('Language')}</h2>
            <div class="controls">
                <label>
                    <span>{t('Language of the client')}</span>
                    <select
                        value={chosenLanguage.value ?? ''}
                        disabled={busy}
                        onChange={(e) => {
                            const value = (e.target as HTMLSelectElement).value;
                            setBusy(true);
                            chooseLanguage(value ? (value as Language) : null)
                                .catch(notifyError)
                                .finally(() => setBusy(false));
                        }}
                    >
                        <option value="">{t('As the browser prefers')}</option>
                        {languages.map((lang) => (
                            <option key={lang} value={lang} lang={lang}>
                                {languageNames[lang]}
                            </option>
                        ))}
                    </select>
                </label>
            </div>
            <p class="hint">{t('The choice is kept in this browser.')}</p>
        </section>
    );
}
