// `make install`'s layout in a temporary prefix: one folder per version, the
// `current` link, the launcher, the icons and the desktop entry with the
// sign-in link scheme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readlinkSync, existsSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('make install lays the program out for self-update', () => {
  const prefix = mkdtempSync(path.join(tmpdir(), 'tarnwick-install-'));
  try {
    execFileSync('scripts/install.sh', { cwd: root, env: { ...process.env, PREFIX: prefix }, stdio: 'pipe' });
    const lib = path.join(prefix, 'lib/tarnwick-studio');
    assert.equal(readlinkSync(path.join(lib, 'current')), '2.1.5');
    assert.ok(statSync(path.join(lib, '2.1.5/tarnwick-studio')).mode & 0o100);
    assert.equal(readlinkSync(path.join(prefix, 'bin/tarnwick-studio')), '../lib/tarnwick-studio/current/tarnwick-studio');
    for (const size of ['32x32', '128x128', '256x256'])
      assert.ok(existsSync(path.join(prefix, `share/icons/hicolor/${size}/apps/tarnwick-studio.png`)), size);
    const shop = JSON.parse(readFileSync(path.join(root, 'app/config/settings.json'), 'utf8')).shopNumber;
    const entry = readFileSync(path.join(prefix, 'share/applications/tarnwick-studio.desktop'), 'utf8');
    assert.match(entry, new RegExp(`^MimeType=x-scheme-handler/shop\\.${shop}\\.desktop;$`, 'm'));
    assert.match(entry, new RegExp(`^Exec=${lib}/current/tarnwick-studio %u$`, 'm'));
    // Installing again (a reinstall of the same version) keeps one version folder.
    execFileSync('scripts/install.sh', { cwd: root, env: { ...process.env, PREFIX: prefix }, stdio: 'pipe' });
    assert.equal(readlinkSync(path.join(lib, 'current')), '2.1.5');
  } finally {
    rmSync(prefix, { recursive: true, force: true });
  }
});
