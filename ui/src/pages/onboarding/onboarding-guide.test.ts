import { afterEach, describe, expect, it, vi } from 'vitest';
import { APPDATA, bootSettings, settle, writtenJson } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

const FILE = `${APPDATA}/dk_onboarding.json`;
const STATUS = 'plugin:permissions|get_all_permissions_status';

const confetti = vi.hoisted(() => ({ fire: vi.fn() }));
vi.mock('@/services/confetti', () => ({ fireConfetti: confetti.fire }));

// The first mount compiles every component of the page: slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = '';
  confetti.fire.mockReset();
});

async function mountGuide() {
  await bootSettings();
  const { getActivePinia } = await import('pinia');
  const { mount } = await import('@vue/test-utils');
  const { usePermissionStore } = await import('@/stores/permission');
  const { useOnboardingStore } = await import('@/stores/onboarding');
  const permission = usePermissionStore();
  await permission.init();
  permission.stopPolling();
  const component = (await import('./onboarding-guide.vue')).default;
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  unmount = () => wrapper.unmount();
  await settle(20);
  return { permission, onboarding: useOnboardingStore() };
}

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const step = () => $('onboarding-step')?.dataset.step;
const nextEnabled = () => !($('onboarding-next') as HTMLButtonElement).disabled;
async function click(id: string) {
  $(id)!.click();
  await settle(20);
  await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="onboarding-step"]')).toHaveLength(1));
}

describe('onboarding guide', () => {
  it('on macOS walks four steps, holding at the model and permission steps until their needs are met', async () => {
    const host = useFakeHost();
    host.answer(STATUS, { microphone: false, systemAudio: false, accessibility: false });
    const { permission, onboarding } = await mountGuide();
    expect($('onboarding-dialog')).not.toBeNull();
    expect(document.querySelectorAll('[data-testid="stepper-step"]')).toHaveLength(4);
    expect(step()).toBe('model');
    expect(nextEnabled()).toBe(false);
    // The recommended row carries a star and no words.
    const badges = [...document.querySelectorAll('[data-testid="model-recommended"]')];
    expect(badges.map((b) => [b.closest<HTMLElement>('[data-model]')!.dataset.model, b.textContent!.trim(), !!b.querySelector('svg.lucide-star')])).toEqual([
      ['sense-voice-large.onnx', '', true],
    ]);

    // Any catalogue file counts, also one the list does not offer.
    host.fs.allocate(`${APPDATA}/models/sensevoice-small.onnx`, 182_278_688);
    const { useModelStore } = await import('@/stores/model');
    await useModelStore().refreshModelStatuses();
    await settle();
    expect(nextEnabled()).toBe(true);
    await click('onboarding-next');
    expect(step()).toBe('permissions');
    expect(nextEnabled()).toBe(false);

    host.answer(STATUS, { microphone: true, systemAudio: false, accessibility: false });
    await permission.checkAllPermissions();
    await settle();
    expect(nextEnabled()).toBe(false);
    host.answer(STATUS, { microphone: true, systemAudio: false, accessibility: true });
    await permission.checkAllPermissions();
    await settle();
    expect([...document.querySelectorAll<HTMLElement>('[data-testid="permission-card"]')].map((c) => c.dataset.granted)).toEqual(['true', 'true', 'false']);
    expect(nextEnabled()).toBe(true);

    await click('onboarding-next');
    expect(step()).toBe('shortcuts');
    expect(($('shortcuts-learn-more') as HTMLAnchorElement).href).toBe('https://updates.dorrinkale.invalid/help/keyboard-shortcut-rules?utm_source=app');
    await click('onboarding-prev');
    expect(step()).toBe('permissions');
    await click('onboarding-next');
    // The burst comes 400 ms after the step change, from the party popper.
    let firedAt = 0;
    confetti.fire.mockImplementation(() => (firedAt = performance.now()));
    const clickedAt = performance.now();
    await click('onboarding-next');
    expect(step()).toBe('done');
    await vi.waitFor(() => expect(confetti.fire).toHaveBeenCalledTimes(1), { timeout: 3000 });
    expect(firedAt - clickedAt).toBeGreaterThanOrEqual(395);
    const [from, { particleCount, spread }] = confetti.fire.mock.calls[0];
    expect(from.classList.contains('complete-container')).toBe(true);
    expect(particleCount).toBeGreaterThanOrEqual(30);
    expect(particleCount).toBeLessThanOrEqual(50);
    expect(spread).toBeGreaterThanOrEqual(35);
    expect(spread).toBeLessThanOrEqual(45);

    $('onboarding-start')!.click();
    await settle(20);
    expect(onboarding.isCompleted).toBe(true);
    expect($('onboarding-dialog')).toBeNull();
    expect(writtenJson(host, FILE)).toMatchObject({ isCompleted: true });
  }, 60_000);

  it('elsewhere has no permission step: shortcuts at step 2, done at step 3', async () => {
    const host = useFakeHost({ appInfo: { platform: 'windows' } });
    host.fs.allocate(`${APPDATA}/models/sense-voice-medium.onnx`, 239_233_841);
    await mountGuide();
    expect(document.querySelectorAll('[data-testid="stepper-step"]')).toHaveLength(3);
    await click('onboarding-next');
    expect(step()).toBe('shortcuts');
    await click('onboarding-next');
    expect(step()).toBe('done');
    expect($('onboarding-start')).not.toBeNull();
  });

  it('a click outside keeps the guide open; Escape completes it like Skip Guide', async () => {
    const host = useFakeHost();
    host.answer(STATUS, { microphone: true, systemAudio: true, accessibility: true });
    const { onboarding } = await mountGuide();
    const overlay = document.body.firstElementChild as HTMLElement;
    for (const type of ['pointerdown', 'pointerup', 'click']) overlay.dispatchEvent(new PointerEvent(type, { bubbles: true }));
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    await settle();
    expect(onboarding.isDialogOpen).toBe(true);
    expect(host.callsOf('plugin:fs|write_text_file')).toEqual([]);

    $('onboarding-dialog')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect([onboarding.isDialogOpen, onboarding.isCompleted]).toEqual([false, true]);
    expect(writtenJson(host, FILE)).toMatchObject({ isCompleted: true });
  });

  it('a completed guide stays closed and does not test the model files', async () => {
    const host = useFakeHost();
    host.fs.write(FILE, '{"isCompleted": true, "completedAt": 1}', true);
    host.answer(STATUS, { microphone: true, systemAudio: true, accessibility: true });
    await mountGuide();
    expect($('onboarding-dialog')).toBeNull();
    expect(host.callsOf('plugin:fs|exists').filter((c) => String(c.args.path).includes('/models/'))).toEqual([]);
  });
});
