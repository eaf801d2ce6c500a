import { describe, expect, test } from 'vitest';
import {
  contentDiff,
  contentList,
  contentOf,
  contentPhrase,
  metaobjectsAdminUrl,
  parenContents,
  skippedLine,
  stripComments,
  topicLabel,
  updatedText,
  usesEmail,
  webhookRouteOf,
  webhookSetupOf,
  workerNameOf,
  wranglerConfigFile
} from './scan';

const wranglerJsonc = `{
  // the site's worker
  "name": "hats-site",
  "main": "./src/worker.ts",
  "durable_objects": { "bindings": [{ "name": "TARNWICK_WEBHOOK_DEBOUNCER", "class_name": "TarnwickWebhookDebouncer" }] },
  "migrations": [{ "tag": "v1", "new_sqlite_classes": ["TarnwickWebhookDebouncer"] }]
}`;
const worker = `import { TarnwickWebhookDebouncer } from '@tarnwick/astro/worker';\nexport { TarnwickWebhookDebouncer };`;
const config = `export default defineConfig({ integrations: [tarnwick({ webhook: { debounce: 30 } })] });`;

describe('wrangler configuration', () => {
  test('the first of jsonc, json, toml present', () => {
    expect(wranglerConfigFile(['wrangler.toml', 'wrangler.json'])).toBe('wrangler.json');
    expect(wranglerConfigFile(['package.json'])).toBeNull();
  });

  test.each([
    ['a TOML name', 'name = "my-site"\nmain = "x"', 'my-site'],
    ['a TOML name in single quotes', "  name = 'shop_2'", 'shop_2'],
    ['a name starting with an underscore', 'name = "_site"', null],
    ['a name with a dot', '"name": "my.site"', null],
    [
      'JSON: the first line of the form wins, a binding before the top-level name',
      '{\n  "vars": {\n    "name": "BINDING"\n  },\n  "name": "top"\n}',
      'BINDING'
    ],
    ['a JSONC file indented with tabs', '{\n\t// the worker\n\t"name": "linen-works",\n\t"main": "dist/_worker.js"\n}', 'linen-works'],
    ['a TOML name indented with a tab', '\tname = "shop"', 'shop'],
    ['JSON written on one line has no name line', '{"name": "x"}', null],
    ['no configuration', null, null]
  ])('worker name: %s', (_, text, name) => {
    expect(workerNameOf(text)).toBe(name);
  });

  test('email: server routes or a send_email binding; hidden entries do not count', () => {
    expect(usesEmail(['.DS_Store'], null)).toBe(false);
    expect(usesEmail(['contact.ts'], null)).toBe(true);
    expect(usesEmail([], '"send_email": [{ "name": "MAIL" }]')).toBe(true);
  });
});

describe('webhook route and setup', () => {
  test.each([
    ['a route object with a debounce time', config, true, true],
    ['the route as true', 'tarnwick({ webhook: true })', true, true],
    ['debounce turned off', 'tarnwick({ webhook: { debounce: false } })', true, false],
    ['debounce zero', 'tarnwick({ webhook: { debounce : 0 } })', true, false],
    ['the route only in a block comment', '/* webhook: true */ tarnwick({})', false, true],
    ['the route only in a line comment', '  // webhook: true\ntarnwick({})', false, true],
    ['a route of false', 'tarnwick({ webhook: false })', false, true]
  ])('%s', (_, text, route, setup) => {
    expect(webhookRouteOf(text)).toBe(route);
    expect(webhookSetupOf(text, wranglerJsonc, worker)).toBe(setup);
  });

  test('the worker and its configuration must all have the debouncer', () => {
    expect(webhookRouteOf(null)).toBeNull();
    expect(webhookSetupOf(null, wranglerJsonc, worker)).toBeNull();
    expect(webhookSetupOf(config, wranglerJsonc, 'export default {}')).toBe(false);
    expect(webhookSetupOf(config, wranglerJsonc.replace('./src/worker.ts', 'dist/_worker.js/index.js'), worker)).toBe(false);
    expect(webhookSetupOf(config, wranglerJsonc.replace('new_sqlite_classes', 'new_classes'), worker)).toBe(false);
    expect(webhookSetupOf(config, null, worker)).toBe(false);
    const toml = `name = "hats"\nmain = "src/worker.ts"\n[[durable_objects.bindings]]\nname = "TARNWICK_WEBHOOK_DEBOUNCER"\nclass_name = "TarnwickWebhookDebouncer"\n[[migrations]]\nnew_sqlite_classes = ["TarnwickWebhookDebouncer"]`;
    expect(webhookSetupOf(config, toml, worker)).toBe(true);
  });
});

describe('comments and parentheses', () => {
  test('comments go; strings keep what looks like one', () => {
    expect(stripComments('a // x\nb /* y */ c "// no" \'/* no */\' `u\\`//`')).toBe('a \nb   c "// no" \'/* no */\' `u\\`//`');
    expect(stripComments('a /* open')).toBe('a  ');
    expect(stripComments('"open // string')).toBe('"open // string');
  });

  test('the text inside the matching parentheses, quoted ones skipped', () => {
    const text = 'f(a, g(b), ")", c) + d';
    expect(parenContents(text, 1)).toBe('a, g(b), ")", c');
    expect(parenContents('f(a, (b', 1)).toBe('a, (b');
  });
});

describe('site content', () => {
  test.each([
    ['nothing', null, { articles: false, blogs: false, pages: false, metaobjects: [], unresolved: 0 }],
    ['articles only inside a comment', '// tarnwickArticles()\n/* tarnwickArticles() */', { articles: false }],
    [
      'the live blogs loader with a type argument list',
      'blogs: defineLiveCollection({ loader: tarnwickLiveBlogs<Blog> ( {} ) })',
      { blogs: true }
    ],
    ['pages as a word only', 'const x = tarnwickPagesLoader(); tarnwickPages ()', { pages: true }],
    [
      'two calls with faq, one with a variable type, a template with a placeholder',
      `tarnwickMetaobjects({ type: "faq" });
       tarnwickLiveMetaobjects({ type: 'faq', first: 10 });
       tarnwickMetaobjects({ type: kind });
       tarnwickMetaobjects({ type: \`x\${y}\` });
       tarnwickMetaobjects({
         type: \`product_specs\`
       })`,
      { metaobjects: ['faq', 'product_specs'], unresolved: 2 }
    ]
  ])('%s', (_, source, expected) => {
    expect(contentOf(source)).toMatchObject(expected);
  });

  test('labels, lists and phrases', () => {
    expect(topicLabel('faqItem')).toBe('FAQ item');
    expect(topicLabel('product_specs')).toBe('product specs');
    expect(topicLabel('SEO-block.v2/Url')).toBe('SEO block v2 URL');
    const content = contentOf('tarnwickMetaobjects({ type: "faq" }); tarnwickMetaobjects({ type: x })');
    expect(contentList(content).at(-1)).toBe('FAQ');
    expect(contentPhrase({ articles: false, blogs: false, pages: true, metaobjects: [] })).toBe('products, collections and pages');
  });

  test('what changed between two contents', () => {
    const before = { articles: false, blogs: true, pages: false, metaobjects: ['faq'] };
    expect(contentDiff(before, before)).toEqual({ changed: false, added: [] });
    expect(contentDiff(before, { ...before, blogs: false })).toEqual({ changed: true, added: [] });
    const added = contentDiff(before, { ...before, articles: true, metaobjects: ['faq', 'heroBanner'] }).added;
    expect(updatedText(added)).toBe('Updated: now also articles and hero banner.');
    expect(updatedText([])).toBe("Updated: the site's content changed, so Studio refreshed the list.");
  });

  test('the admin page of the metaobjects and the skipped lines', () => {
    const admin = 'https://admin.shopify.com/store/hats-shop/settings/custom_data/metaobjects';
    expect(metaobjectsAdminUrl(' hats-shop.myshopify.com ')).toBe(admin);
    expect(metaobjectsAdminUrl('hats-shop')).toBe(admin);
    expect(metaobjectsAdminUrl('hats shop.myshopify.com')).toBeNull();
    expect(metaobjectsAdminUrl('-x')).toBeNull();
    expect(skippedLine({ type: 'faqItem', reason: 'NOT_PUBLIC' }, admin)).toEqual({
      text: 'FAQ item: turn on Storefront access for this metaobject in Shopify, then update again.',
      link: admin
    });
    expect(skippedLine({ type: 'size_chart', reason: 'NOT_FOUND' }, admin).text).toBe(
      "Size chart: Shopify has no metaobject of this kind. Check its name in the site's content setup."
    );
    expect(skippedLine({ type: 'x', reason: 'REFUSED' }, null).text).toBe(
      "X: Shopify wouldn't let the site follow it. Try updating again in a minute."
    );
    expect(skippedLine({ type: 'x', reason: '' }, admin)).toEqual({
      text: "X: left out, so it won't update the site by itself.",
      link: null
    });
  });
});
