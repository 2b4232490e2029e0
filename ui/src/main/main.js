import { createApp } from 'vue';
import './styles/index.css';
import App from './App.vue';
import { installDragRegions, startDragging } from '../bridge/host.js';

document.documentElement.dataset.platform = 'linux';
installDragRegions(document, startDragging);
createApp(App).mount('#app');
