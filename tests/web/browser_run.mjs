// Drives web/norvale.html in one browser engine against the built program, both ways, and with
// bad files. Run it inside the lab's host A (ip netns exec); the program runs in host B.
//
//   node browser_run.mjs --engine chromium|firefox --lab nat|flat --norvale BIN --page HTML --ns-b NS
//        --stun-addr ADDR --addr-a ADDR [--wan-a ADDR] --work DIR
// nat: both ways, bad files and files of the wrong kind, a browser that produces no audio, and
// (Firefox) a tone whose graph starts late; flat (the STUN server is silent): the page publishes
// without waiting for gathering to give up and still connects, gives up on a connection whose
// answer is never applied, and (Firefox) ends at once when it has no address to offer.
import { launch, ENGINES } from './engine.mjs';
import { runBounded, sleep, startProgram as start, until, value } from './lab_tools.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    norvale: { type: 'string' }, page: { type: 'string' }, 'ns-b': { type: 'string' }, 'addr-a': { type: 'string' },
    'stun-addr': { type: 'string' }, 'wan-a': { type: 'string' }, work: { type: 'string' }, lab: { type: 'string' },
    engine: { type: 'string' },
  },
});
for (const k of ['engine', 'lab', 'norvale', 'page', 'ns-b', 'stun-addr', 'addr-a', 'work', ...(opt.lab === 'nat' ? ['wan-a'] : [])]) {
  if (!opt[k]) { console.error(`browser_run: --${k} is required`); process.exit(2); }
}
if (!ENGINES.includes(opt.engine)) { console.error(`browser_run: --engine is one of ${ENGINES}`); process.exit(2); }

// Whatever hangs, the whole run ends; CTest's own limit is 600 s.
const WATCHDOG_MS = 480_000;
const RUN_MS = 110_000;  // one full run: 60 s connection limit plus margins

let failures = 0;
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok' : 'FAIL'} - ${opt.engine}: ${what}${ok || !detail ? '' : `\n    ${detail}`}`);
  if (!ok) failures++;
  return ok;
}


// The program in host B, with its consoles kept.
const startProgram = (role, dir) => start(opt.norvale, role, dir, opt['ns-b']);

const openPage = (browser, init) => browser.open(opt.page, { init });
const pageLog = async (page) => (await page.text('#log')).split('\n').slice(0, -1);
async function pageVerdict(page, ms) {
  await page.waitForFunction(() => document.getElementById('verdict').textContent !== '', null, ms);
  return page.text('#verdict');
}
const download = (page, action, dest) => page.download(action, dest);

// What a person does by dragging the file onto the page's drop zone.
async function dropFile(page, file) {
  await page.evaluate(([name, bytes]) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], name, { type: 'application/json' }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, [path.basename(file), [...fs.readFileSync(file)]]);
}

// The program's layout, rebuilt from the parsed content with JSON's own escaping.
function layoutFault(file, type) {
  const text = fs.readFileSync(file, 'utf8');
  let doc;
  try { doc = JSON.parse(text); } catch (e) { return `not JSON: ${e.message}`; }
  if (Object.keys(doc).join() !== 'type,sdp') return `members ${Object.keys(doc)}, want type,sdp`;
  if (doc.type !== type) return `type ${doc.type}, want ${type}`;
  const want = `{\n  "type": ${JSON.stringify(doc.type)},\n  "sdp": ${JSON.stringify(doc.sdp)}\n}`;
  return text === want ? '' : 'bytes differ from the four-line layout';
}
const sdpOf = (file) => JSON.parse(fs.readFileSync(file, 'utf8')).sdp;

const before = (lines, a, b) => lines.indexOf(a) >= 0 && lines.indexOf(a) < lines.indexOf(b);

// The session flow's own lines in order, counts masked; event and counter lines may fall anywhere.
const FLOATING = /^(ICE_GATHERING_STATE|CONNECTION_STATE|REMOTE_TRACK|RTP_PACKETS_SENT|RTP_PAYLOAD_BYTES_SENT|OPUS_DECODED_[A-Z_]*)=/;
const flow = (lines) => lines.filter((l) => !FLOATING.test(l)).map((l) => l.replace(/=\d+$/, '=N'));

// One full run: the page in `pageRole` against the program in the other role. Returns both consoles.
async function fullRun(browser, pageRole, dir, init) {
  fs.mkdirSync(dir, { recursive: true });
  const page = await openPage(browser, init);
  const prog = startProgram(pageRole === 'offer' ? 'answer' : 'offer', dir);
  let pageFile;
  try {
    if (pageRole === 'offer') {
      pageFile = path.join(dir, 'norvale-offer.json');
      check('page offer: file name', await download(page, () => page.click('#role-offer'), pageFile) === 'norvale-offer.json');
      await prog.waitFor('ENTER OFFER JSON PATH: ', 15_000);
      prog.type('norvale-offer.json');
      await prog.waitFor('COPY norvale-answer.json TO OFFER MACHINE.', 30_000);
      // Dropped here; the other runs use the picker.
      await dropFile(page, path.join(dir, 'norvale-answer.json'));
    } else {
      await prog.waitFor('ENTER ANSWER JSON PATH: ', 30_000);
      await page.click('#role-answer');
      pageFile = path.join(dir, 'norvale-answer.json');
      check('page answer: file name', await download(page,
        () => page.setInputFiles('#peer-file', path.join(dir, 'norvale-offer.json')), pageFile) === 'norvale-answer.json');
      prog.type('norvale-answer.json');
    }
    const verdict = await pageVerdict(page, RUN_MS);
    await prog.finish(30_000);
    const log = await pageLog(page);
    fs.writeFileSync(path.join(dir, 'page.log'), log.join('\n') + `\n[verdict] ${verdict}\n`);
    fs.writeFileSync(path.join(dir, 'norvale.out'), prog.out + `\n[stderr]\n${prog.err}[exit] ${prog.code}\n`);
    if (verdict === 'NORVALE=PASS') await page.screenshot(path.join(dir, 'page.png'));
    return { page: log, verdict, prog, pageFile, role: pageRole };
  } finally {
    await page.close();
    if (prog.code === null) await prog.finish(0).catch(() => {});
  }
}

function checkRun(name, run, wanAddr) {
  const { page: log, verdict, prog } = run;
  const out = prog.lines();
  check(`${name}: page passes`, verdict === 'NORVALE=PASS', `verdict: ${verdict}`);
  check(`${name}: program passes`, prog.code === 0 && prog.err === '' && out.at(-1) === 'NORVALE=PASS',
    `exit ${prog.code}, stderr: ${prog.err.trim()}`);
  const layout = layoutFault(run.pageFile, run.role);
  check(`${name}: page's file is in the program's layout`, layout === '', layout);
  check(`${name}: page's file carries the router's public address`,
    new RegExp(`^a=candidate:.* ${wanAddr.replace(/\./g, '\\.')} \\d+ typ srflx`, 'm').test(sdpOf(run.pageFile)));
  if (opt.engine === 'chromium') {
    check(`${name}: page's host candidates are .local names, as without a permission`,
      /^a=candidate:\S+ 1 udp \d+ [0-9a-f-]+\.local \d+ typ host/im.test(sdpOf(run.pageFile)) &&
      !/^a=candidate:\S+ 1 udp \d+ \d+\.\d+\.\d+\.\d+ \d+ typ host/im.test(sdpOf(run.pageFile)));
  } else {
    // Firefox is given the microphone permission, without which it offers its default address only.
    check(`${name}: page's host candidate is the host's own address`,
      new RegExp(`^a=candidate:\\S+ 1 udp \\d+ ${opt['addr-a'].replace(/\./g, '\\.')} \\d+ typ host`, 'im').test(sdpOf(run.pageFile)));
  }
  check(`${name}: banner and final block as the program's`,
    JSON.stringify(log.slice(0, 8)) === JSON.stringify(out.slice(0, 8)) &&
    JSON.stringify(log.slice(-15)) === JSON.stringify(out.slice(-15)));
  check(`${name}: events before what depends on them`,
    before(log, 'ICE_GATHERING_STATE=Gathering', `SIGNAL_FILE_CREATED=${path.basename(run.pageFile)}`) &&
    before(log, 'CONNECTION_STATE=Connected', 'WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS') &&
    before(log, 'REMOTE_TRACK=OBSERVED', 'REMOTE_AUDIO_TRACK=PASS') && log.includes('OPUS_DECODED_NONZERO=TRUE'),
    log.join(' | '));
  // The program sends exactly its 100 packets; the page sends until it has its verdict.
  const sentByProgram = value(out, 'RTP_PAYLOAD_BYTES_SENT'), receivedByPage = value(log, 'RTP_PAYLOAD_BYTES_RECEIVED');
  check(`${name}: page received what the program sent`,
    value(log, 'RTP_PACKETS_RECEIVED') === value(out, 'RTP_PACKETS_SENT') && receivedByPage === sentByProgram && sentByProgram > 0,
    `packets ${value(log, 'RTP_PACKETS_RECEIVED')}/${value(out, 'RTP_PACKETS_SENT')}, bytes ${receivedByPage}/${sentByProgram}`);
  const pagePackets = value(log, 'RTP_PACKETS_SENT'), pageBytes = value(log, 'RTP_PAYLOAD_BYTES_SENT');
  const progPackets = value(out, 'RTP_PACKETS_RECEIVED'), progBytes = value(out, 'RTP_PAYLOAD_BYTES_RECEIVED');
  check(`${name}: program received from what the page sent`,
    progPackets === 100 && pagePackets >= progPackets && (pagePackets === progPackets ? pageBytes === progBytes : pageBytes > progBytes),
    `packets ${progPackets}/${pagePackets}, bytes ${progBytes}/${pageBytes}`);
}

// Files that must end both sides' runs with the same report: JSON faults at the same position, and
// valid files of the wrong kind refused before the exchange goes on.
const BAD_JSON = [
  ['truncated', '{\n  "type": "offer",\n  "sdp": "v=0\\r\\n'],
  ['no sdp member', '{"type": "offer"}'],
  ['byte-order mark', '\ufeff{"type": "offer", "sdp": ""}'],
  ['type of the wrong JSON kind', '{\n  "type": 5,\n  "sdp": "v=0"\n}'],
  ['unknown type name', '{"sdp": "v=0", "type": "Offer"}'],
  ['text after the object', '{"type": "offer", "sdp": "x"} x'],
  ['control character in a string', '{"type": "offer", "sdp": "\u0001"}'],
  ['duplicate member, non-ASCII before it', '{"x": "\u00e9\u00e9", "sdp": "", "sdp": ""}'],
];

async function badFile(browser, what, role, file, dir) {
  const prog = startProgram(role, dir);
  const page = await openPage(browser);
  try {
    await prog.waitFor(role === 'offer' ? 'ENTER ANSWER JSON PATH: ' : 'ENTER OFFER JSON PATH: ', 15_000);
    prog.type(file);
    if (role === 'offer') {
      await download(page, () => page.click('#role-offer'), path.join(dir, 'page-offer.json'));
    } else {
      await page.click('#role-answer');
    }
    await page.setInputFiles('#peer-file', file);
    const verdict = await pageVerdict(page, 10_000);
    await prog.finish(15_000);
    const report = prog.err.split('\n').find((l) => l.startsWith('Error: ')) ?? `(no report, exit ${prog.code})`;
    const log = await pageLog(page);
    const hint = await page.text('#hint');
    check(`${what}: page as ${role} reports what the program reports`,
      verdict === report && log.at(-1) === verdict && !log.some((l) => /^REMOTE_.*_APPLIED=/.test(l)) && hint !== '',
      `page: ${verdict}\n    program: ${report}\n    hint: ${hint}`);
    return verdict;
  } finally {
    await page.close();
    if (prog.code === null) await prog.finish(0).catch(() => {});
  }
}

async function badFiles(browser, dir, offerFile, answerFile) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [i, [what, text]] of BAD_JSON.entries()) {
    const file = path.join(dir, `bad${i}.json`);
    fs.writeFileSync(file, text);
    const verdict = await badFile(browser, `bad file, ${what}`, 'answer', file, dir);
    check(`bad file, ${what}: the report names the position`, /, line: \d+, column: \d+\)$/.test(verdict), verdict);
  }
  await badFile(browser, 'an answer file where the offer belongs', 'answer', answerFile, dir);
  await badFile(browser, 'an offer file where the answer belongs', 'offer', offerFile, dir);
}

// The offer side never gets an answer: the page as answer and the program as answer, given the
// same offer, both give up after their connection limit with the same report.
async function connectionTimeout(browser, dir) {
  fs.mkdirSync(path.join(dir, 'answerer'), { recursive: true });
  const offerer = startProgram('offer', dir);
  const answerer = startProgram('answer', path.join(dir, 'answerer'));
  const page = await openPage(browser);
  try {
    await offerer.waitFor('ENTER ANSWER JSON PATH: ', 30_000);
    const offer = path.join(dir, 'norvale-offer.json');
    await answerer.waitFor('ENTER OFFER JSON PATH: ', 15_000);
    answerer.type(offer);
    await page.click('#role-answer');
    await download(page, () => page.setInputFiles('#peer-file', offer), path.join(dir, 'page-answer.json'));
    const verdict = await pageVerdict(page, 90_000);
    await answerer.finish(30_000);
    const report = answerer.err.split('\n').find((l) => l.startsWith('Error: ')) ?? `(no report, exit ${answerer.code})`;
    const log = await pageLog(page);
    check('no answer applied: page and program as answer give up with the same report',
      verdict === report && report.includes('WEBRTC_CONNECTION_TIMEOUT') && !log.includes('WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS'),
      `page: ${verdict}\n    program: ${report}`);
  } finally {
    await page.close();
    for (const p of [offerer, answerer]) if (p.code === null) await p.finish(0).catch(() => {});
  }
}

// Holds the page's audio graph suspended for `ms` after it is made, or for good (null): what a
// browser does that starts its audio late, or never.
const holdAudio = (ms) => `(${(hold) => {
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      const resume = () => Real.prototype.resume.call(this);
      Real.prototype.suspend.call(this);
      // The page's own resume waits for the hold as well.
      this.resume = () => (hold === null ? new Promise(() => {}) : new Promise((r) => setTimeout(r, hold)).then(resume));
      if (hold !== null) setTimeout(resume, hold);
    }
  };
}})(${JSON.stringify(ms)})`;
const LATE_MS = 4000;

// A tone whose graph starts late still reaches the program in full: the page sends until its
// browser counts 100 packets out, not for a fixed time after the connection.
async function lateAudio(browser, dir) {
  const run = await fullRun(browser, 'answer', dir, holdAudio(LATE_MS));
  const out = run.prog.lines();
  check(`audio graph ${LATE_MS} ms late: both sides pass`,
    run.verdict === 'NORVALE=PASS' && run.prog.code === 0 && out.at(-1) === 'NORVALE=PASS' && value(out, 'RTP_PACKETS_RECEIVED') === 100 &&
    value(run.page, 'RTP_PACKETS_SENT') >= 100,
    `page: ${run.verdict}, sent ${value(run.page, 'RTP_PACKETS_SENT')}; program: exit ${run.prog.code}, ` +
    `received ${value(out, 'RTP_PACKETS_RECEIVED')} ${run.prog.err.trim()}`);
}

// A browser that produces no audio ends the page with its own error, also in a run fast enough to
// have the program's 100 packets before the page's limit for the audio is up. Chromium always has
// an audio output: its graph is held instead.
async function noAudio(browser, dir, init) {
  fs.mkdirSync(dir, { recursive: true });
  const prog = startProgram('offer', dir);
  const page = await openPage(browser, init);
  try {
    await prog.waitFor('ENTER ANSWER JSON PATH: ', 30_000);
    await page.click('#role-answer');
    await download(page, () => page.setInputFiles('#peer-file', path.join(dir, 'norvale-offer.json')),
      path.join(dir, 'norvale-answer.json'));
    prog.type('norvale-answer.json');
    const verdict = await pageVerdict(page, 30_000).catch((e) => `(no verdict: ${e.message})`);
    const log = await pageLog(page), hint = await page.text('#hint');
    check('no audio: the page ends with its error, not a pass',
      verdict === 'Error: Custom { kind: Other, error: "BROWSER_PRODUCES_NO_AUDIO" }' && log.at(-1) === verdict &&
      /produces no audio/.test(hint) && !log.includes('NORVALE=PASS'), `verdict: ${verdict}\n    hint: ${hint}`);
  } finally {
    await page.close();
    if (prog.code === null) await prog.finish(0).catch(() => {});
  }
}

// A browser with no address of its own to offer (Firefox without the microphone permission offers
// only its default address, and the flat lab has no default route): the page warns about its
// empty description and ends as soon as the connection fails, not after the 60 s limit.
async function noCandidate(browser) {
  const page = await openPage(browser);
  try {
    await page.click('#role-offer');
    const verdict = await pageVerdict(page, 20_000).catch((e) => `(no verdict: ${e.message})`);
    const log = await pageLog(page), warning = await page.evaluate(() => {
      const e = document.getElementById('own-warning');
      return e && !e.hidden ? e.textContent : '';
    });
    check('no candidate: the page warns and ends when the connection fails',
      verdict === 'Error: Custom { kind: Other, error: "WEBRTC_CONNECTION_FAILED" }' && log.at(-1) === verdict &&
      log.includes('CONNECTION_STATE=Failed') && /carries no candidate/.test(warning),
      `verdict: ${verdict}\n    warning: ${warning}\n    log: ${log.slice(8).join(' | ')}`);
  } finally {
    await page.close();
  }
}

async function withBrowser(options, body) {
  const browser = await launch(opt.engine, { work: opt.work, stunAddr: opt['stun-addr'], ...options });
  try { return await body(browser); } finally { await browser.close(); }
}

async function main() {
  await withBrowser({}, async (browser) => {
    if (opt.lab === 'flat') {
      // Chromium retries a silent STUN server for about 40 s; the download's 15 s limit would
      // expire if the page waited for that.
      const run = await fullRun(browser, 'offer', path.join(opt.work, 'silent-stun'));
      check('silent STUN server: both sides pass', run.verdict === 'NORVALE=PASS' && run.prog.code === 0,
        `page: ${run.verdict}, program: exit ${run.prog.code} ${run.prog.err.trim()}`);
      check('silent STUN server: the page published before gathering completed',
        run.page.includes('SIGNAL_FILE_CREATED=norvale-offer.json') &&
        !before(run.page, 'ICE_GATHERING_STATE=Complete', 'SIGNAL_FILE_CREATED=norvale-offer.json'), run.page.join(' | '));
      // The connection limit is a long wait: the page with no address runs beside it.
      await Promise.all([
        connectionTimeout(browser, path.join(opt.work, 'no-answer')),
        ...(opt.engine === 'firefox' ? [withBrowser({ prefs: { 'permissions.default.microphone': 0 } }, noCandidate)] : []),
      ]);
      return;
    }
    // Here a run is fast enough to be over before the page's limit for the audio; it goes beside
    // the others.
    const silent = opt.engine === 'firefox' ? withBrowser({ sound: false }, (b) => noAudio(b, path.join(opt.work, 'no-audio')))
      : noAudio(browser, path.join(opt.work, 'no-audio'), holdAudio(null));
    try {
      const a = await fullRun(browser, 'offer', path.join(opt.work, 'page-offer'));
      checkRun('page offer, program answer', a, opt['wan-a']);
      const b = await fullRun(browser, 'answer', path.join(opt.work, 'page-answer'));
      checkRun('program offer, page answer', b, opt['wan-a']);
      // The page follows the program's own order for the same role.
      check('page as offer: flow lines as the program\'s offer side', JSON.stringify(flow(a.page)) === JSON.stringify(flow(b.prog.lines())),
        `page: ${flow(a.page).join(' | ')}\n    program: ${flow(b.prog.lines()).join(' | ')}`);
      check('page as answer: flow lines as the program\'s answer side', JSON.stringify(flow(b.page)) === JSON.stringify(flow(a.prog.lines())),
        `page: ${flow(b.page).join(' | ')}\n    program: ${flow(a.prog.lines()).join(' | ')}`);
      // Chromium starts its graph at once. Held on purpose, it would also hold the page's only
      // witness of the received tone, since headless Chromium plays remote audio to no device.
      if (opt.engine === 'firefox') await lateAudio(browser, path.join(opt.work, 'late-audio'));
      await badFiles(browser, path.join(opt.work, 'bad'), path.join(opt.work, 'page-answer', 'norvale-offer.json'),
        path.join(opt.work, 'page-offer', 'norvale-answer.json'));
    } finally {
      await silent.catch((e) => check('no audio: the run itself', false, e.stack));
    }
  });
}

await runBounded('browser_run', WATCHDOG_MS, main, check);
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
