import test from 'node:test';
import assert from 'node:assert/strict';
import { letterOf } from '../../web/src/views/artist-letters';

test('an artist is filed under its first letter without its diacritics', () => {
    const cases: Array<[string, string]> = [
        ['Ólafur Arnalds', 'O'],
        ['élodie', 'E'],
        ['Łukasz', 'L'],
        ['Øystein', 'O'],
        ['Đorđe', 'D'],
        ['ßband', 'S'],
        ['Ｗide', 'W'],
        ['The Beatles', 'B'],
        ['Мумий Тролль', '#'],
        ['坂本龍一', '#'],
        ['Ωmega', '#'],
        ['2Pac', '#'],
        ['!!!', '#'],
        ['\u0301accent', '#'],
        ['', '#'],
    ];
    for (const [name, letter] of cases) assert.equal(letterOf(name), letter, name);
});
