import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootSettings, settle } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';
import { baseHeights, levelOf } from '@/services/audio-level';

let wrapper: VueWrapper | null = null;

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('level meter', () => {
  it.each([
    [{ mic: 10, speaker: 30 }, 'combined', 1],
    [{ mic: 10, speaker: 30 }, 'mic', 0.4],
    [{ mic: 10, speaker: 30 }, 'speaker', 1],
    [{ mic: 1, speaker: 1 }, 'combined', 0],
    [{ mic: 1.5, speaker: 0 }, 'combined', 0.06],
    [{ mic: -40, speaker: 5 }, 'mic', 0],
    [{ mic: 65535, speaker: 0 }, 'combined', 1],
  ] as const)('%j by %s is %s', (amplitude, source, level) => {
    expect(levelOf(amplitude, source)).toBeCloseTo(level, 10);
  });

  it('bars: limited to 6 ... 12, 65 at the ends and tallest in the middle', () => {
    expect(baseHeights(5).map(Math.round)).toEqual([65, 79, 93, 93, 79, 65]);
    expect(baseHeights(8)).toHaveLength(8);
    expect(baseHeights(20)).toHaveLength(12);
  });

  it('a burst of amplitudes every 100 ms moves the level only every 500 ms; idle lets it decay', async () => {
    vi.useFakeTimers();
    const Equalizer = (await import('@/components/vy-audio-equalizer.vue')).default;
    wrapper = mount(Equalizer, { props: { state: 'recording', size: 'sm', audioAmplitude: null } });
    const level = () => Number(wrapper!.find('[data-testid="audio-equalizer"]').attributes('data-level'));
    const seen: number[] = [];
    for (let i = 1; i <= 10; i++) {
      await wrapper.setProps({ audioAmplitude: { mic: i * 2.5, speaker: 0 } });
      await vi.advanceTimersByTimeAsync(100);
      seen.push(level());
    }
    // The first value schedules the update at 500 ms, which takes the amplitude of that moment; the
    // next change schedules the one at 1000 ms.
    expect(seen).toEqual([0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 1]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(level()).toBe(1);
    expect(wrapper.findAll('[data-testid="equalizer-bars"] > div')).toHaveLength(8);
    // The bars move from a timer, a dozen steps a second, each bar scaled within its full height.
    const scales = () => wrapper!.findAll('[data-testid="equalizer-bars"] > div').map((bar) => Number(/scaleY\(([\d.]+)\)/.exec(bar.attributes('style') ?? '')?.[1]));
    const before = scales();
    // A step moves the bars without rendering the meter again: its rendered tree stays the same one.
    const tree = () => (wrapper!.vm as unknown as { $: { subTree: object } }).$.subTree;
    const rendered = tree();
    await vi.advanceTimersByTimeAsync(250);
    const after = scales();
    expect(after).not.toEqual(before);
    expect(tree() === rendered, 'the meter rendered again').toBe(true);
    for (const scale of after) {
      expect(scale).toBeGreaterThan(0);
      expect(scale).toBeLessThanOrEqual(1);
    }

    await wrapper.setProps({ state: 'idle' });
    expect(level()).toBeCloseTo(0.9);
    await vi.advanceTimersByTimeAsync(5000);
    expect(level()).toBe(0);
    expect(wrapper.find('[data-testid="equalizer-baseline"]').exists()).toBe(true);
    // At rest the meter keeps no timer running.
    expect(vi.getTimerCount()).toBe(0);
  });
});

async function mountIndicator(query: string) {
  const host = useFakeHost({ label: 'indicator', path: `/indicator${query}` });
  await bootSettings();
  const { getActivePinia } = await import('pinia');
  const View = (await import('./indicator-view.vue')).default;
  wrapper = mount(View, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  const find = (id: string) => wrapper!.find(`[data-testid="${id}"]`);
  const requests = () => host.callsOf('plugin:event|emit').filter((c) => c.args.event === 'recording:request-sync').length;
  return { host, find, requests };
}

describe('indicator view', () => {
  it.each([
    { query: '?type=push-to-talk&subtitle=false', width: 120, buttons: false, bars: 6 },
    { query: '?type=toggle-to-talk&subtitle=false', width: 120, buttons: true, bars: 8 },
    { query: '?type=toggle-to-talk&subtitle=true', width: 270, buttons: true, bars: 0 },
    { query: '', width: 270, buttons: false, bars: 0 },
  ])('$query: $width wide, buttons $buttons', async ({ query, width, buttons, bars }) => {
    const i = await mountIndicator(query);
    await settle();
    expect(i.host.windowSizes.get('indicator')).toEqual({ width, height: 34 });
    expect(i.find('indicator-cancel').exists()).toBe(buttons);
    expect(i.find('indicator-confirm').exists()).toBe(buttons);
    expect(i.find('indicator-live-text').exists()).toBe(bars === 0);
    if (bars > 0) {
      await i.host.emit('recording:state-changed', { state: 'recording', duration: 0, currentItemId: 'x' });
      await i.host.emit('recording:audio-amplitude-changed', { type: 'audio_amplitude', mic: 20, speaker: 0 });
      await new Promise((r) => setTimeout(r, 600));
      expect(wrapper!.findAll('[data-testid="equalizer-bars"] > div')).toHaveLength(bars);
    }
  });

  it('events drive it: state, time, live text, proofreading, the type and the live-text switch', async () => {
    const i = await mountIndicator('?type=toggle-to-talk&subtitle=true');
    await settle();
    await i.host.emit('recording:state-changed', { state: 'engine_loading', duration: 0, currentItemId: 'x' });
    await settle();
    expect(i.find('indicator-loading').exists()).toBe(true);
    expect(i.find('indicator-cancel').exists()).toBe(true); // the buttons already work while the engine loads
    await i.find('indicator-cancel').trigger('click');
    await settle();
    expect(i.host.callsOf('plugin:event|emit').map((c) => c.args.event)).toContain('recording:cancel-recording');

    await i.host.emit('recording:state-changed', { state: 'recording', duration: 0, currentItemId: 'x' });
    await i.host.emit('recording:recording-duration-changed', 65_050);
    await i.host.emit('recording:current-segment-changed', 'hello there');
    await settle();
    expect(i.find('indicator-live-text').text()).toBe('hello there');
    expect(i.find('indicator-duration').text()).toBe('01:05');

    await i.host.emit('recording:indicator-type-changed', 'none');
    await i.host.emit('recording:ai-correction-progress-changed', { progress: 42, status: 'correcting' });
    await settle();
    expect(i.find('indicator-cancel').exists()).toBe(false);
    expect(i.find('indicator-ai-progress').text()).toBe('Correcting42%');
    await i.host.emit('recording:ai-correction-progress-changed', { progress: 0, status: 'error', errorMessage: 'HTTP 401' });
    await settle();
    expect(i.find('indicator-ai-progress').text()).toBe('Failed');
    await i.host.emit('recording:ai-correction-progress-changed', null);
    await i.host.emit('recording:current-segment-changed', null);
    await settle();
    expect(i.find('indicator-live-text').text()).toBe('');

    await i.host.emit('recording:show-live-text-changed', false);
    await settle();
    expect(i.host.windowSizes.get('indicator')).toEqual({ width: 120, height: 34 });
    await i.host.emit('recording:show-live-text-changed', null);
    await settle();
    expect(i.host.windowSizes.get('indicator')).toEqual({ width: 270, height: 34 });
  });

  it('unanswered, it asks for a sync exactly 11 times: 50 ms after start, then every 200 ms', async () => {
    const i = await mountIndicator('?type=push-to-talk&subtitle=false');
    await settle();
    const times: number[] = [];
    const start = Date.now();
    while (Date.now() - start < 2600) {
      times.push(i.requests());
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(i.requests()).toBe(11);
    expect(times.slice(0, 2).every((n) => n <= 1)).toBe(true);
  });

  it.each([
    { answer: 'a state', event: 'recording:state-changed', payload: { state: 'idle', duration: 3_000, currentItemId: null }, state: 'idle' },
    { answer: 'a duration alone', event: 'recording:recording-duration-changed', payload: 3_000, state: 'recording' },
  ])('$answer answers the request: no more are sent', async ({ event, payload, state }) => {
    const i = await mountIndicator('?type=push-to-talk&subtitle=false');
    await new Promise((r) => setTimeout(r, 120));
    await i.host.emit(event, payload);
    await new Promise((r) => setTimeout(r, 800));
    expect(i.requests()).toBe(1);
    expect(i.find('indicator-duration').text()).toBe('00:03');
    expect(i.find('indicator-root').attributes('data-state')).toBe(state);
  });
});
