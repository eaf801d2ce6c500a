// An Astro site's project and its history in the real window: the project is
// created from the scaffold for a fixture site, its history starts with the
// first version, a version saved by hand shows in the list and is undone,
// and a Claude task (the project's update, with the fake claude) that ends
// saves a version by itself; so does a review note sent to Claude, whose
// version names the note. The project's buttons open the dev server, the
// editor and the folder (the desktop's handlers are logging stand-ins),
// Save to GitHub creates the repository with the fake gh, and the Check
// section's audit opens Claude's audit session.
// The real git runs behind the native commands, in the rig's HOME; the
// sessions start in the drawer's login shell (tests/peers/login-shell) with
// a fake npm that plays a dev server and the fake claude on its PATH.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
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
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const siteDir = path.join(process.env.HOME, 'Tarnwick Studio', site.name);
const project = path.join(siteDir, 'astro');
const git = (...args) => execFileSync('git', ['-C', project, ...args], { encoding: 'utf8' }).trim();

let app, bin;
const { until, shows, find, tab, button, click, screenshot, step } = pageOf(() => app, screens);

before(async () => {
  resetAppData();
  execFileSync('rm', ['-rf', path.join(process.env.HOME, 'Tarnwick Studio', site.name)]);
  bin = mkdtempSync(path.join(tmpdir(), 'history-bin-'));
  writeFileSync(
    path.join(bin, 'npm'),
    `#!/bin/sh\nif [ "$1 $2" = "run dev" ]; then echo '  Local    http://localhost:4321/'; exec sleep 600; fi\n`
  );
  chmodSync(path.join(bin, 'npm'), 0o755);
  symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
  // The fake gh, without a network while the file "offline" is there.
  writeFileSync(
    path.join(bin, 'gh'),
    `#!/bin/sh\n[ -e '${bin}/offline' ] && export FAKE_GH_OFFLINE=1\nexec '${root}/tests/peers/fake-gh/gh' "$@"\n`
  );
  chmodSync(path.join(bin, 'gh'), 0o755);
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    // The folder question of a first start is the Claude suite's.
    JSON.stringify({
      auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty' },
      log: path.join(bin, 'claude.log'),
      // The skills that serve review notes: the Iterate section offers to send them.
      plugins: [{ id: 'tarnwick@tarnwick', version: '2.0.0-beta.16', enabled: true }],
      trustAll: true
    })
  );
  const loginPath = `${bin}:${process.env.PATH}`;
  app = await startApp({
    env: { SHELL: path.join(root, 'tests/peers/login-shell/login-shell'), LOGIN_SHELL_PATH: loginPath, PATH: loginPath, PS1: '$ ' }
  });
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

step('saves a version when a Claude task ends', async () => {
  await click('Save a version after each Claude task');
  // A project made by an older Studio; Claude's update brings back the current version line.
  const config = path.join(project, 'tarnwick.config.mjs');
  const current = readFileSync(config, 'utf8');
  writeFileSync(config, current.replace(/scaffoldVersion = \d+;/, 'scaffoldVersion = 7;'));
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      ...JSON.parse(readFileSync(path.join(bin, 'fake-claude.json'), 'utf8')),
      interactive: {
        files: { 'astro/tarnwick.config.mjs': current, 'astro/public/robots.txt': 'User-agent: *\n' },
        text: 'Updated the project to version 8. Bye!\n'
      }
    })
  );
  await tab('iterate');
  await tab('build');
  await click('Update project');
  const id = await until('the update session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'update')?.id`)
  );
  await shows('Claude done in the drawer', /Updated the project to version 8\. Bye!/);
  // The person leaves the terminal: the session ends.
  const input = await find('the update terminal', `[data-session="${id}"] .xterm-helper-textarea`);
  await input.sendKeys('exit', Key.ENTER);
  await shows('the saved version toast', /Saved a version[\s\S]*Updated the project/);
  await shows('the list with the task', /Updated the project[\s\S]*Undid: Add the about page/);
  assert.equal(git('log', '-n', '1', '--format=%s'), 'Updated the project');
  assert.equal(git('status', '--porcelain'), '');
  assert.match(git('show', '--name-only', '--format=', 'HEAD'), /public\/robots\.txt/);
  const [start] = readFileSync(path.join(bin, 'claude.log'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l))
    .filter((e) => e.interactive);
  assert.equal(start.cwd, siteDir);
  assert.match(start.prompt, /^Bring my Astro site, Kiln Works \(Tarnwick site id as-hist\), up to date\./);
  assert.match(start.prompt, /\nUpdate to version 8: Links and sitemap\.\n/);
  // The update's end reads the project again: it is current, so Update is not offered.
  await until(
    'no Update button',
    async () => (await app.driver.findElements(By.xpath(`//button[contains(., 'Update project')]`))).length === 0
  );
  await click('Hide the terminal');
  await screenshot('history-after-task');
});

step("with a saved GitHub token and no network, GitHub can't be reached: not signed out", async () => {
  const hosts = path.join(process.env.HOME, '.config/gh/hosts.yml');
  mkdirSync(path.dirname(hosts), { recursive: true });
  writeFileSync(hosts, 'github.com:\n    user: octo\n    oauth_token: gho_madeUp\n    git_protocol: https\n');
  writeFileSync(path.join(bin, 'offline'), '');
  try {
    await click('Save to GitHub');
    await shows('the unreachable GitHub', /Studio can't reach GitHub\. Check the internet connection, then press Save to GitHub again\./);
    const page = await app.driver.executeScript('return document.body.innerText');
    assert.doesNotMatch(page, /You aren't signed in to GitHub/);
    assert.equal((await app.driver.findElements(By.xpath(`//button[normalize-space()='Sign in to GitHub']`))).length, 0);
  } finally {
    rmSync(hosts, { force: true });
    rmSync(path.join(bin, 'offline'), { force: true });
  }
});

step('a notes session sent to Claude saves a version that names the fixed notes', async () => {
  // A note pinned on the about page, as the review overlay writes it.
  const day = path.join(siteDir, 'notes', '2026-12-18');
  mkdirSync(day, { recursive: true });
  const note = {
    version: 1,
    id: 'n-heading',
    createdAt: '2026-12-18T09:00:00.000Z',
    site: { id: site.id, name: site.name },
    url: 'http://localhost:4321/about',
    title: 'About us',
    publishedAt: null,
    window: { device: 'desktop', width: 1280, height: 800, dpr: 1, scrollX: 0, scrollY: 0, userAgent: '' },
    note: 'The heading is too small.',
    type: 'design',
    severity: 'medium',
    element: null,
    tarnwick: [],
    consoleErrors: [],
    failedRequests: [],
    tarnwickScript: null,
    screenshots: { window: null, element: null },
    status: 'open',
    resolution: null,
    replies: []
  };
  writeFileSync(path.join(day, 'n-heading.json'), `${JSON.stringify(note, null, 2)}\n`);
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      ...JSON.parse(readFileSync(path.join(bin, 'fake-claude.json'), 'utf8')),
      interactive: {
        files: { 'astro/src/pages/about.astro': '<h1 class="large">About</h1>\n' },
        answer: 'Made the heading larger.',
        text: 'Fixed the note. Bye!\n'
      }
    })
  );
  await tab('iterate');
  await click('Send 1 new note to Claude');
  const id = await until('the site session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'site')?.id`)
  );
  await shows('Claude done in the drawer', /Fixed the note\. Bye!/);
  const input = await find('the site terminal', `[data-session="${id}"] .xterm-helper-textarea`);
  await input.sendKeys('exit', Key.ENTER);
  await shows('the saved version toast', /Saved a version[\s\S]*Fixed notes: About us/);
  assert.equal(git('log', '-n', '1', '--format=%s'), 'Fixed notes: About us');
  assert.match(git('show', '--name-only', '--format=', 'HEAD'), /src\/pages\/about\.astro/);
  const sent = JSON.parse(readFileSync(path.join(day, 'n-heading.json'), 'utf8'));
  assert.equal(sent.resolution?.text, 'Made the heading larger.');
  assert.ok(sent.sentAt, 'the note is marked as sent');
});

/** Presses the shown button whose text holds `label`, in the page: toasts may lie over the row's buttons. */
const press = (label) =>
  until(`the button "${label}" pressed`, () =>
    app.driver.executeScript(
      `const b = [...document.querySelectorAll('button')].find((b) => b.offsetParent && !b.disabled && b.textContent.replace(/\\s+/g, ' ').includes(arguments[0]));
       if (b) b.click();
       return !!b;`,
      label
    )
  );

step("the project's buttons open its dev server, its editor and its folder; Save to GitHub creates the repository", async () => {
  // The desktop's handlers, logging what they are handed: the default browser, the file manager, and VS Code's command.
  const opened = path.join(bin, 'opened.log');
  const logger = (name) => {
    writeFileSync(
      path.join(bin, name),
      `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(opened)}, ${JSON.stringify(name)} + ' ' + process.argv[2] + '\\n');\n`
    );
    chmodSync(path.join(bin, name), 0o755);
  };
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  for (const [name, types, arg] of [
    ['fake-browser', 'x-scheme-handler/http;x-scheme-handler/https;', '%u'],
    ['fake-files', 'inode/directory;', '%f']
  ]) {
    logger(name);
    writeFileSync(
      path.join(apps, `${name}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=${path.join(bin, name)} ${arg}\nMimeType=${types}\n`
    );
    for (const type of types.split(';').filter(Boolean)) execFileSync('xdg-mime', ['default', `${name}.desktop`, type]);
  }
  logger('code');
  const lines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []);
  const opens = async (label, line) => {
    const before = lines().length;
    await press(label);
    await until(`"${label}" handled`, () => lines().length > before);
    assert.equal(lines()[before], line);
  };

  await tab('build');
  await opens('Open in browser', 'fake-browser http://localhost:4321');
  await opens('Open in VS Code', `code ${project}`);
  await opens('Open folder', `fake-files ${project}`);

  await press('Hide history');
  await until(
    'the list hidden',
    async () => !/Undid: Add the about page/.test(await app.driver.executeScript('return document.body.innerText'))
  );
  await button('Show history');

  execFileSync(path.join(bin, 'gh'), ['auth', 'login']);
  await press('Save to GitHub');
  const name = await find('the repository name', 'input#repo-name');
  assert.equal(await name.getAttribute('value'), 'kiln-works');
  await press('Create and save');
  await shows('the repository made', /Saved to octo\/kiln-works on GitHub\./);
  await shows("the repository's notice", /Saved to GitHub\. It's private: only you can see it\./);
  const remote = path.join(process.env.HOME, '.fake-github/octo/kiln-works.git');
  assert.equal(
    execFileSync('git', ['-C', remote, 'log', '-n', '1', '--format=%s'], { encoding: 'utf8' }).trim(),
    git('log', '-n', '1', '--format=%s')
  );
  await opens('Open on GitHub', 'fake-browser https://github.com/octo/kiln-works');
  await screenshot('history-github');
});

step("the Check section's audit opens Claude's audit session, and its folder button opens the site's folder", async () => {
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      ...JSON.parse(readFileSync(path.join(bin, 'fake-claude.json'), 'utf8')),
      interactive: { text: 'Audit saved. Bye!\n' }
    })
  );
  await tab('check');
  await press('Audit with Claude');
  const id = await until('the audit session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'audit')?.id`)
  );
  await shows('the audit under way', /Claude is auditing the site, in the terminal\./);
  await shows('Claude done in the drawer', /Audit saved\. Bye!/);
  const last = readFileSync(path.join(bin, 'claude.log'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l))
    .filter((e) => e.interactive)
    .at(-1);
  assert.match(last.prompt, /^Audit my Astro site, Kiln Works, with the tarnwick-site-audit skill\./);
  assert.equal(last.cwd, siteDir);
  const input = await find('the audit terminal', `[data-session="${id}"] .xterm-helper-textarea`);
  await input.sendKeys('exit', Key.ENTER);
  await button('Audit with Claude');

  const opened = path.join(bin, 'opened.log');
  const before = readFileSync(opened, 'utf8').trim().split('\n').length;
  await press('Open folder');
  await until('the folder opened', () => readFileSync(opened, 'utf8').trim().split('\n').length > before);
  assert.equal(readFileSync(opened, 'utf8').trim().split('\n')[before], `fake-files ${siteDir}`);
});
