/**
 * Vitest's global set-up for the loopback peers: makes a throwaway test
 * certificate authority and a leaf for 127.0.0.1 (tests/peers/tls/test-ca.sh)
 * in a temporary folder, once per run, and hands it to the test workers:
 *
 * - `NODE_EXTRA_CA_CERTS` names the CA, so Node's own fetch in every worker
 *   trusts the peers (Node reads it when a worker process starts, which is
 *   after this set-up);
 * - `TARNWICK_TEST_TLS` names the folder; a peer started with `tls: true`
 *   serves HTTPS with its leaf.
 *
 * The folder is removed when the run ends.
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tls', 'test-ca.sh');

export default function setup(): () => void {
  const given = process.env.TARNWICK_TEST_TLS;
  // A folder handed in from outside (a rig that installed its CA) is kept.
  const dir = given || mkdtempSync(path.join(tmpdir(), 'tarnwick-peer-tls-'));
  execFileSync('bash', [script, 'make', dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  process.env.TARNWICK_TEST_TLS = dir;
  process.env.NODE_EXTRA_CA_CERTS = path.join(dir, 'ca.crt');
  return () => {
    if (!given) rmSync(dir, { recursive: true, force: true });
  };
}
