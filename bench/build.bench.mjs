// The Build section of a Webflow site with 50 custom scripts and a products
// plan of 1,000 products, in the real program, in the test rig:
//   tests/rig/run.sh node bench/build.bench.mjs [--scripts 50] [--products 1000] [--runs 7]
// Prints the time from a click on the Build tab to the listed scripts and the
// plan's counts, the time from "Open the plan" to every card shown, and the
// page thread's longest hold while each ran (the largest gap between turns of
// a message-channel ticker). The goal for each is under 300 ms. Claude Code
// is the fake of tests/peers, with Shopify's AI Toolkit on, so that the
// products row offers the plan.
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { resetAppData, startApp, waitReady, writeFixtureSites } from '../tests/e2e/app.mjs';
import { arg, root, timedInPage } from './support.mjs';

const scripts = Number(arg('scripts', '50'));
const products = Number(arg('products', '1000'));
const runs = Number(arg('runs', '7'));
const site = { id: 'bench-build', name: 'Bench Build', platform: 'webflow', status: 'ready', domain: 'bench-build' };
const folder = path.join(process.env.HOME, 'Tarnwick Studio', site.name);

// The site folder: the scripts (half of them inline, half to host, a few not built) and the plan.
rmSync(folder, { recursive: true, force: true });
for (let i = 0; i < scripts; i++) {
  const slug = `script-${String(i).padStart(2, '0')}`;
  const dir = path.join(folder, slug);
  mkdirSync(path.join(dir, 'src'), { recursive: true });
  const project = {
    title: `Script ${i}`,
    site: { id: site.id, name: site.name, origins: ['https://bench-build.webflow.io'] },
    port: 5173 + i
  };
  writeFileSync(path.join(dir, 'tarnwick.json'), `${JSON.stringify(project, null, 2)}\n`);
  writeFileSync(path.join(dir, 'package.json'), `{ "name": "${slug}", "private": true }\n`);
  writeFileSync(path.join(dir, 'src/main.ts'), 'Tarnwick.push(() => {});\n');
  if (i % 10 !== 9) {
    mkdirSync(path.join(dir, 'dist'));
    writeFileSync(path.join(dir, 'dist/script.js'), `Tarnwick.push(()=>{});/*${'x'.repeat(i % 2 ? 15000 : 2000)}*/`);
  }
}
mkdirSync(path.join(folder, 'seed/images'), { recursive: true });
// A 1x1 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
for (let i = 0; i < products; i++) writeFileSync(path.join(folder, `seed/images/p${i}.png`), png);
const statuses = ['proposed', 'accepted', 'rejected', 'change', 'created', 'failed'];
const plan = {
  version: 1,
  store: 'bench-build.myshopify.com',
  currency: 'EUR',
  collections: [{ handle: 'coffee', title: 'Coffee', exists: true }],
  products: Array.from({ length: products }, (_, i) => ({
    key: `product-${i}`,
    title: `Product ${i}`,
    vendor: 'Bench Roasters',
    productType: 'Coffee',
    description: `A coffee for the bench, number ${i}, with a description of a few words.`,
    collections: ['coffee'],
    images: [`seed/images/p${i}.png`],
    options: [{ name: 'Size', values: ['250 g', '500 g', '1 kg'] }],
    variants: [
      { options: { Size: '250 g' }, price: '9.00' },
      { options: { Size: '500 g' }, price: '16.00', compareAtPrice: '18.00' },
      { options: { Size: '1 kg' }, price: '29.00' }
    ],
    status: statuses[i % statuses.length],
    ...(i % 6 === 3 ? { note: 'A lower price, please.' } : {}),
    ...(i % 6 === 5 ? { error: 'The toolkit refused.' } : {}),
    ...(i % 6 === 4
      ? { created: { id: `gid://shopify/Product/${i}`, handle: `product-${i}`, at: '2026-01-01', active: i % 12 === 4 } }
      : {})
  }))
};
writeFileSync(path.join(folder, 'seed/plan.json'), `${JSON.stringify(plan, null, 2)}\n`);

// Claude Code: the fake, signed in, with the skills and the toolkit on.
const bin = path.join(tmpdir(), `tarnwick-bench-build-${process.pid}`);
mkdirSync(bin, { recursive: true });
symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
writeFileSync(
  path.join(bin, 'fake-claude.json'),
  JSON.stringify({
    auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty', subscriptionType: 'max' },
    plugins: [
      { id: 'tarnwick@tarnwick', version: '2.1.0', enabled: true },
      { id: 'shopify-ai-toolkit@claude-plugins-official', version: '1.0.0', enabled: true }
    ]
  })
);

resetAppData();
const app = await startApp({
  env: { SHELL: path.join(root, 'tests/peers/login-shell/login-shell'), LOGIN_SHELL_PATH: `${bin}:/usr/bin:/bin` }
});
const { driver } = app;
await waitReady(driver);
await writeFixtureSites(driver, [site]);
await driver.get('tarnwick://localhost/app');
await waitReady(driver);

/** Runs `act` in the page and times it to the first frame after `done` holds, with the longest hold of the page thread meanwhile. */
const timed = (act, done) =>
  timedInPage(driver, act, done, {
    frame: true,
    describe: () =>
      driver
        .executeScript(
          `return JSON.stringify({ scripts: document.querySelectorAll('ul[aria-label=Scripts] li').length, cards: document.querySelectorAll('ul.cards li.card').length,
          buttons: [...document.querySelectorAll('button')].map((b) => b.textContent.trim()).filter((t) => !/^Script /.test(t)), text: document.body.innerText.slice(-600) })`
        )
        .catch(() => '')
  });

const click = (css) => `() => document.querySelector(${JSON.stringify(css)}).click()`;
const openPlan = `() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open the plan').click()`;
const sectionShown = `() => document.querySelectorAll('ul[aria-label=Scripts] li').length === ${scripts} &&
  [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Open the plan') &&
  /\\d+ proposed · /.test(document.body.innerText)`;
const firstCards = Math.min(products, 40);
const planShown = `() => document.querySelectorAll('ul.cards li.card').length >= ${firstCards} && document.body.innerText.includes('Products to start with')`;
const cards = () => driver.executeScript(`return document.querySelectorAll('ul.cards li.card').length`);
// Scrolling to the last drawn card draws the next page.
const scrollOn = `() => [...document.querySelectorAll('ul.cards li.card')].at(-1).scrollIntoView()`;
const nextPage = (before) => `() => document.querySelectorAll('ul.cards li.card').length > ${before}`;
const away = `() => !document.querySelector('ul[aria-label=Scripts]') && !document.querySelector('ul.cards')`;

await driver.wait(() => driver.executeScript(`return !!document.querySelector('#section-build')`), 15000);
// The Claude Code check answered: the products row offers the plan.
await driver.wait(
  () =>
    driver.executeScript(`return document.querySelector('#section-build').click(),
      [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Open the plan')`),
  30000
);

const idle = await timed('() => {}', '(() => { const end = performance.now() + 1000; return () => performance.now() > end; })()');
const sections = [];
const plans = [];
const pages = [];
let drawnAtOpen = 0;
for (let i = 0; i < runs; i++) {
  await timed(click('#section-iterate'), away);
  sections.push(await timed(click('#section-build'), sectionShown));
  plans.push(await timed(openPlan, planShown));
  if (i === 0) {
    drawnAtOpen = await cards();
    while ((await cards()) < products) pages.push(await timed(scrollOn, nextPage(await cards())));
  }
}
await app.stop();
rmSync(folder, { recursive: true, force: true });
rmSync(bin, { recursive: true, force: true });
resetAppData();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (name, xs) =>
  `${name}: median ${median(xs.map((x) => x.took)).toFixed(0)} ms, worst ${Math.max(...xs.map((x) => x.took)).toFixed(0)} ms ` +
  `(in the page before the frame: median ${median(xs.map((x) => x.shown)).toFixed(0)} ms); ` +
  `longest hold of the page thread ${Math.max(...xs.map((x) => x.hold)).toFixed(0)} ms`;
const report = [
  `Build section of ${scripts} scripts and a plan of ${products} products, ${runs} runs`,
  line('the Build tab to the scripts and the plan counts', sections),
  line(`"Open the plan" to the view with its first cards (${drawnAtOpen} drawn)`, plans),
  ...(pages.length
    ? [line(`scrolling to the end of the drawn cards to the next page (${pages.length} pages to the last card)`, pages)]
    : []),
  `longest hold of the idle page over a second: ${idle.hold.toFixed(0)} ms`
].join('\n');
console.log(report);
if (arg('out')) writeFileSync(arg('out'), `${report}\n`);
