import 'vue-sonner/style.css';
import './styles/main.css';
import { startApp } from './startup';

startApp().catch((error) => console.error('app start failed:', error));
