// An installed test program and its release server, for the update tests,
// the start page's update paths and the update benchmark:
//
//   <work>/lib/2.1.5/tarnwick-studio   the test program (version 2.1.5)
//   <work>/lib/current -> 2.1.5
//   <work>/update.tar.gz               the next test program (2.2.0) as a
//                                      release archive, with the icons
//
// and the loopback HTTPS release server (tests/peers/update/server.mjs) on
// the test programs' update address, with a leaf of the test certificate
// authority trusted system-wide for the run (which needs root).
//
//   const rig = await installedRig('label');
//   rig.program              the installed program to start
//   rig.release(version, { archive, signature, notes })   signs with the test key unless a signature is given
//   rig.programsOf(version)  pids of programs running from that version's folder
//   await rig.close();
import { execFileSync } from 'node:child_process';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { testBinary } from './app.mjs';
import { startUpdateServer } from '../peers/update/server.mjs';
import { signFile } from '../peers/update/minisign.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
export const testKey = JSON.parse(readFileSync(path.join(root, 'tests/peers/update/test-key.json'), 'utf8'));
export const isRoot = process.getuid?.() === 0;

/** Pids of the processes whose program lies under `dir`. */
export function programsOf(dir) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`).startsWith(dir + '/')) out.push(Number(pid));
    } catch {}
  }
  return out;
}

export async function installedRig(label) {
  const work = mkdtempSync(path.join(tmpdir(), 'tarnwick-installed-'));
  const caLabel = `tarnwick-${label}-ca`;
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  const lib = path.join(work, 'lib');
  mkdirSync(path.join(lib, '2.1.5'), { recursive: true });
  copyFileSync(testBinary, path.join(lib, '2.1.5/tarnwick-studio'));
  chmodSync(path.join(lib, '2.1.5/tarnwick-studio'), 0o755);
  symlinkSync('2.1.5', path.join(lib, 'current'));

  // The release archive: the program (its assets are built in) and the icons.
  const pkg = path.join(work, 'pkg');
  mkdirSync(path.join(pkg, 'icons'), { recursive: true });
  copyFileSync(`${testBinary}-next`, path.join(pkg, 'tarnwick-studio'));
  chmodSync(path.join(pkg, 'tarnwick-studio'), 0o755);
  for (const icon of readdirSync(path.join(root, 'icons')).filter((f) => f.endsWith('.png')))
    copyFileSync(path.join(root, 'icons', icon), path.join(pkg, 'icons', icon));
  const archivePath = path.join(work, 'update.tar.gz');
  execFileSync('tar', ['-czf', archivePath, '-C', pkg, 'tarnwick-studio', 'icons']);
  const archive = readFileSync(archivePath);

  let server;
  try {
    server = await startUpdateServer({
      cert: readFileSync(path.join(work, 'ca/leaf.crt')),
      key: readFileSync(path.join(work, 'ca/leaf.key'))
    });
  } catch (e) {
    execFileSync(caScript, ['remove', caLabel]);
    rmSync(work, { recursive: true, force: true });
    throw e;
  }
  return {
    work,
    lib,
    archive,
    archivePath,
    program: path.join(lib, 'current/tarnwick-studio'),
    server,
    release(version, { archive: body = archive, signature, notes = 'Faster sync.' } = {}) {
      server.release(version ? { version, archive: body, signature: signature ?? signFile(testKey, body), notes } : null);
    },
    programsOf: (version) => programsOf(path.join(lib, version)),
    current: () => readlinkSync(path.join(lib, 'current')),
    async close() {
      // A relaunched program runs outside the driver: end it.
      for (const pid of programsOf(lib))
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      await server.close();
      execFileSync(caScript, ['remove', caLabel]);
      rmSync(work, { recursive: true, force: true });
    }
  };
}
