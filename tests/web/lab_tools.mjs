// What the browser test and the page cases share: waiting with a bound, and the program run in
// a lab host with its consoles kept.
import { spawn } from 'node:child_process';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(cond, ms, what) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(50);
  }
}

// The number after `key=` on its status line, or undefined.
export const value = (lines, key) => {
  const l = lines.find((x) => x.startsWith(key + '='));
  return l === undefined ? undefined : Number(l.slice(key.length + 1));
};

const PROMPTS = ['ENTER ANSWER JSON PATH: ', 'ENTER OFFER JSON PATH: '];

// Every program still running, for the last resort on exit.
const children = new Set();

// Runs `main` with a bound on the whole run: past `ms` every program is killed and the process
// ends at once. A throw counts as one failed check; no program outlives the run.
export async function runBounded(name, ms, main, check) {
  const watchdog = setTimeout(() => {
    console.error(`${name}: still running after ${ms} ms, giving up`);
    for (const c of children) c.kill('SIGKILL');
    process.exit(1);
  }, ms);
  try {
    await main();
  } catch (e) {
    check('the run itself', false, e.stack);
  } finally {
    for (const c of children) c.kill('SIGKILL');
    clearTimeout(watchdog);
  }
}

// The program in namespace `ns` or, without one, here.
export function startProgram(norvale, role, dir, ns) {
  const child = ns ? spawn('ip', ['netns', 'exec', ns, norvale, role], { cwd: dir }) : spawn(norvale, [role], { cwd: dir });
  children.add(child);
  const p = { out: '', err: '', code: null };
  child.stdout.on('data', (d) => { p.out += d; });
  child.stderr.on('data', (d) => { p.err += d; });
  child.stdin.on('error', () => {});
  p.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    children.delete(child);
    p.code = code ?? signal;
    resolve(p.code);
  }));
  p.waitFor = (text, ms) => until(() => p.out.includes(text) || p.code !== null, ms, `"${text.trim()}" from norvale ${role}`)
    .then(() => { if (!p.out.includes(text)) throw new Error(`norvale ${role} ended (${p.code}) before "${text.trim()}"`); });
  p.type = (line) => child.stdin.write(line + '\n');
  p.finish = async (ms) => {
    await Promise.race([p.exited, sleep(ms)]);
    if (p.code === null) { child.kill('SIGKILL'); await p.exited; throw new Error(`norvale ${role} still running after ${ms} ms`); }
  };
  // The prompt has no line end, so the next line would be glued to it.
  p.lines = () => PROMPTS.reduce((s, prompt) => s.split(prompt).join(''), p.out).split('\n').slice(0, -1);
  p.report = () => p.err.split('\n').find((l) => l.startsWith('Error: ')) ?? `(no report, exit ${p.code})`;
  return p;
}
