import { describe, expect, it } from 'vitest';
import { appendJoined, joinSeparators } from './text-join';

describe('joining recognised pieces: a space only between words of scripts written with spaces', () => {
  // The same cases as the native transcriber's table, so both sides of the bridge join alike.
  it.each([
    ['hello', 'hello', 'hello hello'],
    ['first half', 'second half', 'first half second half'],
    ['你好', '世界', '你好世界'],
    ['こんにちは', '世界', 'こんにちは世界'],
    ['hello', '世界', 'hello世界'],
    ['世界', 'hello', '世界hello'],
    ['end.', 'Next', 'end.Next'], // punctuation at the seam: joined as it is
    ['a ', 'b', 'a b'],
    ['a', ' b', 'a b'],
    ['Привет', 'мир', 'Привет мир'],
    ['안녕', '하세요', '안녕 하세요'],
    ['3', '4', '3 4'],
    ['5', 'apples', '5 apples'],
    ['第3', '章', '第3章'],
    ['章', '3', '章3'],
    ['', 'hello', 'hello'],
    ['hello', '', 'hello'],
    ['नमस्ते', 'दुनिया', 'नमस्ते दुनिया'], // the first ends in a vowel sign, a mark
    ['สวัสดี', 'ครับ', 'สวัสดีครับ'], // Thai is written without spaces
    ['abc\uD83D', 'def', 'abc\uD83Ddef'], // a broken character at the seam
  ])('%j + %j', (a, b, joined) => {
    expect(appendJoined(a, b)).toBe(joined);
  });

  it('separators for pieces shown one after another: an empty piece leaves the seam to its neighbours', () => {
    const texts = ['first half', '', 'second half', '。', 'あと'];
    expect(joinSeparators(texts)).toEqual(['', '', ' ', '', '']);
    // A dictation's seams all take a space; still none before the first piece or an empty one.
    expect(joinSeparators(['', ...texts], ' ')).toEqual(['', '', '', ' ', ' ', ' ']);
    expect(joinSeparators(['moved ', 'to', '。', ' next'], ' ')).toEqual(['', '', ' ', '']);
    expect(texts.reduce(appendJoined, '')).toBe(texts.map((t, i) => joinSeparators(texts)[i] + t).join(''));
  });
});
