// The letter an artist is filed under in the index: its first letter without its diacritics, as
// the server files the Subsonic indexes; a name in another script, a digit or a sign under "#".

// Latin letters that no decomposition takes to a base letter.
const bases: Record<string, string> = {
    Ł: 'L',
    ł: 'L',
    Ø: 'O',
    ø: 'O',
    Đ: 'D',
    đ: 'D',
    Ð: 'D',
    ð: 'D',
    ß: 'S',
    ẞ: 'S',
    Æ: 'A',
    æ: 'A',
    Œ: 'O',
    œ: 'O',
    Þ: 'T',
    þ: 'T',
    Ħ: 'H',
    ħ: 'H',
    ı: 'I',
    Ŧ: 'T',
    ŧ: 'T',
    Ŋ: 'N',
    ŋ: 'N',
};

export function letterOf(name: string): string {
    const first = [...name.replace(/^the\s+/i, '')][0] ?? '';
    const base = [...first.normalize('NFKD').replace(/\p{Mn}/gu, '')][0] ?? '';
    const letter = (bases[base] ?? base).toUpperCase();
    return /^[A-Z]$/.test(letter) ? letter : '#';
}
