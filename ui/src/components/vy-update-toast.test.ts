import { mount } from '@vue/test-utils';
import { beforeAll, describe, expect, it } from 'vitest';
import { useFakeHost } from '../../testing/vitest/page-host';
import { I18nService } from '@/services/i18n';
import VyUpdateToast from './vy-update-toast.vue';

beforeAll(() => {
  useFakeHost();
  return I18nService.init('en');
});

describe('vy-update-toast', () => {
  it.each([
    [{ version: '2.0.0' }, 'New Version Found v2.0.0'],
    [{ version: '2.0.0', date: '2026-03-04T05:06:07Z' }, `New Version Found v2.0.0 (${new Date('2026-03-04T05:06:07Z').toLocaleDateString()}) `],
  ])('title of %j', (update, title) => {
    const wrapper = mount(VyUpdateToast, { props: { update } });
    expect(wrapper.get('[data-testid="update-toast-title"]').element.textContent).toBe(title);
    expect(wrapper.find('[data-testid="update-toast-notes"]').exists()).toBe(false);
  });

  it('shows release notes formatted, with line breaks kept and nothing active or remote', () => {
    const w = window as unknown as { __pwned?: number };
    const body = [
      '<h2>Changes</h2><p>Faster <b>start</b><br>and <a href="https://evil.example/" onclick="window.__pwned=1">details</a></p>',
      '<script>window.__pwned = 2</script><img src="https://evil.example/x.png" onerror="window.__pwned=3">',
      '<iframe src="https://evil.example/"></iframe><p style="background:url(https://evil.example/t)" onmouseover="x()">styled</p>',
      'plain line one\nplain line two',
    ].join('');
    const wrapper = mount(VyUpdateToast, { props: { update: { version: '2.0.0', body } }, attachTo: document.body });
    const notes = wrapper.get('[data-testid="update-toast-notes"]');
    expect(notes.findAll('*').map((e) => e.element.localName)).toEqual(['h2', 'p', 'b', 'br', 'p']);
    expect(notes.findAll('*').every((e) => e.element.attributes.length === 0)).toBe(true);
    expect(notes.text()).toContain('and details');
    expect(notes.element.textContent).toContain('plain line one\nplain line two');
    expect(notes.classes()).toContain('whitespace-pre-line');
    expect(notes.text()).not.toContain('__pwned');
    expect(w.__pwned).toBeUndefined();
    wrapper.unmount();
  });

  it('emits "update" and "cancel" from its buttons', async () => {
    const wrapper = mount(VyUpdateToast, { props: { update: { version: '2.0.0' } } });
    expect(wrapper.get('[data-testid="update-toast-cancel"]').text()).toBe('Cancel');
    expect(wrapper.get('[data-testid="update-toast-update"]').text()).toBe('Update Now');
    await wrapper.get('[data-testid="update-toast-update"]').trigger('click');
    await wrapper.get('[data-testid="update-toast-cancel"]').trigger('click');
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['update', 'cancel']));
    expect(wrapper.emitted('update')).toHaveLength(1);
    expect(wrapper.emitted('cancel')).toHaveLength(1);
  });
});
