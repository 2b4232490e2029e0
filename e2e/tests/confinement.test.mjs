// Each window stays on its own page and calls only what its page needs: navigations away are
// refused or brought back, nothing reaches the system opener except through the opener facility,
// and the bubble and the toast cannot invoke the main page's commands.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { logTail, openedAddresses, pageAt, sleep, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { bySize, visibleWindows } from '../lib/windows.mjs';
import { requestClose } from '../lib/x11.mjs';

const MAIN = { width: 420, height: 680 };
const BUBBLE = { width: 76, height: 76 };
// How long a refused navigation is given to show any effect before the test looks.
const SETTLE_MS = 1500;

let session;
let mainPage;

/** Invokes a command from a page and settles with {ok, value} or {ok: false, error}. */
function attempt(page, command, args = {}) {
  return page.evaluate(
    ([c, a]) =>
      window.__tesserinHost.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: String(error) }),
      ),
    [command, args],
  );
}

/** Every one of `commands` is refused from `page` with the refusal text of a host operation. */
async function assertRefused(page, commands) {
  for (const command of commands) {
    const args = command === 'set_server' ? { server: 'http://x' } : {};
    assert.deepEqual(await attempt(page, command, args), { ok: false, error: `不允许的操作：${command}` }, command);
  }
}

function pagePath(page) {
  return new URL(page.url(), 'app://localhost').href;
}

async function mainPageIsBack() {
  await waitFor(
    'the main page back at its own address and answering',
    async () => {
      if (pagePath(mainPage) !== 'app://localhost/index.html') return false;
      const ready = await mainPage.evaluate(() => '__tesserinHost' in window).catch(() => false);
      return ready && (await attempt(mainPage, 'get_session').catch(() => ({ ok: false }))).ok;
    },
    { describe: () => `main page at ${mainPage.url()}\n${logTail(session.logPath)}` },
  );
}

before(async () => {
  session = await startSession();
  mainPage = await pageAt(session, '/index.html');
});

after(async () => {
  if (session) await stopSession(session);
});

test('the opener facility hands a web address to the system', async () => {
  const result = await attempt(mainPage, 'host:opener.open_url', { url: 'https://example.com/allowed' });
  assert.deepEqual(result, { ok: true, value: null });
  await waitFor('the address at the system opener', async () =>
    openedAddresses(session).includes('https://example.com/allowed'),
  );
});

test('scripted navigation and link clicks to outside addresses open nothing', async () => {
  const before = openedAddresses(session).length;
  const outside = `${session.serviceUrl}/outside`;
  await mainPage.evaluate((address) => {
    for (const target of ['', '_blank']) {
      const link = document.createElement('a');
      link.href = `${address}?target=${target || 'self'}`;
      if (target) link.target = target;
      document.body.appendChild(link);
      link.click();
    }
    window.open(`${address}?opened`);
  }, outside);
  await mainPage.evaluate((address) => {
    window.location.href = `${address}?location`;
  }, outside).catch(() => {});
  await sleep(SETTLE_MS);
  await mainPageIsBack();
  assert.deepEqual(openedAddresses(session).slice(before), []);
});

test('navigating the main page to about:blank brings its own page back', async () => {
  await mainPage.evaluate(() => {
    window.location.href = 'about:blank';
  }).catch(() => {});
  await mainPageIsBack();
  const link = await mainPage.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'about:blank';
    document.body.appendChild(a);
    a.click();
    return a.href;
  }).catch(() => 'navigated');
  assert.ok(link);
  await sleep(SETTLE_MS);
  await mainPageIsBack();
});

test('the bubble and the toast invoke only their own commands', async () => {
  const main = await waitFor('the main window', async () =>
    bySize(await visibleWindows(session.display), MAIN.width, MAIN.height),
  );
  await requestClose(session.display, main.id);
  await waitFor('the bubble', async () => bySize(await visibleWindows(session.display), BUBBLE.width, BUBBLE.height));
  const bubble = await pageAt(session, '/bubble.html');

  assert.equal((await attempt(bubble, 'bubble_badge')).ok, true);
  await assertRefused(bubble, ['logout', 'quit_app', 'set_server', 'bubble_toast_payload']);

  const shown = await attempt(mainPage, 'show_bubble_toast', { id: 9, title: '权限', channel: '', urgent: false });
  assert.deepEqual(shown, { ok: true, value: true });
  const toast = await pageAt(session, '/toast.html');
  assert.equal((await attempt(toast, 'bubble_toast_payload')).ok, true);
  await assertRefused(toast, ['set_server', 'logout', 'show_main_window', 'get_session']);
  // A refused host operation reads the same.
  await assertRefused(toast, ['host:opener.open_url']);
  assert.equal(session.app.exited, false, 'the bubble must not be able to quit the program');
  const session_ = await attempt(mainPage, 'get_session');
  assert.equal(session_.ok, true);
});
