#!/usr/bin/env node
// Runs the real outside programs on the cases that need no network and checks
// that they still answer what their recorded fixtures hold, and that the fakes
// under tests/peers answer the same, on every line and field our code reads.
//
//   node tests/peers/recorded/check.mjs [--record] [program...]
//
// Each program has a module <program>.cases.mjs beside this file (every such
// module found here is checked; see README.md for what one exports). A case
// runs in a network namespace of its own (`unshare -n`, or `unshare -rn` where
// only a user namespace is allowed), under `timeout`, with a clean
// environment and a new, empty HOME; the fake of the same case runs the same
// way. What the case's `parsed` gives of the real answer must equal what it
// gives of the fixture, and so must the fake's. A flag a case names that the
// real program's help does not list fails too. `--record` writes the fixtures
// anew from the real programs instead of comparing (review the change before
// committing it).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import url from 'node:url';
import { isDeepStrictEqual } from 'node:util';

const here = path.dirname(url.fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const args = process.argv.slice(2);
const record = args.includes('--record');
const only = args.filter((a) => !a.startsWith('--'));
const ctx = { repo, real: path.join(repo, 'tests/peers/real'), node: process.execPath };

/** The unshare options that give a process a network of its own here, or null. */
function namespaceOptions() {
  for (const opts of [['-n'], ['-rn']]) {
    const r = spawnSync('unshare', [...opts, 'true'], { stdio: 'ignore' });
    if (r.status === 0) return opts;
  }
  return null;
}

/** HOME's path (and whatever a case adds) written the way fixtures hold it. */
function normalise(text, home, c) {
  let t = text.replaceAll(fs.realpathSync(home), '$HOME').replaceAll(home, '$HOME');
  for (const [from, to] of c.rewrite?.(ctx) ?? []) t = t.replaceAll(from, to);
  return t;
}

function run(mod, c, exe, ns, fake) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `peer-${mod.program}-`));
  try {
    c.setup?.(home, { ...ctx, exe, fake });
    const cwd = c.cwd ? c.cwd(home) : home;
    fs.mkdirSync(cwd, { recursive: true });
    const env = {
      HOME: home,
      PATH: `${path.dirname(ctx.node)}:/usr/local/bin:/usr/bin:/bin`,
      LANG: 'C.UTF-8',
      ...(mod.env ?? {}),
      ...(c.env ?? {}),
      ...(fake ? (c.fakeEnv ?? {}) : {})
    };
    const program = c.exe ? c.exe(home, exe) : exe;
    const argv = (c.argv ?? []).map((a) => a.replaceAll('$HOME', home));
    const pairs = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    const limit = String(c.timeout ?? 60);
    const r = spawnSync('unshare', [...ns, 'timeout', '-k', '5', limit, 'env', '-i', ...pairs, program, ...argv], {
      cwd,
      input: c.stdin ?? '',
      encoding: 'utf8',
      maxBuffer: 64 << 20
    });
    if (r.error) throw r.error;
    return {
      exit: r.status,
      signal: r.signal,
      timedOut: r.status === 124 || r.status === 137,
      stdout: normalise(r.stdout, home, c),
      stderr: normalise(r.stderr, home, c)
    };
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function fixturePath(program, name) {
  return path.join(here, program, `${name}.json`);
}

/** The fields that differ between two parsed views, as lines. */
function differences(a, b) {
  const keys = [...new Set([...Object.keys(a ?? {}), ...Object.keys(b ?? {})])];
  return keys
    .filter((k) => !isDeepStrictEqual(a?.[k], b?.[k]))
    .map((k) => `      ${k}: recorded ${JSON.stringify(b?.[k])}\n      ${' '.repeat(k.length)}  got      ${JSON.stringify(a?.[k])}`);
}

/** Flags of `flags` that the help text does not list. */
function missingFlags(help, flags) {
  return flags.filter((f) => !new RegExp(`(^|[\\s,\\[])${f.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?=[\\s,=\\]<]|$)`, 'm').test(help));
}

const ns = namespaceOptions();
if (!ns) {
  console.error(
    'Neither `unshare -n` nor `unshare -rn` is permitted on this machine, so the real programs cannot be run without a network: ' +
      'this check needs one of them (root, or unprivileged user namespaces turned on).'
  );
  process.exit(1);
}

const modules = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.cases.mjs'))
  .sort();
let failed = 0;
let checked = 0;
for (const file of modules) {
  const mod = await import(url.pathToFileURL(path.join(here, file)));
  if (only.length && !only.includes(mod.program)) continue;
  const realExe = mod.real(ctx);
  if (!realExe || !fs.existsSync(realExe)) {
    console.log(`not ok ${mod.program}: the real program is not installed (${realExe})`);
    failed++;
    continue;
  }
  const fakeExe = mod.fake(ctx);
  for (const c of mod.cases.filter((k) => !process.env.CASES || k.name.includes(process.env.CASES))) {
    const real = run(mod, c, realExe, ns, false);
    const where = fixturePath(mod.program, c.name);
    if (record) {
      fs.mkdirSync(path.dirname(where), { recursive: true });
      const fixture = {
        program: mod.program,
        version: mod.version,
        argv: [mod.program, ...(c.argv ?? [])],
        exit: real.exit,
        stdout: real.stdout,
        stderr: real.stderr
      };
      fs.writeFileSync(where, JSON.stringify(fixture, null, 2) + '\n');
      console.log(`recorded ${mod.program}/${c.name}: exit ${real.exit}${real.signal ? ` (${real.signal})` : ''}`);
      continue;
    }
    checked++;
    const problems = [];
    if (!fs.existsSync(where)) problems.push(`    no fixture ${path.relative(repo, where)}`);
    else {
      const fixture = JSON.parse(fs.readFileSync(where, 'utf8'));
      if (fixture.version !== mod.version) problems.push(`    the fixture is of version ${fixture.version}, the check of ${mod.version}`);
      if (real.timedOut) problems.push('    the real program did not end in time');
      const recorded = mod.parsed(fixture, c);
      const realDiff = differences(mod.parsed(real, c), recorded);
      if (realDiff.length) problems.push('    the real program answers differently from its fixture:', ...realDiff);
      const fake = run(mod, c, fakeExe, ns, true);
      const fakeDiff = differences(mod.parsed(fake, c), recorded);
      if (fakeDiff.length) problems.push('    the fake answers differently from the fixture:', ...fakeDiff);
    }
    if (c.flags) {
      const lacking = missingFlags(real.stdout + real.stderr, c.flags);
      if (lacking.length) problems.push(`    the real program lacks ${lacking.join(', ')}, which we pass`);
    }
    if (problems.length) {
      failed++;
      console.log(`not ok ${mod.program}/${c.name}\n${problems.join('\n')}`);
    } else console.log(`ok ${mod.program}/${c.name}`);
  }
}
if (!record) console.log(failed ? `${failed} of ${checked} cases failed` : `all ${checked} cases agree`);
process.exit(failed ? 1 : 0);
