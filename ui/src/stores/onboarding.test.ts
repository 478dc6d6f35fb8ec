import { describe, expect, it, vi } from 'vitest';
import { APPDATA, bootSettings, writtenJson } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

const FILE = `${APPDATA}/dk_onboarding.json`;

async function onboardingStore() {
  await bootSettings();
  const { useOnboardingStore } = await import('@/stores/onboarding');
  return useOnboardingStore();
}

describe('onboarding store', () => {
  it.each([
    { what: 'no file', content: undefined, open: true },
    { what: 'an empty file', content: '', open: true },
    { what: 'a file that is not JSON', content: '{"isCompleted": tru', open: true },
    { what: 'isCompleted false', content: '{"isCompleted": false}', open: true },
    { what: 'no isCompleted key', content: '{"completedAt": 1700000000000}', open: true },
    { what: 'isCompleted not a boolean', content: '{"isCompleted": "true"}', open: true },
    { what: 'isCompleted true', content: '{"isCompleted": true, "completedAt": 1700000000000}', open: false },
  ])('init with $what opens the guide: $open', async ({ content, open }) => {
    const host = useFakeHost();
    if (content !== undefined) host.fs.write(FILE, content, true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = await onboardingStore();
    await store.init();
    expect({ completed: store.isCompleted, open: store.isDialogOpen, step: store.currentStep, initialized: store.isInitialized }).toEqual({
      completed: !open,
      open,
      step: 1,
      initialized: true,
    });
    expect(host.callsOf('plugin:fs|write_text_file')).toEqual([]);
  });

  it('a failing read leaves the guide closed for this run', async () => {
    const host = useFakeHost();
    host.fs.write(FILE, '{}', true);
    host.fail('plugin:fs|read_file', 'permission denied');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = await onboardingStore();
    await store.init();
    expect([store.isInitialized, store.isDialogOpen, store.isCompleted]).toEqual([true, false, false]);
    expect(error).toHaveBeenCalledWith('Failed to init onboarding store:', 'permission denied');
  });

  it('steps stay within 1..4 and completing writes the file, in key order', async () => {
    const host = useFakeHost();
    const store = await onboardingStore();
    await store.init();
    store.prevStep();
    expect(store.currentStep).toBe(1);
    for (let i = 0; i < 5; i++) store.nextStep();
    expect(store.currentStep).toBe(4);
    vi.spyOn(Date, 'now').mockReturnValue(1_765_000_000_123);
    await store.skipOnboarding();
    expect([store.isCompleted, store.isDialogOpen]).toEqual([true, false]);
    const writes = host.callsOf('plugin:fs|write_text_file');
    expect(writes).toHaveLength(1);
    expect(new TextDecoder().decode(writes[0].args)).toBe('{\n  "isCompleted": true,\n  "completedAt": 1765000000123\n}');
    expect(writtenJson(host, FILE)).toEqual({ isCompleted: true, completedAt: 1_765_000_000_123 });
  });

  it('a failing write still closes the guide for this run and is logged', async () => {
    const host = useFakeHost();
    host.fail('plugin:fs|write_text_file', 'disk full');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = await onboardingStore();
    await store.init();
    await store.completeOnboarding();
    expect([store.isCompleted, store.isDialogOpen]).toEqual([true, false]);
    expect(error).toHaveBeenCalledWith('Failed to save onboarding config:', 'disk full');
    expect(host.fs.exists(FILE)).toBe(false);
  });
});
