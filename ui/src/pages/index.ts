// The main window's pages, each its own chunk, loaded when first shown.
import { defineAsyncComponent, type Component } from 'vue';

export const pageComponents: Record<'home' | 'file-transcribe' | 'settings' | 'about', Component> = {
  home: defineAsyncComponent(() => import('./home/home-page.vue')),
  'file-transcribe': defineAsyncComponent(() => import('./file-transcribe/file-transcribe-page.vue')),
  settings: defineAsyncComponent(() => import('./settings/settings-page.vue')),
  about: defineAsyncComponent(() => import('./about/about-page.vue')),
};

/** The first-use guide over the main layout: a chunk of its own, since most starts never show it. */
export const OnboardingGuide = defineAsyncComponent(() => import('./onboarding/onboarding-guide.vue'));

/**
 * Fetches a lazily loaded component's chunk now: once it is in, the component renders in the same
 * pass as its parent instead of leaving its place empty for a frame or more. A failure is left to
 * the component's own loading, which reports it when it renders.
 */
export async function preload(component: Component): Promise<void> {
  const loader = (component as { __asyncLoader?: () => Promise<unknown> }).__asyncLoader;
  await loader?.().catch(() => undefined);
}
