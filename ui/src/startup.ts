// The start-up of a window: every step awaited before the next; a failure leaves the window empty
// and reaches the console only. The main window also learns, beside the settings, which page its
// first frame shows (Home, or the first-use guide over it) and fetches that page's code, so that the
// first frame it paints is the right one.
import { createPinia } from 'pinia';
import { createApp, type App as VueApp } from 'vue';
import App from './app.vue';
import { OnboardingGuide, pageComponents, preload } from './pages';
import { FileService } from './services/file-service';
import { useAppInfoStore } from './stores/appinfo';
import { useConfigStore } from './stores/config';
import { useOnboardingStore } from './stores/onboarding';
import { isIndicatorWindow, markWindowRole } from './window-role';

async function firstScreen(): Promise<void> {
  const onboarding = useOnboardingStore();
  await Promise.all([preload(pageComponents.home), onboarding.init().then(() => (onboarding.isDialogOpen ? preload(OnboardingGuide) : undefined))]);
}

export async function startApp(selector = '#app'): Promise<VueApp> {
  console.log('app start:process.env');
  markWindowRole(); // the indicator stays transparent even when a later step fails
  const app = createApp(App);
  app.use(createPinia());
  await useAppInfoStore().init();
  console.log('app start:appInfoStore');
  await FileService.init();
  await Promise.all([useConfigStore().init(), isIndicatorWindow() ? undefined : firstScreen()]);
  app.mount(selector);
  console.log('app mounted');
  return app;
}
