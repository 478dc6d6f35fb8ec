import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { bootSettings, settle } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

// The first compile of the components is slow on a busy machine: done once, outside the tests' time.
beforeAll(async () => {
  for (const path of ['./vy-action-toolbar.vue', './vy-dialog-transcription-result.vue']) await import(/* @vite-ignore */ path);
}, 120_000);

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

async function load() {
  await bootSettings();
  return {
    Toolbar: (await import('./vy-action-toolbar.vue')).default,
    Player: (await import('./vy-audio-player.vue')).default,
    Highlight: (await import('./vy-segment-highlight.vue')).default,
    Srt: (await import('./vy-srt-highlight.vue')).default,
    Result: (await import('./vy-dialog-transcription-result.vue')).default,
  };
}

describe('vy-action-toolbar', () => {
  it('shows its buttons in order, keeps clicks off the card and marks all but copy', async () => {
    const host = useFakeHost();
    const { Toolbar } = await load();
    const card = vi.fn();
    const wrapper = mount(
      defineComponent({
        render: () => h('div', { onClick: card }, [h(Toolbar, { id: 'r1', text: 'hello', playingId: 'r1', filePath: '/home/tester/r1.wav', showRevealInDir: true })]),
      }),
    );
    const toolbar = wrapper.findComponent(Toolbar);
    const buttons = wrapper.findAll('button');
    expect(buttons.map((b) => [b.attributes('data-action'), b.classes().includes('prevent-copy')])).toEqual([
      ['copy', false], ['correction', true], ['play', true], ['reveal', true], ['delete', true],
    ]);
    expect(wrapper.get('[data-action="play"]').attributes('title')).toBe('Stop Playing');
    for (const b of buttons) await b.trigger('click');
    await settle();
    expect(card).not.toHaveBeenCalled();
    expect(toolbar.emitted()).toMatchObject({ correction: [['r1']], play: [['r1']], revealInDir: [['/home/tester/r1.wav']], delete: [['r1']] });
    expect(host.callsOf('plugin:opener|reveal_item_in_dir').map((c) => c.args)).toEqual([{ paths: ['/home/tester/r1.wav'] }]);
  });

  it('copy is disabled for an empty text; reveal with no path does nothing; a copy shows its check briefly', async () => {
    const host = useFakeHost();
    const { Toolbar } = await load();
    const empty = mount(Toolbar, { props: { id: 'a', text: '', showRevealInDir: true, playingId: 'b' } });
    expect(empty.get('[data-action="copy"]').attributes('disabled')).toBeDefined();
    expect(empty.get('[data-action="play"]').attributes('title')).toBe('Play Recording');
    await empty.get('[data-action="reveal"]').trigger('click');
    expect(empty.emitted('revealInDir')).toBeUndefined();
    expect(host.callsOf('plugin:opener|reveal_item_in_dir')).toEqual([]);

    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    const full = mount(Toolbar, { props: { id: 'a', text: 'said text' } });
    await full.get('[data-action="copy"]').trigger('click');
    await flushPromises();
    expect(written).toEqual(['said text']);
    expect(full.get('[data-action="copy"]').attributes('title')).toBe('Copied');
    await vi.waitFor(() => expect(full.get('[data-action="copy"]').attributes('title')).toBe('Copy'), { timeout: 5000 });
  });
});

describe('vy-audio-player', () => {
  it('keeps its source when the address empties, and takes a new one on a new address or id', async () => {
    useFakeHost();
    const { Player } = await load();
    const player = mount(Player, { props: { id: 'a', src: 'asset://localhost/%2Fa.wav' } });
    const src = () => (player.find('audio').element as HTMLAudioElement).src;
    expect(src()).toBe('asset://localhost/%2Fa.wav');
    expect(player.get('audio').attributes('controlslist')).toBe('nodownload');
    await player.setProps({ src: '' });
    expect(src()).toBe('asset://localhost/%2Fa.wav');
    await player.setProps({ src: 'asset://localhost/%2Fb.wav' });
    expect(src()).toBe('asset://localhost/%2Fb.wav');
    expect(mount(Player, { props: { id: 'x', src: '' } }).find('audio').exists()).toBe(false);
  });

  it('starts a new source itself once it can play, and not again after a pause and a seek', async () => {
    useFakeHost();
    const { Player } = await load();
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    const player = mount(Player, { props: { id: 'a', src: 'asset://localhost/%2Fa.wav' } });
    const audio = player.get('audio');
    await audio.trigger('canplay');
    await audio.trigger('canplay');
    expect(play).toHaveBeenCalledTimes(1);
    await player.setProps({ id: 'b', src: 'asset://localhost/%2Fb.wav' });
    await audio.trigger('canplay');
    expect(play).toHaveBeenCalledTimes(2);
    const quiet = mount(Player, { props: { id: 'c', src: 'asset://localhost/%2Fc.wav', autoplay: false } });
    await quiet.get('audio').trigger('canplay');
    expect(play).toHaveBeenCalledTimes(2);
    play.mockRestore();
  });
});

describe('segment highlights', () => {
  const segments = [
    { text: 'Hello', start_ms: 0, end_ms: 1000 },
    { text: 'world', start_ms: 1000, end_ms: 2000 },
    { text: '!', start_ms: null, end_ms: 5000 },
  ];
  it.each([
    [0, false, []],
    [0, true, ['Hello']],
    [0.999, true, ['Hello']],
    [1, true, ['world']],
    [2, true, []],
    [4, true, []],
  ])('at %s s, playing %s', async (time, playing, active) => {
    useFakeHost();
    const { Highlight, Srt } = await load();
    const inline = mount(Highlight, { props: { segments, isPlaying: playing, currentTime: time } });
    expect(inline.text()).toBe('Helloworld!');
    expect(inline.findAll('[data-active="true"]').map((s) => s.text())).toEqual(active);
    const blocks = mount(Srt, { props: { segments, isPlaying: playing, currentTime: time } });
    expect(blocks.findAll('[data-active="true"]').map((b) => b.text().split('\n').pop()?.trim())).toEqual(
      active.map((a) => expect.stringContaining(a)),
    );
  });

  it('the SubRip view shows the exported blocks, seeks by start time and scrolls to a new active block once', async () => {
    useFakeHost();
    const { Srt } = await load();
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-segment-index')!);
    };
    const view = mount(Srt, { props: { segments, isPlaying: true, currentTime: 0.5 } });
    expect(view.findAll('[data-segment-index]').map((b) => b.text())).toEqual([
      expect.stringMatching(/^1\s*00:00:00,000 --> 00:00:01,000\s*Hello$/),
      expect.stringMatching(/^2\s*00:00:01,000 --> 00:00:02,000\s*world$/),
      expect.stringMatching(/^3\s*00:00:00,000 --> 00:00:05,000$/),
    ]);
    for (const time of [1.5, 3, 1.2, 0.2]) {
      await view.setProps({ currentTime: time });
      await nextTick();
    }
    expect(scrolled).toEqual(['1', '0']);
    await view.findAll('[data-segment-index]')[1].trigger('click');
    await view.findAll('[data-segment-index]')[2].trigger('click');
    expect(view.emitted('seek')).toEqual([[1]]);
  });
});

describe('vy-dialog-transcription-result', () => {
  const task = (filePath: string, segments = [{ start_ms: 0, end_ms: 1500, text: 'Hello, world.' }]) => ({
    id: 't1', filePath, fileSize: 1, status: 'completed', progress: 100, language: 'en', outputFormat: 'text',
    createdAt: 0, duration: 1500, result: 'Hello, world.', aiContent: '', segments,
  });

  it.each([
    ['/home/tester/talk.final.mp4', 'text', 'talk.final.txt', 'Text File', 'Hello, world.'],
    ['/home/tester/talk.final.mp4', 'srt', 'talk.final.srt', 'SRT Subtitle File', '1\n00:00:00,000 --> 00:00:01,500\nHello, world'],
    ['/home/tester/notes', 'text', 'notes.txt', 'Text File', 'Hello, world.'],
  ])('%s in the %s view saves as %s', async (filePath, view, name, filterName, content) => {
    const host = useFakeHost();
    const { Result } = await load();
    host.answer('plugin:dialog|save', '/home/tester/out.file');
    const dialog = mount(Result, { props: { isOpen: true, task: task(filePath) as never }, attachTo: document.body });
    await settle();
    (document.querySelector(`[data-tab="${view}"]`) as HTMLElement).click();
    await nextTick();
    (document.querySelector('[data-action="save"]') as HTMLElement).click();
    await settle();
    expect(host.callsOf('plugin:dialog|save')[0].args).toEqual({
      options: { defaultPath: name, filters: [{ name: filterName, extensions: [name.split('.').pop()] }] },
    });
    expect(host.fs.readText('/home/tester/out.file')).toBe(content);
    dialog.unmount();
  });

  it('copies the selected view, plays the media when it exists, and reopens on plain text', async () => {
    const host = useFakeHost();
    const { Result } = await load();
    host.fs.write('/home/tester/a.wav', 'RIFF');
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    const dialog = mount(Result, { props: { isOpen: true, task: task('/home/tester/a.wav') as never }, attachTo: document.body });
    await settle();
    const q = (s: string) => document.querySelector(s) as HTMLElement | null;
    q('[data-action="copy"]')!.click();
    q('[data-tab="srt"]')!.click();
    await nextTick();
    q('[data-action="copy"]')!.click();
    await settle();
    expect(written).toEqual(['Hello, world.', '1\n00:00:00,000 --> 00:00:01,500\nHello, world']);
    expect(q('[data-action="copy"]')!.textContent).toContain('Copied');

    q('[data-action="play-file"]')!.click();
    await nextTick();
    expect((q('[data-testid="audio-player"]') as HTMLAudioElement).src).toBe(`asset://localhost/${encodeURIComponent('/home/tester/a.wav')}`);
    await dialog.setProps({ isOpen: false });
    await dialog.setProps({ isOpen: true });
    await settle();
    expect(q('[data-tab="text"]')!.getAttribute('aria-selected')).toBe('true');
    expect(q('[data-testid="audio-player"]')).toBeNull();
    dialog.unmount();

    // A file the host refuses (chosen before a restart, outside the program's folders) still offers
    // its play control; the player then says why it cannot play, where a file it may open that
    // fails to play keeps the controls.
    const refused = mount(Result, { props: { isOpen: true, task: task('/mnt/disk/talk.wav') as never }, attachTo: document.body });
    await settle();
    q('[data-action="play-file"]')!.click();
    await nextTick();
    await flushPromises();
    q('[data-testid="audio-player"]')!.dispatchEvent(new Event('error'));
    await settle();
    expect(q('[data-testid="audio-player"]')).toBeNull();
    expect(q('[data-testid="audio-player-refused"]')!.textContent).toContain('no longer open this file');
    refused.unmount();
    const { Player } = await load();
    const broken = mount(Player, { props: { id: 'b', src: `asset://localhost/${encodeURIComponent('/home/tester/a.wav')}` } });
    await broken.get('audio').trigger('error');
    await settle();
    expect(broken.find('audio').exists()).toBe(true);
    expect(broken.find('[data-testid="audio-player-refused"]').exists()).toBe(false);

    // No media file: no play control; no segments: the SubRip view cannot be chosen.
    const bare = mount(Result, { props: { isOpen: true, task: task('/home/tester/gone.wav', []) as never }, attachTo: document.body });
    await settle();
    expect(q('[data-action="play-file"]')).toBeNull();
    expect(q('[data-tab="srt"]')!.hasAttribute('disabled')).toBe(true);
    bare.unmount();
  });
});
