// Description cleaning in the real web view: the page's own parser and
// serialiser, run through the source's cleaning steps, give for each case of
// the table the text that the source makes without a parser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { uiModules } from '../../bench/support.mjs';
import { startApp, waitReady, inPage } from './app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const cases = JSON.parse(readFileSync(path.join(root, 'src/lib/shopify/description-cases.json'), 'utf8'));
let app;
let ui;
let description;

before(async () => {
  // The source's own module, in Node.
  ui = await uiModules();
  description = await ui.load('src/lib/shopify/description.ts');
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => {
  if (app) await app.stop();
  if (ui) await ui.close();
});

test("the page's parser gives what the source makes without one", async () => {
  const r = await inPage(
    app.driver,
    `async (shell, keep, steps, list) => {
      // The steps call the image rule by its name: both stand in this scope.
      const keepsImage = eval('(' + keep + ')');
      const cleanParsed = eval('(' + steps + ')');
      return list.map((html) => cleanParsed(new DOMParser().parseFromString(html, 'text/html')));
    }`,
    description.keepsImage.toString(),
    description.cleanParsed.toString(),
    cases.map((c) => c.html)
  );
  assert.ok('ok' in r, JSON.stringify(r));
  const differ = [];
  cases.forEach((c, i) => {
    const fast = description.cleanWithoutParser(c.html);
    if (fast !== null && fast !== r.ok[i]) differ.push({ name: c.name, page: r.ok[i], fast });
  });
  assert.deepEqual(differ, []);
  // Every case that the table says the source makes alone, it makes.
  assert.deepEqual(
    cases.filter((c) => c.fast && description.cleanWithoutParser(c.html) === null).map((c) => c.name),
    []
  );
});
