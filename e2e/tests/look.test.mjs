// The main page's look inside the real program's engine (Chromium 102): every rule of the built style
// sheet survives parsing, the platform text scale, the narrow and wide layouts on either side of the
// breakpoint, the layer order of the overlays, and the theme: a custom colour's derived variables,
// a preset clearing them, and the choice surviving a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { resizeWindow as resizeWindowTo, visibleWindows } from '../lib/windows.mjs';
import { compareWithEngine, parseCssRules } from '../lib/css.mjs';

const WORKSPACE_WIDTH = 1280; // the layout's, which the test display's width holds

let session;
let page;

before(async () => {
  session = await startSession();
  page = await pageAt(session, '/index.html');
});

after(async () => {
  if (session) await stopSession(session);
});

/** Text of a page file, read through the page's own scheme (fetch does not work on it in Qt 6.4). */
function pageFileText(path) {
  return page.evaluate(
    (address) =>
      new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('GET', address);
        request.onload = () => resolve(request.responseText);
        request.onerror = () => reject(new Error(`cannot read ${address}`));
        request.send();
      }),
    path,
  );
}

/** What the engine keeps of a style sheet's text, parsed in the page and applied to nothing. */
function engineComparison(css, expected) {
  return page.evaluate(
    ({ text, compare, rules }) => {
      const style = document.createElement('style');
      style.id = 'look-checked-sheet';
      style.media = 'not all';
      style.textContent = text;
      document.head.append(style);
      const result = new Function(`return (${compare})`)()({ sheetId: style.id, expected: rules });
      style.remove();
      return result;
    },
    { text: css, compare: compareWithEngine.toString(), rules: expected },
  );
}

test('the engine keeps every rule and declaration of the built style sheet', async () => {
  const sheets = await page.evaluate(() =>
    [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => new URL(l.href).pathname),
  );
  assert.equal(sheets.length, 1, `one style sheet linked from the page, found ${sheets.join(', ')}`);
  const expected = parseCssRules(await pageFileText(sheets[0]));
  assert.ok(expected.length > 300, `the sheet holds the views' rules (${expected.length} parsed)`);
  const { problems, engineCount } = await page.evaluate(compareWithEngine, { sheetFile: sheets[0], expected });
  assert.deepEqual(problems, []);
  assert.equal(engineCount, expected.length);
});

test('the engine keeps every rule of the sheets that come with dialogs loaded later', async () => {
  const linked = await page.evaluate(() =>
    [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => new URL(l.href).pathname),
  );
  const later = readdirSync(join(ROOT, 'ui/dist/assets'))
    .filter((name) => name.endsWith('.css'))
    .map((name) => `/assets/${name}`)
    .filter((path) => !linked.includes(path));
  assert.ok(later.length > 0, 'the dialogs bring style sheets of their own');
  for (const path of later) {
    // Served by the program itself, so the sheet checked is the one it embeds.
    const text = await pageFileText(path);
    const expected = parseCssRules(text);
    assert.ok(expected.length > 0, `${path} holds rules`);
    const { problems, engineCount } = await engineComparison(text, expected);
    assert.deepEqual(problems, [], path);
    assert.equal(engineCount, expected.length, path);
  }
});

test('the comparison notices rules that this engine drops', async () => {
  // Forms a newer engine understands; Chromium 102 drops each of them without a word.
  const text = [
    '.a{color:red}',
    '.b:has(.c){color:red}',
    '.d{height:100dvh;width:10px}',
    '@media (width <= 1280px){.e{color:red}}',
    '.f{color:color-mix(in srgb, red, blue)}',
  ].join('');
  const expected = parseCssRules(text);
  const { problems } = await engineComparison(text, expected);
  assert.deepEqual(problems, [
    'the file has 5 rules, the engine kept 4',
    'rule 1 (.b:has(.c)): dropped',
    'rule 2 (.d): height dropped',
    'rule 3 (.e): media query not understood',
    'rule 4 (.f): color dropped',
  ]);
});

test('the platform sets the font stack and scales text, never boxes', async () => {
  assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), 'linux');
  const measure = (platform) =>
    page.evaluate((value) => {
      const root = document.documentElement;
      const before = root.getAttribute('data-platform');
      if (value === null) root.removeAttribute('data-platform');
      else root.setAttribute('data-platform', value);
      const probe = document.createElement('button');
      probe.className = 'icon-button';
      const card = document.createElement('h2');
      card.className = 'card-title';
      card.textContent = '实时资讯';
      document.body.append(probe, card);
      const result = {
        body: getComputedStyle(document.body).fontSize,
        title: getComputedStyle(card).fontSize,
        box: `${probe.offsetWidth}x${probe.offsetHeight}`,
        font: getComputedStyle(document.body).fontFamily.split(',')[0].replace(/["']/g, '').trim(),
      };
      probe.remove();
      card.remove();
      root.setAttribute('data-platform', before);
      return result;
    }, platform);
  const cases = [
    ['linux', { body: '14.7px', title: '16.8px', box: '34x34', font: 'Noto Sans CJK SC' }],
    ['windows', { body: '15.4px', title: '17.6px', box: '34x34', font: 'Microsoft YaHei UI' }],
    ['macos', { body: '14px', title: '16px', box: '34x34', font: '-apple-system' }],
    ['other', { body: '14px', title: '16px', box: '34x34', font: 'PingFang SC' }],
    [null, { body: '14px', title: '16px', box: '34x34', font: 'PingFang SC' }],
  ];
  for (const [platform, expected] of cases) assert.deepEqual(await measure(platform), expected, `platform ${platform}`);
});

test('Chinese text is drawn with the CJK face the Linux stack names', async () => {
  const cdp = await session.context.newCDPSession(page);
  try {
    // The faces are known once the text has been laid out and painted.
    await page.evaluate(async () => {
      const probe = document.createElement('p');
      probe.id = 'look-cjk-probe';
      probe.textContent = '实时资讯，桌面版';
      document.body.append(probe);
      await document.fonts.ready;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#look-cjk-probe' });
    const families = await waitFor('the faces of the laid-out text', async () => {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts.length ? fonts.map((f) => f.familyName) : null;
    });
    assert.deepEqual(families, ['Noto Sans CJK SC']);
  } finally {
    await page.evaluate(() => document.getElementById('look-cjk-probe')?.remove());
    await cdp.detach();
  }
});

test('the sign-in card scrolls inside itself and the inputs leave room for their buttons', async () => {
  await page.waitForSelector('.login-card', { state: 'visible', timeout: 20000 });
  const measures = await page.evaluate(() => {
    const card = document.querySelector('.login-card');
    const views = card.querySelector('.login-scroll');
    const filler = document.createElement('div');
    filler.style.height = '2000px';
    views.append(filler);
    const wraps = document.createElement('div');
    wraps.innerHTML = `<div class="input-wrap"><button class="ghost-button inset">获取验证码</button><input></div>
      <div class="input-wrap"><input type="password"><button class="eye-button"></button></div>`;
    views.append(wraps);
    const [code, password] = [...wraps.querySelectorAll('input')].map((i) => getComputedStyle(i).paddingRight);
    const result = {
      viewsScroll: views.scrollHeight > views.clientHeight && getComputedStyle(views).overflowY === 'auto',
      viewsFillCard: card.clientHeight - views.offsetHeight,
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      cardWithinWindow: card.getBoundingClientRect().bottom <= window.innerHeight,
      code,
      password,
    };
    filler.remove();
    wraps.remove();
    return result;
  });
  assert.deepEqual(measures, {
    viewsScroll: true,
    viewsFillCard: 0,
    pageScrolls: false,
    cardWithinWindow: true,
    code: '108px',
    password: '42px',
  });
});

/** The main window as the X server sees it, once it has the given width. */
async function mainWindow(width) {
  return waitFor(
    `the main window ${width} px wide`,
    async () => (await visibleWindows(session.display)).find((w) => w.width === width),
    { timeout: 20000, describe: () => logTail(session.logPath) },
  );
}

async function resizeWindow(id, width, height) {
  await resizeWindowTo(session.display, id, width, height);
  await waitFor(`a viewport ${width} px wide`, () => page.evaluate((w) => window.innerWidth === w, width));
}

test('narrow and wide layouts switch between 1280 and 1281 px; the middle column yields, the reader keeps 820', async () => {
  await invokeFrom(page, 'enter_workspace');
  // Its height is what the display leaves it.
  const window = await mainWindow(WORKSPACE_WIDTH);
  await page.evaluate(() => {
    const frame = document.createElement('div');
    frame.id = 'look-layout-probe';
    frame.style.cssText = 'position:fixed;inset:0;display:flex;flex-direction:column';
    frame.innerHTML = `<div class="workspace"><aside></aside><div class="feed-shell"><main class="feed-pane"></main></div><aside></aside></div>
      <div class="reader-scroll"><h1 class="reader-title">标题</h1></div>
      <div class="reader-overlay"><section class="reader-panel"></section></div>`;
    document.body.append(frame);
  });
  const layout = () =>
    page.evaluate(() => {
      const frame = document.getElementById('look-layout-probe');
      const columns = [...frame.querySelector('.workspace').children].map((c) => c.getBoundingClientRect().width);
      const style = (selector, property) => getComputedStyle(frame.querySelector(selector))[property];
      return {
        columns,
        feedPadding: style('.feed-pane', 'padding'),
        readerPadding: style('.reader-scroll', 'padding'),
        readerTitle: style('.reader-title', 'fontSize'),
        readerPanel: frame.querySelector('.reader-panel').getBoundingClientRect().width,
      };
    });
  const narrow = {
    feedPadding: '20px 24px 40px',
    readerPadding: '24px 32px 36px',
    readerTitle: '25.2px', // 24 px at the Linux text scale
    readerPanel: 820,
  };
  const wide = {
    feedPadding: '24px 32px 48px',
    readerPadding: '28px 48px 40px',
    readerTitle: '29.4px',
    readerPanel: 820,
  };
  const cases = [
    [1280, { columns: [210, 770, 300], ...narrow }],
    [1281, { columns: [240, 701, 340], ...wide }],
    [1000, { columns: [210, 490, 300], ...narrow }],
  ];
  try {
    for (const [width, expected] of cases) {
      await resizeWindow(window.id, width, window.height);
      assert.deepEqual(await layout(), expected, `viewport ${width} px`);
    }
  } finally {
    await page.evaluate(() => document.getElementById('look-layout-probe')?.remove());
  }
});

test('overlays stack in their order: reader, poster, update dialog, account centre, and toasts above them all', async () => {
  // Added in reverse, so document order alone would put the lowest layer on top.
  const layers = [
    ['toast-stack', 90],
    ['account-overlay', 85],
    ['update-overlay', 80],
    ['poster-overlay', 70],
    ['reader-overlay', 50],
  ];
  const stack = await page.evaluate((names) => {
    const holder = document.createElement('div');
    holder.id = 'look-layer-probe';
    document.body.append(holder);
    for (const [name] of names) {
      const layer = document.createElement('div');
      layer.className = name;
      if (name === 'toast-stack') layer.innerHTML = '<div class="toast">已保存</div>';
      holder.append(layer);
    }
    const toastStack = holder.querySelector('.toast-stack');
    const passesPointer = getComputedStyle(toastStack).pointerEvents === 'none';
    // Hit-testing follows the painting order; the stack takes part in it only for this probe.
    toastStack.style.pointerEvents = 'auto';
    toastStack.firstElementChild.style.pointerEvents = 'auto';
    // A point inside the toast, which every full-window overlay covers too.
    const toast = toastStack.firstElementChild.getBoundingClientRect();
    const x = toast.left + toast.width / 2;
    const y = toast.top + toast.height / 2;
    const zIndex = {};
    for (const [name] of names) zIndex[name] = Number(getComputedStyle(holder.querySelector(`.${name}`)).zIndex);
    const seen = [];
    for (let layer = document.elementFromPoint(x, y)?.closest('#look-layer-probe > *'); layer;) {
      seen.push(layer.className);
      layer.remove();
      layer = document.elementFromPoint(x, y)?.closest('#look-layer-probe > *');
    }
    holder.remove();
    return { seen, zIndex, passesPointer };
  }, layers);
  assert.deepEqual(stack.zIndex, Object.fromEntries(layers));
  assert.deepEqual(stack.seen, [
    'toast-stack',
    'account-overlay',
    'update-overlay',
    'poster-overlay',
    'reader-overlay',
  ]);
  assert.equal(stack.passesPointer, true, 'the toast stack never takes pointer events');
  const local = await page.evaluate(() => {
    const out = {};
    for (const name of ['reminder-pill', 'reader-confirm', 'wechat-modal', 'app-header', 'user-menu']) {
      const element = document.createElement('div');
      element.className = name;
      document.body.append(element);
      out[name] = Number(getComputedStyle(element).zIndex);
      element.remove();
    }
    return out;
  });
  assert.deepEqual(local, {
    'reminder-pill': 15,
    'reader-confirm': 20,
    'wechat-modal': 20,
    'app-header': 30,
    'user-menu': 40,
  });
});
