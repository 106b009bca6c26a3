// Runs the splash page's script, the fullscreen-key script and the failure hook against
// a small stand-in for the browser, with node's test runner:
//   node tests/context/page_scripts_test.js [source dir]
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const sourceDir = process.argv[2] || path.join(__dirname, '..', '..');
const page = fs.readFileSync(path.join(sourceDir, 'web', 'index.html'), 'utf8');
const pageScript = page.slice(page.indexOf('<script>') + 8, page.indexOf('</script>'));
const keyScript = fs.readFileSync(path.join(sourceDir, 'scripts', 'fullscreen_keys.js'), 'utf8');
const hookHeader = fs.readFileSync(path.join(sourceDir, 'src', 'context', 'page_scripts.hpp'), 'utf8');
const failureHook = /failure_hook_script =\s*"([^"]*)"/.exec(hookHeader)[1];

function element(classes) {
  const listeners = {};
  return {
    textContent: '',
    style: {},
    classList: {
      set: new Set(classes),
      add(c) { this.set.add(c); },
      remove(c) { this.set.delete(c); },
      contains(c) { return this.set.has(c); },
    },
    addEventListener(type, fn) { listeners[type] = fn; },
    click() { listeners.click(); },
  };
}

// The splash page's elements as the markup leaves them at load.
function splashPage(api) {
  const elements = {
    'splash-state': element([]),
    'offline-state': element(['hidden']),
    'env-tag': element(['hidden']),
    'env-tag-offline': element(['hidden']),
    'ver-tag': element([]),
    'retry-btn': element([]),
    'status-text': element([]),
  };
  elements['ver-tag'].style.display = 'none';
  const window = { closed: 0, close() { this.closed++; }, __LUMACREST__: api };
  window.window = window;
  window.document = { getElementById: (id) => elements[id] || null };
  vm.createContext(window);
  vm.runInContext(pageScript, window);
  return { window, el: elements };
}

// A page-side API whose get_config answers when the test says so.
function pendingApi() {
  let answer;
  const api = {
    calls: [],
    core: {
      invoke(command) {
        api.calls.push(command);
        return new Promise((resolve, reject) => { answer = { resolve, reject }; });
      },
    },
  };
  api.reply = async (value) => { answer.resolve(value); await new Promise((r) => setImmediate(r)); };
  api.reject = async (error) => { answer.reject(error); await new Promise((r) => setImmediate(r)); };
  return api;
}

const shown = (e) => !e.classList.contains('hidden');

test('the page asks for get_config once and shows only non-production environments', async () => {
  const cases = [
    { environment: 'production', tags: false },
    { environment: 'staging', tags: true },
    { environment: 'Production', tags: true },
    { environment: '', tags: false },
    { environment: undefined, tags: false },
    { environment: 42, tags: false },
  ];
  for (const c of cases) {
    const api = pendingApi();
    const { el } = splashPage(api);
    assert.deepEqual(api.calls, ['get_config']);
    assert.equal(el['status-text'].textContent, 'Lumacrest başlatılıyor...');
    await api.reply({ environment: c.environment, version: '1.4.3' });
    assert.equal(shown(el['env-tag']), c.tags, String(c.environment));
    assert.equal(shown(el['env-tag-offline']), c.tags, String(c.environment));
    if (c.tags) {
      assert.equal(el['env-tag'].textContent, c.environment);
      assert.equal(el['env-tag-offline'].textContent, c.environment);
    }
    assert.equal(el['ver-tag'].textContent, 'v1.4.3');
    assert.equal(el['ver-tag'].style.display, 'inline-block');
  }
});

test('an empty version leaves the version tag hidden', async () => {
  const api = pendingApi();
  const { el } = splashPage(api);
  await api.reply({ environment: 'production', version: '' });
  assert.equal(el['ver-tag'].style.display, 'none');
  assert.equal(el['ver-tag'].textContent, '');
});

test('a failed or unusable reply changes nothing and escapes nowhere', async () => {
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  try {
    for (const settle of [(api) => api.reject(new Error('refused')), (api) => api.reply(null)]) {
      const api = pendingApi();
      const { el } = splashPage(api);
      await settle(api);
      assert.ok(!shown(el['env-tag']));
      assert.equal(el['ver-tag'].style.display, 'none');
    }
    const throwing = { core: { invoke() { throw new Error('no command handler'); } } };
    const { window } = splashPage(throwing);
    await new Promise((r) => setImmediate(r));
    assert.equal(typeof window.__tovelSidecarFailed, 'function');
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});

test('the failure hook shows the offline state, before or after the reply', async () => {
  const api = pendingApi();
  const { window, el } = splashPage(api);
  vm.runInContext(failureHook, window);
  vm.runInContext(failureHook, window);
  assert.ok(!shown(el['splash-state']));
  assert.ok(shown(el['offline-state']));
  assert.ok(!shown(el['env-tag-offline']));
  await api.reply({ environment: 'staging', version: '1.4.3' });
  assert.ok(shown(el['env-tag-offline']));
  assert.ok(!shown(el['splash-state']));
});

test('without the page API there is no query and the close button closes the window', () => {
  for (const api of [undefined, {}, { core: undefined }]) {
    const { window, el } = splashPage(api);
    assert.ok(!shown(el['env-tag']));
    el['retry-btn'].click();
    assert.equal(window.closed, 1);
  }
});

test('the close button exits through the page API when it has a process module', () => {
  const exits = [];
  const api = { process: { exit: (code) => exits.push(code) } };
  const { window, el } = splashPage(api);
  el['retry-btn'].click();
  assert.deepEqual(exits, [0]);
  assert.equal(window.closed, 0);
});

test('the failure hook does nothing on a page without the hook', () => {
  const window = {};
  window.window = window;
  vm.createContext(window);
  assert.doesNotThrow(() => vm.runInContext(failureHook, window));
});

// A document on the given host with the fullscreen-key script run `runs` times.
function keyPage(hostname, { runs = 1, fetch } = {}) {
  const listeners = [];
  const requests = [];
  const window = {
    location: { hostname },
    innerWidth: 1920,
    innerHeight: 1040,
    addEventListener(type, fn, capture) { listeners.push({ type, fn, capture }); },
    fetch: fetch || ((url, init) => { requests.push({ url, init }); return Promise.resolve({}); }),
  };
  window.window = window;
  window.screen = { width: 1920, height: 1080 };
  vm.createContext(window);
  for (let i = 0; i < runs; i++) vm.runInContext(keyScript, window);
  const press = (key, mods = {}) => {
    const event = { key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, repeat: false, ...mods,
      prevented: false, preventDefault() { this.prevented = true; } };
    for (const l of listeners) if (l.type === 'keydown') l.fn(event);
    return event;
  };
  return { window, listeners, requests, press };
}

test('the key script installs one capture listener, on 127.0.0.1 only', () => {
  for (const host of ['lumacrest.localhost', 'localhost', '[::1]', '127.0.0.2', 'example.com']) {
    const { window, listeners } = keyPage(host);
    assert.equal(window.__tovelFullscreenKeys, true, host);
    assert.equal(listeners.length, 0, host);
  }
  const { listeners } = keyPage('127.0.0.1', { runs: 2 });
  assert.equal(listeners.length, 1);
  assert.equal(listeners[0].type, 'keydown');
  assert.equal(listeners[0].capture, true);
});

test('F11 toggles once per press and is cancelled; with a modifier it is left alone', () => {
  const { press, requests } = keyPage('127.0.0.1');
  assert.ok(press('F11').prevented);
  assert.ok(press('F11', { repeat: true }).prevented);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].url, '/api/local/window/fullscreen');
  assert.deepEqual(JSON.parse(JSON.stringify(requests[0].init)), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{"action":"toggle"}',
    credentials: 'same-origin',
    keepalive: true,
  });
  for (const mod of ['shiftKey', 'ctrlKey', 'altKey', 'metaKey']) {
    assert.ok(!press('F11', { [mod]: true }).prevented, mod);
  }
  assert.ok(!press('a').prevented);
  assert.equal(requests.length, 1);
});

test('Escape asks to leave fullscreen only when the page covers the screen, and is not cancelled', () => {
  const page = keyPage('127.0.0.1');
  assert.ok(!page.press('Escape').prevented);
  assert.equal(page.requests.length, 0);
  page.window.innerHeight = 1080;
  const event = page.press('Escape');
  assert.ok(!event.prevented);
  assert.ok(!page.press('Escape', { shiftKey: true }).prevented);
  assert.deepEqual(page.requests.map((r) => r.init.body), ['{"action":"exit"}']);
});

test('a failing request never reaches the page', async () => {
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  try {
    const rejecting = keyPage('127.0.0.1', { fetch: () => Promise.reject(new TypeError('Failed to fetch')) });
    assert.doesNotThrow(() => rejecting.press('F11'));
    const throwing = keyPage('127.0.0.1', { fetch: () => { throw new TypeError('bad request'); } });
    assert.doesNotThrow(() => throwing.press('F11'));
    await new Promise((r) => setImmediate(r));
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});
