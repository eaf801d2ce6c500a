// An Astro site's project and its history in the real window: the project is
// created from the scaffold for a fixture site, its history starts with the
// first version, a version saved by hand shows in the list and is undone.
// The real git runs behind the native commands, in the rig's HOME; the dev
// session starts in the drawer's login shell with a fake npm that plays a
// dev server.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { inPage, resetAppData, startApp, waitReady, writeFixtureSites } from './app.mjs';
import { pageOf } from './page.mjs';

const screens = path.resolve('out/screens');
mkdirSync(screens, { recursive: true });

const site = {
  id: 'as-hist',
  name: 'Kiln Works',
  platform: 'astro',
  status: 'code',
  plan: 'basic',
  domain: 'kiln',
  siteUrl: 'kiln.example.com'
};
const project = path.join(process.env.HOME, 'Tarnwick Studio', site.name, 'astro');
const git = (...args) => execFileSync('git', ['-C', project, ...args], { encoding: 'utf8' }).trim();

let app;
const { until, shows, find, tab, click, screenshot, step } = pageOf(() => app, screens);

before(async () => {
  resetAppData();
  execFileSync('rm', ['-rf', path.join(process.env.HOME, 'Tarnwick Studio', site.name)]);
  const bin = mkdtempSync(path.join(tmpdir(), 'history-bin-'));
  writeFileSync(
    path.join(bin, 'npm'),
    `#!/bin/sh\nif [ "$1 $2" = "run dev" ]; then echo '  Local    http://localhost:4321/'; exec sleep 600; fi\n`
  );
  // The login shell: bash without the system profile, which would set its own PATH.
  writeFileSync(path.join(bin, 'login-bash'), '#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n');
  for (const name of ['npm', 'login-bash']) chmodSync(path.join(bin, name), 0o755);
  app = await startApp({ env: { SHELL: path.join(bin, 'login-bash'), PATH: `${bin}:${process.env.PATH}`, PS1: '$ ' } });
  await waitReady(app.driver);
  await writeFixtureSites(app.driver, [site]);
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
});

after(async () => {
  if (app) await app.stop();
  resetAppData();
});

step('creates the Astro project with its first version', async () => {
  await until(
    'the site in the list',
    async () => (await app.driver.findElements(By.xpath(`//nav//button[contains(., '${site.name}')]`)))[0]
  );
  await shows('the project block', /Not created yet/);
  await click('Create Astro project');
  await shows('the created project', /Created/);
  await shows('the history of the new project', /1 version saved, everything is in it\./);
  assert.ok(existsSync(path.join(project, 'tarnwick.config.mjs')));
  assert.equal(git('log', '--format=%s'), 'Project created by Tarnwick Studio');
  assert.match(readFileSync(path.join(project, 'astro.config.mjs'), 'utf8'), /site: "https:\/\/kiln\.example\.com",/);
  await shows('the dev session in the drawer', /npm install && npm run dev/);
  await click('Hide the terminal');
});

step('saves a version by hand and undoes it', async () => {
  await click('Save a version after each Claude task');
  await inPage(
    app.driver,
    `async (shell, dir) => {
      const file = await shell.invoke('path.join', { paths: [dir, 'src', 'pages', 'about.astro'] });
      await shell.invoke('fs.write_text_file', { path: file, data: '<h1>About</h1>\\n', append: false });
    }`,
    project
  );
  // Coming back to the section reads the project's state again.
  await tab('iterate');
  await tab('build');
  await shows('the unsaved change', /There are changes that aren't saved as a version yet\./);
  await click('Save a version');
  const field = await find('the description field', 'input[aria-label="A short description of this version"]');
  await field.sendKeys('Add the about page');
  await click('Save a version');
  await shows('the saved version', /Saved a version\./);
  await click('Show history');
  await shows('the list', /Add the about page[\s\S]*Project created by Tarnwick Studio/);

  await click('Undo');
  await shows('the question', /Undo “Add the about page”\?/);
  await screenshot('history-undo-question');
  await click('Undo it');
  await shows('the undone version', /Undone\. The change is out of the project, and the list keeps both versions\./);
  await shows('the list with the undo', /Undid: Add the about page/);
  assert.equal(existsSync(path.join(project, 'src/pages/about.astro')), false);
  assert.equal(git('log', '-n', '1', '--format=%s'), 'Revert "Add the about page"');
  await screenshot('history-panel');
});
