// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// Runs a loopback peer in a process of its own and drives it over its
// standard streams, so the peer can stand beside the real app (or beside a
// benchmark that must not count the peer's CPU time as its own).
//
// The peer process prints one JSON line, its `ready` record (its address),
// then answers JSON lines on standard input, one call each:
//   {"id": 1, "call": "addToken", "args": ["token"]}
//   -> {"id": 1, "result": ...}   or   {"id": 1, "error": "text"}
// It exits when its standard input closes or on SIGTERM.
//
// Uses: tests/peers/webflow/serve.mjs and tests/peers/shopify/serve.mjs (the
// serving side), their `spawn…Peer` functions (the driving side).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

/** The serving side: prints `ready`, then runs `calls[name](...args)` per line. */
export function serveOverStdio(ready, calls, onExit = () => {}) {
  process.stdout.write(JSON.stringify(ready) + '\n');
  const lines = createInterface({ input: process.stdin });
  lines.on('line', async (line) => {
    if (!line.trim()) return;
    let id = null;
    try {
      const message = JSON.parse(line);
      id = message.id ?? null;
      const run = Object.hasOwn(calls, message.call) ? calls[message.call] : null;
      if (!run) throw new Error(`no call named ${JSON.stringify(message.call)}; known: ${Object.keys(calls).join(', ')}`);
      const result = await run(...(message.args ?? []));
      process.stdout.write(JSON.stringify({ id, result: result ?? null }) + '\n');
    } catch (error) {
      process.stdout.write(JSON.stringify({ id, error: String(error?.message ?? error) }) + '\n');
    }
  });
  const stop = async () => {
    await onExit();
    process.exit(0);
  };
  lines.on('close', stop);
  process.on('SIGTERM', stop);
}

/**
 * The driving side: starts `node script ...args`, waits for its `ready`
 * record and answers { ready, call(name, ...args), close() }.
 */
export async function spawnPeerProcess(script, args = [], env = {}) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const lines = createInterface({ input: child.stdout });
  const waiting = new Map();
  let nextId = 1;
  let ready;
  const first = new Promise((resolve, reject) => {
    ready = resolve;
    child.once('exit', (code) => reject(new Error(`${script} ended (${code}) before it was ready`)));
  });
  lines.on('line', (line) => {
    const message = JSON.parse(line);
    if (!ready) {
      const pending = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error !== undefined) pending?.reject(new Error(message.error));
      else pending?.resolve(message.result);
      return;
    }
    const done = ready;
    ready = null;
    done(message);
  });
  child.on('exit', () => {
    for (const pending of waiting.values()) pending.reject(new Error(`${script} ended`));
    waiting.clear();
  });
  const readyRecord = await first;
  return {
    ready: readyRecord,
    pid: child.pid,
    call(name, ...callArgs) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, call: name, args: callArgs }) + '\n');
      });
    },
    close() {
      if (child.exitCode !== null) return Promise.resolve();
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      return ended;
    }
  };
}
