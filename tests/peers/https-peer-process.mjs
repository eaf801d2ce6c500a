// Starts the loopback HTTPS peer (https-peer.mjs) in a process of its own,
// with the leaf certificate of a test certificate authority's folder
// (tests/peers/tls/test-ca.sh make DIR), and answers its address once it
// listens. Used by the end-to-end tests and the benchmarks.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'https-peer.mjs');

/** The peer on the leaf of `caDir`, logging to `log` when given: { base (https://127.0.0.1:PORT), stop }. */
export async function startHttpsPeer(caDir, { log } = {}) {
  const args = [script, '--cert', path.join(caDir, 'leaf.crt'), '--key', path.join(caDir, 'leaf.key')];
  if (log) args.push('--log', log);
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the HTTPS peer ended (${code}) before it listened`)));
  });
  return { base: `https://127.0.0.1:${JSON.parse(first).https}`, stop: () => child.kill() };
}
