// The page's own view of a run, in one browser engine inside the lab's host A; the program runs in
// host B.
//
//   node page_cases.mjs --engine chromium|firefox --case good|media-stop|stun-drop|symmetric|no-webrtc --norvale BIN --page HTML --ns-b NS
//        --stun-addr ADDR --wan-a ADDR --wan-b ADDR --work DIR [--shots DIR]
// good (the NAT lab as it is): two files of two program runs checked with no connection; one whole
// run driven by the keyboard alone with the answer pasted; malformed pastes. media-stop (the same
// lab): the program is killed once connected. stun-drop (host B's
// STUN requests dropped) and symmetric (both routers map each destination to its own port): runs
// that fail, and what the page says about them. no-webrtc (the same lab): the page in a browser
// without RTCPeerConnection or Web Audio ends at once with the error and its hint, and still checks
// two files.
import { launch } from './engine.mjs';
import { runBounded, sleep, startProgram as start, until, value } from './lab_tools.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: Object.fromEntries(['engine', 'case', 'norvale', 'page', 'ns-b', 'stun-addr', 'wan-a', 'wan-b', 'work', 'shots']
    .map((k) => [k, { type: 'string' }])),
});
for (const k of ['engine', 'case', 'norvale', 'page', 'ns-b', 'stun-addr', 'wan-a', 'wan-b', 'work']) {
  if (!opt[k]) { console.error(`page_cases: --${k} is required`); process.exit(2); }
}

const WATCHDOG_MS = 280_000;
const RUN_MS = 110_000;  // one full run: 60 s connection limit plus margins

let failures = 0;
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok' : 'FAIL'} - ${opt.engine} ${opt.case}: ${what}${ok || !detail ? '' : `\n    ${detail}`}`);
  if (!ok) failures++;
  return ok;
}

// The program, in host B or (without `ns`) here in host A.
const startProgram = (role, dir, ns = opt['ns-b']) => start(opt.norvale, role, dir, ns);

const openPage = (browser, init) => browser.open(opt.page, { init });
async function pageVerdict(page, ms) {
  try {
    await page.waitForFunction(() => document.getElementById('verdict').textContent !== '', null, ms);
  } catch (e) {
    e.message += `\n    page log: ${(await page.text('#log')).split('\n').join(' | ')}\n    console: ${page.console.join(' | ')}`;
    throw e;
  }
  return page.text('#verdict');
}
const innerText = (page, sel) => page.evaluate((s) => document.querySelector(s).innerText, sel);
// The explanation comes once the last statistics are in, a moment after the verdict.
async function explanation(page) {
  await page.waitForFunction(() => document.getElementById('explanation').textContent !== '', null, 10_000);
  return innerText(page, '#explanation');
}
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#candidates tr[data-side]')].map((tr) => ({
  side: tr.dataset.side, type: tr.dataset.type, selected: 'selected' in tr.dataset, address: tr.cells[2].textContent,
})));
const has = (list, side, type, address) => list.some((r) => r.side === side && r.type === type && (!address || r.address === address));
// Moves the focus with Tab alone until it reaches the element; a page whose control is not in
// the tab order fails here.
async function tabTo(page, id) {
  for (let i = 0; i < 40; i++) {
    await page.press('Tab');
    if (await page.evaluate(() => document.activeElement && document.activeElement.id) === id) return;
  }
  throw new Error(`#${id} not reached by Tab`);
}
// Chromium's picture of the page from the verdict down to the packet timeline: what a run adds.
async function shot(page, name) {
  if (!opt.shots || opt.engine !== 'chromium') return;
  const clip = await page.evaluate(() => {
    const top = document.getElementById('verdict').getBoundingClientRect().top + window.scrollY - 60;
    const bottom = document.getElementById('timeline').getBoundingClientRect().bottom + window.scrollY + 10;
    return { x: 0, y: top, width: document.documentElement.clientWidth, height: bottom - top };
  });
  await page.raw.screenshot({ path: path.join(opt.shots, name), fullPage: true, clip });
}

// Counts the peer connections the page makes.
function countPeerConnections() {
  window.peerConnections = 0;
  const Real = window.RTCPeerConnection;
  window.RTCPeerConnection = function (...args) { window.peerConnections++; return new Real(...args); };
}

// Two program runs, one per host, write the files; the page reads them and connects nowhere.
// `init` runs before the page's script (default: counting its peer connections); `what` names the
// variant in the checks.
async function checkTwoFiles(browser, dir, { init = countPeerConnections, what = 'two program files' } = {}) {
  const dirA = path.join(dir, 'a'), dirB = path.join(dir, 'b');
  fs.mkdirSync(dirA, { recursive: true });
  fs.mkdirSync(dirB, { recursive: true });
  const offerer = startProgram('offer', dirA, null), answerer = startProgram('answer', dirB);
  try {
    await Promise.all([offerer.waitFor('ENTER ANSWER JSON PATH: ', 30_000), answerer.waitFor('ENTER OFFER JSON PATH: ', 30_000)]);
    answerer.type(path.join(dirA, 'norvale-offer.json'));
    await answerer.waitFor('COPY norvale-answer.json TO OFFER MACHINE.', 30_000);
    offerer.type(path.join(dirB, 'norvale-answer.json'));
    const page = await openPage(browser, init);
    await page.setInputFiles('#check-offer', path.join(dirA, 'norvale-offer.json'));
    await page.waitForText('#explanation', 'answer file is still to come');
    await page.setInputFiles('#check-answer', path.join(dirB, 'norvale-answer.json'));
    await page.waitForFunction(() => !document.getElementById('explanation').textContent.includes('still to come'));
    const got = await rows(page), text = await innerText(page, '#explanation');
    check(`${what}: each side's router address as its server-reflexive candidate`,
      has(got, 'offer', 'srflx', opt['wan-a']) && has(got, 'answer', 'srflx', opt['wan-b']) &&
      has(got, 'offer', 'host') && has(got, 'answer', 'host'), JSON.stringify(got));
    check(`${what}: analysed with no connection made`,
      /No connection was made/.test(text) && /public address/.test(text) && !/has no server-reflexive/.test(text) &&
      await page.evaluate(() => window.peerConnections === undefined || window.peerConnections === 0) &&
      !(await page.text('#log')).includes('ROLE='), text);
    // The same answer as if host B sat behind host A's router: one public address on both sides.
    const shared = path.join(dir, 'shared-nat-answer.json');
    fs.writeFileSync(shared, fs.readFileSync(path.join(dirB, 'norvale-answer.json'), 'utf8').split(` ${opt['wan-b']} `).join(` ${opt['wan-a']} `));
    await page.setInputFiles('#check-answer', shared);
    await page.waitForText('#explanation', 'same public address');
    const sharedText = await innerText(page, '#explanation');
    check(`${what}, one public address: the machines likely share one NAT`,
      new RegExp(`same public address, ${opt['wan-a'].replace(/\./g, '\\.')}\\.`).test(sharedText) && /likely share one NAT/.test(sharedText), sharedText);
    await page.close();
    await Promise.all([offerer.finish(60_000), answerer.finish(60_000)]);
    check(`${what}: both program runs pass`, offerer.code === 0 && answerer.code === 0,
      `offer ${offerer.code} ${offerer.report()}, answer ${answerer.code} ${answerer.report()}`);
  } finally {
    for (const p of [offerer, answerer]) if (p.code === null) await p.finish(0).catch(() => {});
  }
}

// One whole run with the keyboard alone: the role by Tab and Enter, the program's answer pasted.
async function keyboardRun(browser, dir) {
  fs.mkdirSync(dir, { recursive: true });
  // The clipboard as the page sees it: what it is given is kept for the test to read.
  const page = await openPage(browser, () => {
    window.copied = null;
    const writeText = async (text) => { window.copied = text; };
    if (navigator.clipboard) navigator.clipboard.writeText = writeText;
    else Object.defineProperty(navigator, 'clipboard', { value: { writeText } });
  });
  const prog = startProgram('answer', dir);
  try {
    await prog.waitFor('ENTER OFFER JSON PATH: ', 30_000);
    await tabTo(page, 'role-offer');
    await page.download(() => page.press('Enter'), path.join(dir, 'norvale-offer.json'));
    prog.type('norvale-offer.json');
    await prog.waitFor('COPY norvale-answer.json TO OFFER MACHINE.', 30_000);
    await tabTo(page, 'paste');
    // What a paste into the focused box does.
    await page.fill('#paste', fs.readFileSync(path.join(dir, 'norvale-answer.json'), 'utf8'));
    await tabTo(page, 'paste-apply');
    await page.press('Enter');
    await tabTo(page, 'copy');
    await page.press('Enter');
    await page.waitForText('#copy-note', 'Copied.');
    check('keyboard and paste: the copy button hands over this side\'s file as saved',
      await page.evaluate(() => window.copied) === fs.readFileSync(path.join(dir, 'norvale-offer.json'), 'utf8'));
    const verdict = await pageVerdict(page, RUN_MS);
    await prog.finish(30_000);
    const text = await explanation(page);
    const log = (await page.text('#log')).split('\n').slice(0, -1);
    check('keyboard and paste: page and program pass, with the program\'s final block',
      verdict === 'NORVALE=PASS' && prog.code === 0 && JSON.stringify(log.slice(-15)) === JSON.stringify(prog.lines().slice(-15)),
      `page: ${verdict}, program: exit ${prog.code} ${prog.report()}`);
    const got = await rows(page);
    const chosen = got.filter((r) => r.selected);
    check('keyboard and paste: server-reflexive candidates on both sides, the chosen pair marked',
      has(got, 'offer', 'srflx', opt['wan-a']) && has(got, 'answer', 'srflx', opt['wan-b']) &&
      chosen.length === 2 && chosen.every((r) => r.type === 'srflx') && new Set(chosen.map((r) => r.side)).size === 2,
      JSON.stringify(got));
    const p = await page.evaluate(() => { const e = document.getElementById('path'); return { text: e.textContent, local: e.dataset.localType, remote: e.dataset.remoteType }; });
    check('keyboard and paste: the path is through both NATs',
      p.text.startsWith('through both NATs') && p.local === 'srflx' && p.remote === 'srflx', JSON.stringify(p));
    const q = await page.evaluate(() => Object.fromEntries(['rtt', 'q-received', 'q-sent', 'q-bytes'].map((id) => [id, document.getElementById(id).textContent]).concat(
      [['ms', document.getElementById('rtt').dataset.ms], ['samples', document.getElementById('timeline').dataset.samples]])));
    // Firefox leaves its pair's time at 0 and often counts no measurement from the program's
    // receiver reports: it may say so rather than show a time.
    const rttShown = (Number(q.ms) > 0 && /^[0-9.]+ ms$/.test(q.rtt)) ||
      (opt.engine === 'firefox' && q.ms === undefined && q.rtt === 'not reported by this browser');
    check('keyboard and paste: a round-trip time (or none claimed), and counts that agree with the status lines',
      rttShown && Number(q['q-received']) >= value(log, 'RTP_PACKETS_RECEIVED') &&
      Number(q['q-bytes']) >= value(log, 'RTP_PAYLOAD_BYTES_RECEIVED') && Number(q['q-sent']) >= value(log, 'RTP_PAYLOAD_BYTES_SENT') &&
      Number(q.samples) > 10, JSON.stringify(q));
    const s = { peak: Number(await page.attr('#spectrum', 'data-peak-hz')), bin: Number(await page.attr('#spectrum', 'data-bin-hz')) };
    check('keyboard and paste: the received tone peaks at 440 Hz within one analyser bin',
      Math.abs(s.peak - 440) <= s.bin && s.bin > 0, JSON.stringify(s));
    check('keyboard and paste: the explanation reports the pass, its path and the tone',
      /run passed/.test(text) && /through both NATs/.test(text) && /the 440 Hz tone arrived/.test(text) && !/Likely causes/.test(text), text);
    await shot(page, 'page-pass.png');
  } finally {
    await page.close();
    if (prog.code === null) await prog.finish(0).catch(() => {});
  }
}

// A pasted text goes through the strict reader: the same report as the program's for that file.
const BAD_PASTES = [
  ['cut short', '{\n  "type": "offer",\n  "sdp": "v=0\\r\\n'],
  ['duplicate member after non-ASCII text', '{"x": "\u00e9\u00e9",\n "sdp": "", "sdp": ""}'],
];
async function badPastes(browser, dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [i, [what, text]] of BAD_PASTES.entries()) {
    const file = path.join(dir, `bad${i}.json`);
    fs.writeFileSync(file, text);
    const prog = startProgram('answer', dir);
    const page = await openPage(browser);
    try {
      await prog.waitFor('ENTER OFFER JSON PATH: ', 15_000);
      prog.type(file);
      await page.click('#role-answer');
      await page.fill('#paste', text);
      await page.click('#paste-apply');
      const verdict = await pageVerdict(page, 10_000);
      await prog.finish(15_000);
      check(`malformed paste, ${what}: the program's report, position and all`,
        verdict === prog.report() && /, line: \d+, column: \d+\)$/.test(verdict), `page: ${verdict}\n    program: ${prog.report()}`);
    } finally {
      await page.close();
      if (prog.code === null) await prog.finish(0).catch(() => {});
    }
  }
}

// The page offers, the program answers, and the run is expected to fail; `applied` (optional) runs
// beside the rest once the answer is given to the page.
async function failingRun(browser, dir, applied) {
  fs.mkdirSync(dir, { recursive: true });
  const page = await openPage(browser);
  const prog = startProgram('answer', dir);
  try {
    await prog.waitFor('ENTER OFFER JSON PATH: ', 30_000);
    await page.download(() => page.click('#role-offer'), path.join(dir, 'norvale-offer.json'));
    prog.type('norvale-offer.json');
    await prog.waitFor('COPY norvale-answer.json TO OFFER MACHINE.', 30_000);
    await page.setInputFiles('#peer-file', path.join(dir, 'norvale-answer.json'));
    const hook = applied ? applied(prog) : null;
    await page.waitFor('#candidates tr[data-side="answer"]');
    const before = await rows(page);
    await hook;
    const verdict = await pageVerdict(page, RUN_MS);
    return { page, prog, verdict, before, text: await explanation(page), after: await rows(page) };
  } catch (e) {
    await page.close();
    throw e;
  } finally {
    if (prog.code === null) await prog.finish(0).catch(() => {});
  }
}

// A browser without what a run needs, made by removing it before the page's script runs.
const MISSING = [
  ['no RTCPeerConnection', ['RTCPeerConnection', 'webkitRTCPeerConnection'], 'BROWSER_HAS_NO_WEBRTC', 'RTCPeerConnection'],
  ['no AudioContext', ['AudioContext', 'webkitAudioContext'], 'BROWSER_HAS_NO_WEB_AUDIO', 'AudioContext'],
  ['no MediaStreamAudioDestinationNode', ['MediaStreamAudioDestinationNode'], 'BROWSER_HAS_NO_WEB_AUDIO', 'MediaStreamAudioDestinationNode'],
];
const removing = (names) => `for (const n of ${JSON.stringify(names)}) delete window[n];`;
async function withoutFeatures(browser) {
  for (const [what, names, code, named] of MISSING) {
    const page = await openPage(browser, removing(names));
    try {
      const started = Date.now();
      // No run was asked for: the page says it at load.
      const verdict = await pageVerdict(page, 5_000);
      const state = await page.evaluate(() => ({
        log: document.getElementById('log').textContent.split('\n').slice(0, -1),
        hint: document.getElementById('hint').textContent,
        roles: ['role-offer', 'role-answer'].map((id) => document.getElementById(id).disabled),
        verdictClass: document.getElementById('verdict').className,
        removed: typeof window.RTCPeerConnection !== 'function' || typeof window.AudioContext !== 'function' ||
          typeof window.MediaStreamAudioDestinationNode !== 'function',
      }));
      const report = `Error: Custom { kind: Other, error: "${code}" }`;
      check(`${what}: ends at once with ${code} in the program's form`,
        state.removed && verdict === report && state.verdictClass === 'fail' && Date.now() - started < 5_000 &&
        state.log[state.log.length - 1] === report && state.log[0] === 'NORVALE=RUNNING' && !state.log.some((l) => l.startsWith('ROLE=')),
        JSON.stringify({ verdict, ...state }));
      check(`${what}: a hint in plain words, the roles disabled, what is missing named`,
        /cannot run the test/.test(state.hint) && /current Chromium, Firefox or Safari/.test(state.hint) && /the program norvale/.test(state.hint) &&
        state.roles.every(Boolean) && (await innerText(page, '#explanation')).includes(`has no ${named}`),
        JSON.stringify(state));
      check(`${what}: no uncaught error on the page`, !page.console.some((m) => m.startsWith('error:')), page.console.join(' | '));
    } finally {
      await page.close();
    }
  }
}

async function main() {
  // Firefox's downloads panel takes the window's focus: Enter would then no longer press a button.
  const browser = await launch(opt.engine, { work: opt.work, stunAddr: opt['stun-addr'], prefs: { 'browser.download.alwaysOpenPanel': false } });
  try {
    if (opt.case === 'good') {
      await checkTwoFiles(browser, path.join(opt.work, 'two-files'));
      await keyboardRun(browser, path.join(opt.work, 'keyboard'));
      await badPastes(browser, path.join(opt.work, 'bad-paste'));
    } else if (opt.case === 'no-webrtc') {
      await withoutFeatures(browser);
      await checkTwoFiles(browser, path.join(opt.work, 'two-files'),
        { init: removing(MISSING[0][1]), what: 'no RTCPeerConnection, two program files' });
    } else if (opt.case === 'media-stop') {
      // Killed on its own word that it is connected: the page is then connected too (the program
      // completes the handshake last), and far from the 100 packets that the program sends in 2 s.
      const r = await failingRun(browser, path.join(opt.work, 'media-stop'),
        (prog) => prog.waitFor('WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS', 70_000).then(() => prog.finish(0)).catch(() => {}));
      const got = /after (\d+) packets? of the 100 needed/.exec(r.text);
      check('media stopped after the connection: the run fails on the other side\'s missing media',
        /REMOTE_(RTP|TRACK)_TIMEOUT|WEBRTC_CONNECTION_FAILED/.test(r.verdict), r.verdict);
      // Which limit ends it first depends on the engine: its RTP limit, or the browser giving up.
      check('media stopped after the connection: observed first with the packet count, then the likely cause',
        /The connection came up, but the media stopped/.test(r.text) && got && Number(got[1]) < 100 &&
        /through both NATs/.test(r.text) && /other side likely (stopped sending|went away)/.test(r.text.slice(r.text.indexOf('Likely causes'))) &&
        r.text.indexOf(got[0]) < r.text.indexOf('Likely causes'), r.text);
      await r.page.close();
    } else if (opt.case === 'stun-drop') {
      const r = await failingRun(browser, path.join(opt.work, 'stun-drop'));
      check('STUN unanswered for the answer side: only that side lacks a server-reflexive candidate',
        has(r.before, 'offer', 'srflx', opt['wan-a']) && has(r.before, 'answer', 'host') && !has(r.before, 'answer', 'srflx'),
        JSON.stringify(r.before));
      check('STUN unanswered for the answer side: the run fails', r.verdict.startsWith('Error: '), r.verdict);
      check('STUN unanswered for the answer side: the explanation names that side and the likely cause',
        /The answer side has no server-reflexive candidate/.test(r.text) && /answer side's STUN query likely got no answer/.test(r.text) &&
        !/offer side has no server-reflexive/.test(r.text) && r.text.indexOf('Observed') < r.text.indexOf('Likely causes'), r.text);
      await r.page.close();
    } else if (opt.case === 'symmetric') {
      const r = await failingRun(browser, path.join(opt.work, 'symmetric'));
      check('symmetric NATs: both sides show a server-reflexive candidate',
        has(r.before, 'offer', 'srflx', opt['wan-a']) && has(r.before, 'answer', 'srflx', opt['wan-b']), JSON.stringify(r.before));
      check('symmetric NATs: the run fails', r.verdict.startsWith('Error: '), r.verdict);
      const counts = /(\d+) (?:connectivity checks? sent|address pairs? checked), (\d+) answered/.exec(r.text);
      check('symmetric NATs: checks sent and none answered, then the likely cause',
        counts && Number(counts[1]) > 0 && counts[2] === '0' && /symmetric/.test(r.text) && /firewall/.test(r.text) &&
        /relay \(TURN\)/.test(r.text) && r.text.indexOf(counts[0]) < r.text.indexOf('Likely causes'), r.text);
      await shot(r.page, 'page-failure.png');
      await r.page.close();
    } else {
      throw new Error(`unknown case ${opt.case}`);
    }
  } finally {
    await browser.close();
  }
}

await runBounded('page_cases', WATCHDOG_MS, main, check);
process.exit(failures ? 1 : 0);
