// Joining pieces of recognised text (segment by segment) into one text, by the same rule as the
// native transcriber joins a transcript: a space only where the seam falls between two words of
// scripts written with spaces, so "first half" + "second half" reads "first half second half"
// while Chinese and Japanese pieces run on as they are written.

/** Scripts whose words are separated by spaces (Thai, Lao, Khmer, Myanmar, Han and kana are not). */
const SPACED_SCRIPT =
  /^[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{Script=Armenian}\p{Script=Georgian}\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Hangul}\p{Script=Devanagari}\p{Script=Bengali}\p{Script=Gurmukhi}\p{Script=Gujarati}\p{Script=Oriya}\p{Script=Tamil}\p{Script=Telugu}\p{Script=Kannada}\p{Script=Malayalam}\p{Script=Sinhala}]$/u;

/** Letters, marks (Indic words often end in a vowel sign) and decimal digits. */
const WORD_PART = /^[\p{L}\p{M}\p{Nd}]$/u;

const ASCII_DIGIT = /^[0-9]$/;

/** Whether a code point at a seam belongs to a word of a spaced script; an ASCII digit counts too. */
function isSpacedWordPart(ch: string): boolean {
  return ASCII_DIGIT.test(ch) || (WORD_PART.test(ch) && SPACED_SCRIPT.test(ch));
}

function lastCodePoint(text: string): string {
  const end = text.length - 1;
  const low = text.charCodeAt(end);
  if (end > 0 && low >= 0xdc00 && low <= 0xdfff) {
    const high = text.charCodeAt(end - 1);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(end - 1);
  }
  return text[end];
}

function firstCodePoint(text: string): string {
  return String.fromCodePoint(text.codePointAt(0)!);
}

/**
 * Whether `next` joins `text` with a space: both sides non-empty and the last code point of `text`
 * and the first of `next` both letters, marks or digits of a spaced script, or ASCII digits. White
 * space or punctuation at the seam, an unpaired surrogate, Han, kana or Thai join as they are.
 */
export function spaceBetween(text: string, next: string): boolean {
  if (text === '' || next === '') return false;
  return isSpacedWordPart(lastCodePoint(text)) && isSpacedWordPart(firstCodePoint(next));
}

/** `text` followed by `next`, with one space between them where the seam falls between two words. */
export function appendJoined(text: string, next: string): string {
  return spaceBetween(text, next) ? `${text} ${next}` : text + next;
}

/**
 * What goes before each of `texts` when they are shown one after another: " " where words meet, else
 * `otherwise` (a dictation joins its segments with a space at every seam); nothing before the first
 * or where white space already stands at the seam. An empty text leaves the seam to its neighbours,
 * as it adds nothing to the joined text.
 */
export function joinSeparators(texts: readonly string[], otherwise: '' | ' ' = ''): string[] {
  let before = '';
  return texts.map((text) => {
    const bare = before !== '' && text !== '' && !/\s$/u.test(before) && !/^\s/u.test(text);
    const separator = !bare ? '' : spaceBetween(before, text) ? ' ' : otherwise;
    if (text !== '') before = text;
    return separator;
  });
}
