// Version and automatic update check of the main page.
import { reactive } from 'vue';

export const updaterStore = reactive({
  appVersion: '',
  async loadAppVersion() {},
  scheduleAutoCheck() {},
});
