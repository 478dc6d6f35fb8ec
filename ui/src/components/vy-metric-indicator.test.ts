import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import VyMetricIndicator from './vy-metric-indicator.vue';

describe('vy-metric-indicator', () => {
  it.each([
    { level: 6, dots: ['full', 'full', 'full'] },
    { level: 5.5, dots: ['full', 'full', 'half'] },
    { level: 5, dots: ['full', 'full', 'half'] },
    { level: 1, dots: ['half', 'empty', 'empty'] },
    { level: 0, dots: ['empty', 'empty', 'empty'] },
  ])('rating $level shows $dots', ({ level, dots }) => {
    const wrapper = mount(VyMetricIndicator, { props: { level } });
    expect(wrapper.findAll('[data-fill]').map((d) => d.attributes('data-fill'))).toEqual(dots);
  });

});
