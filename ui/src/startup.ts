// The start-up of a window: every step awaited before the next; a failure leaves the window empty
// and reaches the console only.
import { createPinia } from 'pinia';
import { createApp, type App as VueApp } from 'vue';
import App from './app.vue';
import { FileService } from './services/file-service';
import { useAppInfoStore } from './stores/appinfo';
import { useConfigStore } from './stores/config';
import { markWindowRole } from './window-role';

export async function startApp(selector = '#app'): Promise<VueApp> {
  console.log('app start:process.env');
  markWindowRole(); // the indicator stays transparent even when a later step fails
  const app = createApp(App);
  app.use(createPinia());
  await useAppInfoStore().init();
  console.log('app start:appInfoStore');
  await FileService.init();
  await useConfigStore().init();
  app.mount(selector);
  console.log('app mounted');
  return app;
}
