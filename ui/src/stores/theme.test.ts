import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { freshWindow } from '../../testing/vitest/fixtures';

type HappyWindow = { happyDOM: { settings: { device: { prefersColorScheme: string } } } };

function systemPrefers(scheme: 'light' | 'dark'): void {
  (window as unknown as HappyWindow).happyDOM.settings.device.prefersColorScheme = scheme;
  window.dispatchEvent(new Event('resize')); // how happy-dom re-evaluates media queries
}

async function themeStore() {
  await freshWindow();
  const { useThemeStore } = await import('./theme');
  return useThemeStore();
}

const rootClasses = () => ['light', 'dark'].filter((c) => document.documentElement.classList.contains(c));

/** The style elements the head received and lost while `change` ran. */
async function headChanges(change: () => unknown) {
  const added: string[] = [];
  const removed: string[] = [];
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      r.addedNodes.forEach((n) => added.push(n.textContent ?? ''));
      r.removedNodes.forEach((n) => removed.push(n.textContent ?? ''));
    }
  });
  observer.observe(document.head, { childList: true });
  await change();
  await nextTick();
  await new Promise((r) => setTimeout(r, 0));
  observer.disconnect();
  return { added, removed };
}

afterEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove('light', 'dark');
  systemPrefers('light');
});

describe('theme store', () => {
  it.each([
    [null, 'light', 'auto', ['light']],
    [null, 'dark', 'auto', ['dark']],
    ['dark', 'light', 'dark', ['dark']],
    ['light', 'dark', 'light', ['light']],
    ['sepia', 'dark', 'auto', ['dark']],
  ])('stored %s with the system %s: preference %s, root classes %j', async (stored, system, preference, classes) => {
    if (stored) localStorage.setItem('theme-preference', stored);
    systemPrefers(system as 'light' | 'dark');
    const theme = await themeStore();
    expect(theme.userThemePreference).toBe(preference);
    await theme.init();
    await nextTick();
    expect(theme.isInitialized).toBe(true);
    expect(rootClasses()).toEqual(classes);
  });

  it('setTheme stores the choice and swaps the class with transitions suppressed', async () => {
    const theme = await themeStore();
    await theme.init();
    await nextTick();
    expect(rootClasses()).toEqual(['light']);

    const { added, removed } = await headChanges(() => theme.setTheme('dark'));
    expect(rootClasses()).toEqual(['dark']);
    expect(localStorage.getItem('theme-preference')).toBe('dark');
    expect(added).toHaveLength(1);
    expect(added[0].replace(/\s/g, '')).toContain('*,*::before,*::after{-webkit-transition:none!important');
    expect(removed).toEqual(added);
  });

  it('"auto" follows the system while the page is open; a fixed choice does not', async () => {
    const theme = await themeStore();
    await theme.init();
    systemPrefers('dark');
    await nextTick();
    expect(rootClasses()).toEqual(['dark']);
    theme.setTheme('light');
    await nextTick();
    systemPrefers('light');
    systemPrefers('dark');
    await nextTick();
    expect(rootClasses()).toEqual(['light']);
  });
});
