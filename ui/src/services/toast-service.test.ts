import { mount } from '@vue/test-utils';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { Toaster } from 'vue-sonner';
import { ToastService } from './toast-service';

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(vue|ts)$/.test(name) && !name.endsWith('.test.ts') ? [path] : [];
  });
}

describe('ToastService', () => {
  it('shows outside text as text, never as markup, and remembers the last notice', async () => {
    const wrapper = mount(defineComponent({ render: () => h(Toaster) }), { attachTo: document.body });
    const hostile = 'clip<img src=x onerror="window.__pwned=1">.mp3';
    const id = ToastService.error(hostile, { description: '<b>bold</b>' });
    expect(ToastService.currentToastId).toBe(id);
    await vi.waitFor(() => expect(document.body.textContent).toContain(hostile));
    expect(document.body.querySelector('[data-sonner-toast] img, [data-sonner-toast] b')).toBeNull();
    ToastService.dismiss(id);
    wrapper.unmount();
  });

  it('no page renders raw markup', () => {
    const root = join(__dirname, '..');
    const offenders = sources(root).filter((file) => /v-html|innerHTML|insertAdjacentHTML/.test(readFileSync(file, 'utf8')));
    expect(offenders).toEqual([]);
  });
});
