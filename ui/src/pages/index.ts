// The main window's pages, each its own chunk, loaded when first shown.
import { defineAsyncComponent, type Component } from 'vue';

export const pageComponents: Record<'home' | 'file-transcribe' | 'settings' | 'about', Component> = {
  home: defineAsyncComponent(() => import('./home/home-page.vue')),
  'file-transcribe': defineAsyncComponent(() => import('./file-transcribe/file-transcribe-page.vue')),
  settings: defineAsyncComponent(() => import('./settings/settings-page.vue')),
  about: defineAsyncComponent(() => import('./about/about-page.vue')),
};
