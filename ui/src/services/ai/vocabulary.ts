// The user's vocabulary as the vocabulary tab's field holds it: one entry per line.

/**
 * The entries of `text`: only letters, numbers and plain spaces kept, each line trimmed, empty lines
 * and repeats (exact, first kept) dropped.
 */
export function parseVocabulary(text: string): string[] {
  const entries = text.split('\n').map((line) => line.replace(/[^\p{L}\p{N} ]/gu, '').trim());
  return [...new Set(entries.filter((entry) => entry !== ''))];
}
