// The resend countdown of an SMS code button: whole seconds that tick down once a second and stop at
// zero. One countdown per form; starting it again replaces the running one.
import { ref } from 'vue';

const TICK_MS = 1000;

export function createCountdown() {
  const seconds = ref(0);
  let timer = null;

  function stop() {
    if (timer !== null) clearInterval(timer);
    timer = null;
    seconds.value = 0;
  }

  // At least one second, so a service that asks for no wait still shows the button as sent.
  function start(count) {
    stop();
    seconds.value = Math.max(1, Number(count) || 0);
    timer = setInterval(() => {
      seconds.value -= 1;
      if (seconds.value <= 0) stop();
    }, TICK_MS);
  }

  return { seconds, start, stop };
}

/** The code button's label: the remaining seconds while counting down, else the request text. */
export function codeButtonLabel(seconds) {
  return seconds > 0 ? `${seconds}s` : '获取验证码';
}
