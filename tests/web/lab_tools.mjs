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

// Every program still running, for the caller's last resort on exit.
export const children = new Set();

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
