// The role of the page's window, fixed for the page's life: the dictation indicator when the page
// path contains "indicator", the main window otherwise.
export function isIndicatorWindow(): boolean {
  return window.location.pathname.includes('indicator');
}

/** Marks the document of the indicator's transparent window before anything is drawn. */
export function markWindowRole(): void {
  if (isIndicatorWindow()) document.documentElement.classList.add('indicator-window');
}
