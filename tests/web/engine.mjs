// One small API over the two browser engines, so that a page test is written once and runs in
// both: Debian's chromium through playwright-core, Debian's firefox-esr through puppeteer-core over
// WebDriver BiDi. Neither downloads a browser.
//
//   import { launch, ENGINES } from './engine.mjs';
//   const browser = await launch(engine, { work, stunAddr, sound });
//     engine    'chromium' or 'firefox' (ENGINES lists both)
//     work      a scratch folder of the run: profile, downloads, the sound server's files
//     stunAddr  where Chromium sends the STUN name (Firefox reads the namespace's hosts file)
//     sound     Firefox only: true (default) gives it a private PulseAudio null sink, kept busy by
//               pacat; 'idle' the same sink without pacat (its first audio graph then starts late);
//               false no sound device at all. Chromium needs none.
//     prefs     Firefox only: preferences over the ones set here
//   browser.engine                        the engine's name
//   const page = await browser.open(file, { init })
//                                         a new page at file://<absolute file>; `init` (optional), a
//                                         function or script text, runs in the page before its own
//                                         scripts
//   await page.click(selector)
//   await page.press(key)                 a key of the keyboard ('Tab', 'Enter', 'Space', ...)
//   await page.fill(selector, text)       the text of an input or text area, as if typed
//   await page.setInputFiles(selector, file)
//   await page.text(selector)             textContent
//   await page.attr(selector, name)       an attribute's value, null when absent
//   await page.waitFor(selector, ms)      until the element exists
//   await page.waitForText(selector, want, ms)
//                                         until its textContent includes `want` (a string) or
//                                         matches it (a RegExp); returns the text
//   await page.waitForFunction(fn, arg, ms)  until fn(arg) in the page is truthy; returns its value
//   await page.evaluate(fn, arg)          fn(arg) in the page; arg and result must be serialisable
//   await page.screenshot(file)           the full page as PNG
//   await page.download(action, dest, ms) runs action(), waits for the one download it starts,
//                                         moves it to dest; returns the file name the page gave it
//   page.console                          the page's console messages and uncaught errors so far
//   await page.close(); await browser.close()   close also ends the sound server
// Every wait throws when its time is up. Timeouts are in milliseconds; 20 s unless given.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

export const ENGINES = ['chromium', 'firefox'];
const WAIT_MS = 20_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sound servers still running; killed if the process ends without closing its browser.
const soundProcesses = new Set();
process.on('exit', () => { for (const p of soundProcesses) p.kill('SIGKILL'); });

async function until(cond, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(50);
  }
}

// A PulseAudio daemon of our own with one null sink: files under `dir`, nothing system-wide.
async function startSound(dir, keepBusy) {
  fs.mkdirSync(dir, { recursive: true });
  const socket = path.join(dir, 'native');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir, PULSE_STATE_PATH: dir,
    PULSE_CONFIG_PATH: dir, PULSE_SERVER: `unix:${socket}` };
  const log = fs.openSync(path.join(dir, 'pulseaudio.log'), 'w');
  const procs = [];
  const track = (p) => { procs.push(p); soundProcesses.add(p); p.on('exit', () => soundProcesses.delete(p)); return p; };
  const stop = async () => {
    for (const p of procs.reverse()) {
      if (p.exitCode === null && p.signalCode === null) {
        const gone = new Promise((r) => p.once('exit', r));
        p.kill('SIGKILL');
        await gone;
      }
    }
  };
  try {
    const daemon = track(spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
      '--log-target=stderr', `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '--load=module-null-sink sink_name=norvale', '--load=module-always-sink'], { env, stdio: ['ignore', log, log] }));
    await until(() => fs.existsSync(socket) || daemon.exitCode !== null, 10_000, 'the sound server');
    if (daemon.exitCode !== null) throw new Error(`pulseaudio exited (${daemon.exitCode}); see ${dir}/pulseaudio.log`);
    // An open stream keeps the sink running: otherwise it sleeps and the first audio graph
    // that needs it starts about 2 s late.
    if (keepBusy) track(spawn('pacat', ['--playback', '--device=norvale', '/dev/zero'], { env, stdio: ['ignore', log, log] }));
  } catch (e) {
    await stop();
    throw e;
  } finally {
    fs.closeSync(log);
  }
  return { env: { PULSE_SERVER: `unix:${socket}` }, stop };
}

// Everything that is not a test runs against the same page object: what differs between the two
// drivers is here and nowhere else.
function wrapPage(raw, engine, downloads) {
  const firefox = engine === 'firefox';
  const console = [];
  raw.on('console', (m) => console.push(`${m.type()}: ${m.text()}`));
  raw.on('pageerror', (e) => console.push(`error: ${e.message ?? e}`));
  const waitForFunction = async (fn, arg, ms = WAIT_MS) => {
    const handle = firefox ? await raw.waitForFunction(fn, { timeout: ms, polling: 100 }, arg)
      : await raw.waitForFunction(fn, arg, { timeout: ms, polling: 100 });
    return handle.jsonValue();
  };
  return {
    raw,
    console,
    click: (sel) => raw.click(sel),
    press: (key) => raw.keyboard.press(key),
    fill: (sel, text) => (firefox ? raw.locator(sel).fill(text) : raw.fill(sel, text)),
    setInputFiles: async (sel, file) => {
      if (!firefox) return raw.setInputFiles(sel, file);
      const input = await raw.waitForSelector(sel, { timeout: WAIT_MS });
      try { await input.uploadFile(file); } finally { await input.dispose(); }
    },
    text: (sel) => raw.$eval(sel, (e) => e.textContent),
    attr: (sel, name) => raw.$eval(sel, (e, n) => e.getAttribute(n), name),
    waitFor: (sel, ms = WAIT_MS) => raw.waitForSelector(sel, { timeout: ms }).then((h) => h && h.dispose()),
    waitForText: (sel, want, ms = WAIT_MS) => waitForFunction(({ sel, text, re }) => {
      const e = document.querySelector(sel);
      if (!e) return false;
      const t = e.textContent;
      return (re ? new RegExp(re[0], re[1]).test(t) : t.includes(text)) ? t : false;
    }, { sel, text: typeof want === 'string' ? want : null, re: want instanceof RegExp ? [want.source, want.flags] : null }, ms),
    waitForFunction,
    evaluate: (fn, arg) => raw.evaluate(fn, arg),
    screenshot: (file) => raw.screenshot({ path: file, fullPage: true }),
    download: async (action, dest, ms = 15_000) => {
      if (!firefox) {
        const [dl] = await Promise.all([raw.waitForEvent('download', { timeout: ms }), action()]);
        await dl.saveAs(dest);
        return dl.suggestedFilename();
      }
      // Firefox writes NAME.part beside an empty NAME, then renames the part over it: a new NAME
      // counts once no part file has been seen in two looks 100 ms apart.
      const before = new Set(fs.readdirSync(downloads));
      await action();
      const settled = () => {
        const now = fs.readdirSync(downloads);
        return now.some((f) => f.endsWith('.part')) ? null : now.find((f) => !before.has(f)) ?? null;
      };
      const name = await until(async () => {
        const first = settled();
        if (!first) return null;
        await sleep(100);
        return settled() === first ? first : null;
      }, ms, 'a download');
      fs.renameSync(path.join(downloads, name), dest);
      return name;
    },
    close: () => raw.close(),
  };
}

export async function launch(engine, { work, stunAddr, sound = true, prefs = {} } = {}) {
  if (!ENGINES.includes(engine)) throw new Error(`unknown engine ${engine}`);
  fs.mkdirSync(work, { recursive: true });
  const profile = fs.mkdtempSync(path.join(work, `${engine}-profile-`));
  const downloads = fs.mkdtempSync(path.join(work, `${engine}-downloads-`));

  if (engine === 'chromium') {
    const { chromium } = await import('playwright-core');
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      chromiumSandbox: false,  // as root Chromium refuses to start with its sandbox
      acceptDownloads: true,
      downloadsPath: downloads,
      timeout: 30_000,
      args: [
        '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions',
        // Chromium asks for "stun.l.google.com." with the trailing dot, which the lab's hosts file misses.
        ...(stunAddr ? [`--host-resolver-rules=MAP stun.l.google.com ${stunAddr}, MAP stun.l.google.com. ${stunAddr}`] : []),
        // No media flags: the page must run without any device or permission. Without a permission
        // Chromium also hides its host addresses behind .local names, as it does for a user.
      ],
    });
    context.setDefaultTimeout(WAIT_MS);
    return {
      engine,
      raw: context,
      open: async (file, { init } = {}) => {
        const raw = await context.newPage();
        if (init) await raw.addInitScript(init);
        await raw.goto('file://' + path.resolve(file));
        return wrapPage(raw, engine, downloads);
      },
      close: () => context.close(),
    };
  }

  const { default: puppeteer } = await import('puppeteer-core');
  const server = sound ? await startSound(fs.mkdtempSync(path.join(work, 'sound-')), sound !== 'idle') : null;
  let browser;
  try {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: '/usr/bin/firefox-esr',
      headless: true,
      userDataDir: profile,
      // Its first start on a busy machine took 24 s.
      timeout: 60_000,
      // Without a sound server Firefox must find none: no system one, no autostarted one.
      env: { ...process.env, ...(server ? server.env : { PULSE_SERVER: `unix:${path.join(work, 'no-sound-server')}` }) },
      extraPrefsFirefox: {
        // Without a microphone permission Firefox gathers only its default address (none without
        // a default route), and hides host addresses; the page itself never asks for a device.
        'media.navigator.permission.disabled': true,
        'permissions.default.microphone': 1,
        'media.peerconnection.ice.obfuscate_host_addresses': false,
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.download.start_downloads_in_tmp_dir': false,
        ...prefs,
      },
    });
  } catch (e) {
    if (server) await server.stop();
    throw e;
  }
  return {
    engine,
    raw: browser,
    open: async (file, { init } = {}) => {
      const raw = await browser.newPage();
      raw.setDefaultTimeout(WAIT_MS);
      if (init) await raw.evaluateOnNewDocument(init);
      await raw.goto('file://' + path.resolve(file));
      return wrapPage(raw, engine, downloads);
    },
    close: async () => {
      try { await browser.close(); } finally { if (server) await server.stop(); }
    },
  };
}
