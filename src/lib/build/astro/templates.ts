/**
 * The fixed files of the Astro project scaffold, as texts: the pages, the
 * layout, the small components, the styles and the favicon. The files that
 * carry the site's own facts (its id, address and hosting mode) are made in
 * `./scaffold.ts`; everything here is the same for every site, except the
 * three detail pages, which have a static and an on-demand form.
 */

export const FAVICON_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect width="32" height="32" rx="7" fill="#111111" />
  <circle cx="16" cy="16" r="7" fill="#ffffff" />
</svg>
`;

export const TSCONFIG_JSON = `${JSON.stringify(
  { extends: 'astro/tsconfigs/strict', include: ['.astro/types.d.ts', '**/*'], exclude: ['dist'] },
  null,
  2
)}\n`;

export const CONTENT_CONFIG_TS = `import { defineCollection } from 'astro:content';
import { tarnwickCollections, tarnwickProducts, tarnwickVendors } from '@tarnwick/astro';
import { country, language, metafields, siteId } from '../tarnwick.config.mjs';

const products = defineCollection({
  loader: tarnwickProducts({ siteId, country, language, metafields })
});

const collectionList = defineCollection({
  loader: tarnwickCollections({ siteId, country, language, metafields, withProducts: true })
});

const vendors = defineCollection({
  loader: tarnwickVendors({ siteId, country, language })
});

export const collections = { products, collections: collectionList, vendors };
`;

export const LIVE_CONFIG_TS = `import { defineLiveCollection } from 'astro:content';
import { tarnwickLiveCollections, tarnwickLiveProducts, tarnwickLiveVendors, tarnwickSchemas } from '@tarnwick/astro';
import { country, language, metafields, siteId } from '../tarnwick.config.mjs';

const options = { siteId, country, language, metafields };

const products = defineLiveCollection({
  loader: tarnwickLiveProducts(options),
  schema: tarnwickSchemas.product
});

const collectionList = defineLiveCollection({
  loader: tarnwickLiveCollections({ ...options, withProducts: true }),
  schema: tarnwickSchemas.collection
});

const vendors = defineLiveCollection({
  loader: tarnwickLiveVendors(options),
  schema: tarnwickSchemas.vendor
});

export const collections = { products, collections: collectionList, vendors };
`;

export const BASE_LAYOUT = `---
import Options from '../components/tarnwick/Options.astro';
import Lightbox from '../components/tarnwick/Lightbox.astro';
import '../styles/tokens.css';
import '../styles/global.css';

interface Props {
  /** The handle of the item the page shows, for the runtime. */
  itemSlug?: string;
  lang?: string;
  /** Runtime options of this page only. */
  options?: Record<string, unknown>;
  /** The page is the 404 page (the runtime resolves the store's redirects there). */
  notFound?: boolean;
}

const { itemSlug, lang = 'en', options, notFound = false } = Astro.props;
---

<html lang={lang} data-tarnwick-item-slug={itemSlug} data-tarnwick-404={notFound ? '' : undefined}>
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <link rel="icon" type="image/svg+xml" href="/favicon.svg" />
    <slot name="head" />
    {options && <Options options={options} />}
  </head>
  <body>
    <slot />
    <Lightbox />
  </body>
</html>
`;

export const INDEX_PAGE = `---
import Base from '../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';

const title = 'Tarnwick Figma starter';
---

<Base>
  <Seo slot="head" type="home" title={title} siteName="Tarnwick starter" />
  <main>
    <h1>{title}</h1>
  </main>
</Base>
`;

export const NOT_FOUND_PAGE = `---
import Base from '../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
---

<Base notFound>
  <Seo slot="head" type="other" title="Page not found" noindex />
  <main>
    <h1>Page not found</h1>
    <p><a href="/">Back to the home page</a></p>
  </main>
</Base>
`;

export const PRODUCT_PAGE = `---
import { getCollection } from 'astro:content';
import Base from '../../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
import Products from '@tarnwick/astro/components/Products.astro';

export async function getStaticPaths() {
  const products = await getCollection('products');
  return products.map((product) => ({ params: { slug: product.id }, props: { product } }));
}

const { product } = Astro.props;
---

<Base itemSlug={product.data.handle}>
  <Seo slot="head" type="product" entry={product} />
  <main>
    <h1>{product.data.name}</h1>
    <Products ids={[product.data.shopifyId]} />
  </main>
</Base>
`;

export const COLLECTION_PAGE = `---
import { getCollection, getEntry } from 'astro:content';
import Base from '../../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
import Collection from '@tarnwick/astro/components/Collection.astro';
import Products from '@tarnwick/astro/components/Products.astro';
import { routes } from '../../../tarnwick.config.mjs';

export async function getStaticPaths() {
  const collections = await getCollection('collections');
  return collections.map((collection) => ({ params: { slug: collection.id }, props: { collection } }));
}

const { collection } = Astro.props;
const found = await Promise.all(collection.data.products.map((ref) => getEntry(ref)));
const products = found.filter((product) => product !== undefined);
const productUrl = (slug: string) => new URL(\`/\${routes.products}/\${slug}/\`, Astro.site ?? Astro.url).href;
---

<Base itemSlug={collection.data.handle}>
  <Seo slot="head" type="collection" entry={collection} products={products} productUrl={productUrl} />
  <main>
    <h1>{collection.data.name}</h1>
    <Collection entry={collection} complete />
    <Products ids={products.map((product) => product.data.shopifyId)} />
  </main>
</Base>
`;

export const VENDOR_PAGE = `---
import { getCollection } from 'astro:content';
import Base from '../../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
import { routes } from '../../../tarnwick.config.mjs';

export async function getStaticPaths() {
  const vendors = await getCollection('vendors');
  const products = await getCollection('products');
  return vendors.map((vendor) => ({
    params: { slug: vendor.id },
    props: { vendor, products: products.filter((product) => product.data.vendor === vendor.data.name) }
  }));
}

const { vendor, products } = Astro.props;
const productUrl = (slug: string) => new URL(\`/\${routes.products}/\${slug}/\`, Astro.site ?? Astro.url).href;
---

<Base itemSlug={vendor.data.handle}>
  <Seo slot="head" type="vendor" entry={vendor} products={products} productUrl={productUrl} />
  <main>
    <h1>{vendor.data.name}</h1>
  </main>
</Base>
`;

/** The cache lines every on-demand detail page ends its frontmatter with. */
const LIVE_CACHE = `Astro.cache.set({ maxAge: 3600, swr: 600 });`;

export const LIVE_PRODUCT_PAGE = `---
import { getLiveEntry } from 'astro:content';
import Base from '../../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
import Products from '@tarnwick/astro/components/Products.astro';

export const prerender = false;

const { entry: product, error } = await getLiveEntry('products', Astro.params.slug ?? '');
if (error || !product) return new Response(null, { status: 404 });
if (product.cacheHint) Astro.cache.set(product.cacheHint);
${LIVE_CACHE}
---

<Base itemSlug={product.data.handle}>
  <Seo slot="head" type="product" entry={product} />
  <main>
    <h1>{product.data.name}</h1>
    <Products ids={[product.data.shopifyId]} />
  </main>
</Base>
`;

export const LIVE_COLLECTION_PAGE = `---
import { getLiveCollection, getLiveEntry } from 'astro:content';
import Base from '../../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
import Collection from '@tarnwick/astro/components/Collection.astro';
import Products from '@tarnwick/astro/components/Products.astro';
import { routes } from '../../../tarnwick.config.mjs';

export const prerender = false;

const { entry: collection, error } = await getLiveEntry('collections', Astro.params.slug ?? '');
if (error || !collection) return new Response(null, { status: 404 });
const listed = await getLiveCollection('products', { collection: collection.data.handle });
if (listed.error) return new Response(null, { status: 404 });
const products = listed.entries ?? [];
if (collection.cacheHint) Astro.cache.set(collection.cacheHint);
if (listed.cacheHint) Astro.cache.set(listed.cacheHint);
${LIVE_CACHE}
const productUrl = (slug: string) => new URL(\`/\${routes.products}/\${slug}/\`, Astro.site ?? Astro.url).href;
---

<Base itemSlug={collection.data.handle}>
  <Seo slot="head" type="collection" entry={collection} products={products} productUrl={productUrl} />
  <main>
    <h1>{collection.data.name}</h1>
    <Collection entry={collection} complete />
    <Products ids={products.map((product) => product.data.shopifyId)} />
  </main>
</Base>
`;

export const LIVE_VENDOR_PAGE = `---
import { getLiveCollection, getLiveEntry } from 'astro:content';
import Base from '../../layouts/Base.astro';
import Seo from '@tarnwick/astro/components/Seo.astro';
import { routes } from '../../../tarnwick.config.mjs';

export const prerender = false;

const { entry: vendor, error } = await getLiveEntry('vendors', Astro.params.slug ?? '');
if (error || !vendor) return new Response(null, { status: 404 });
const listed = await getLiveCollection('products', { vendor: vendor.data.name });
const products = listed.error ? [] : (listed.entries ?? []);
if (vendor.cacheHint) Astro.cache.set(vendor.cacheHint);
${LIVE_CACHE}
const productUrl = (slug: string) => new URL(\`/\${routes.products}/\${slug}/\`, Astro.site ?? Astro.url).href;
---

<Base itemSlug={vendor.data.handle}>
  <Seo slot="head" type="vendor" entry={vendor} products={products} productUrl={productUrl} />
  <main>
    <h1>{vendor.data.name}</h1>
  </main>
</Base>
`;

export const OPTIONS_COMPONENT = `---
interface Props {
  options: Record<string, unknown>;
}

const { options } = Astro.props;
---

<script is:inline define:vars={{ options }}>
  window.TarnwickUserOptions = Object.assign(window.TarnwickUserOptions || {}, options);
</script>
`;

export const LIGHTBOX_COMPONENT = `<dialog class="lightbox" aria-label="Image viewer" data-lightbox>
  <img class="lightbox-image" alt="" />
  <button type="button" class="lightbox-prev" aria-label="Previous image">&#8249;</button>
  <button type="button" class="lightbox-next" aria-label="Next image">&#8250;</button>
  <button type="button" class="lightbox-close" aria-label="Close">&#215;</button>
</dialog>

<script>
  const dialog = document.querySelector<HTMLDialogElement>('dialog[data-lightbox]');
  const image = dialog?.querySelector<HTMLImageElement>('.lightbox-image');
  const prev = dialog?.querySelector<HTMLButtonElement>('.lightbox-prev');
  const next = dialog?.querySelector<HTMLButtonElement>('.lightbox-next');
  let group: HTMLAnchorElement[] = [];
  let index = 0;

  function show(at: number) {
    if (!dialog || !image || group.length === 0) return;
    index = (at + group.length) % group.length;
    const link = group[index];
    image.src = link.href;
    image.alt = link.querySelector('img')?.alt ?? '';
    const many = group.length > 1;
    if (prev) prev.hidden = !many;
    if (next) next.hidden = !many;
    if (!dialog.open) dialog.showModal();
  }

  document.addEventListener('click', (event) => {
    const link = (event.target as Element | null)?.closest<HTMLAnchorElement>('a.lightbox-item');
    if (!link) return;
    event.preventDefault();
    const name = link.dataset.lightboxGroup;
    group = name
      ? [...document.querySelectorAll<HTMLAnchorElement>('a.lightbox-item')].filter((a) => a.dataset.lightboxGroup === name)
      : [link];
    show(group.indexOf(link));
  });
  prev?.addEventListener('click', () => show(index - 1));
  next?.addEventListener('click', () => show(index + 1));
  dialog?.querySelector('.lightbox-close')?.addEventListener('click', () => dialog.close());
  dialog?.addEventListener('click', (event) => {
    if (event.target === dialog) dialog.close();
  });
  dialog?.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowLeft') show(index - 1);
    if (event.key === 'ArrowRight') show(index + 1);
  });
</script>

<style>
  .lightbox {
    max-width: 92vw;
    max-height: 92vh;
    padding: 0;
    border: 0;
    background: transparent;
  }
  .lightbox::backdrop {
    background: rgb(0 0 0 / 0.8);
  }
  .lightbox-image {
    max-width: 92vw;
    max-height: 92vh;
    object-fit: contain;
  }
  .lightbox button {
    position: fixed;
    top: 50%;
    width: 44px;
    height: 44px;
    border: 0;
    border-radius: 50%;
    background: rgb(255 255 255 / 0.9);
    font-size: 24px;
    cursor: pointer;
  }
  .lightbox-prev {
    left: 16px;
  }
  .lightbox-next {
    right: 16px;
  }
  .lightbox .lightbox-close {
    top: 16px;
    right: 16px;
  }
</style>
`;

export const SLIDER_COMPONENT = `<div class="slider" data-sm-slider>
  <div class="slider-track" data-sm-slider-track>
    <slot />
  </div>
  <button type="button" class="slider-prev" aria-label="Previous slide" data-sm-slider-prev>&#8249;</button>
  <button type="button" class="slider-next" aria-label="Next slide" data-sm-slider-next>&#8250;</button>
  <div class="slider-dots" data-sm-slider-dots></div>
</div>

<script>
  for (const slider of document.querySelectorAll<HTMLElement>('[data-sm-slider]')) {
    const track = slider.querySelector<HTMLElement>('[data-sm-slider-track]');
    const prev = slider.querySelector<HTMLButtonElement>('[data-sm-slider-prev]');
    const next = slider.querySelector<HTMLButtonElement>('[data-sm-slider-next]');
    const dots = slider.querySelector<HTMLElement>('[data-sm-slider-dots]');
    if (!track) continue;
    const slides = [...track.children] as HTMLElement[];
    const buttons = slides.map((slide, i) => {
      const dot = document.createElement('button');
      dot.type = 'button';
      dot.setAttribute('aria-label', \`Slide \${i + 1}\`);
      dot.addEventListener('click', () => track.scrollTo({ left: slide.offsetLeft - track.offsetLeft, behavior: 'smooth' }));
      dots?.append(dot);
      return dot;
    });
    const update = () => {
      const width = track.clientWidth || 1;
      const current = Math.round(track.scrollLeft / width);
      buttons.forEach((dot, i) => dot.setAttribute('aria-current', String(i === current)));
      if (prev) prev.disabled = track.scrollLeft <= 0;
      if (next) next.disabled = track.scrollLeft + track.clientWidth >= track.scrollWidth - 1;
    };
    prev?.addEventListener('click', () => track.scrollBy({ left: -track.clientWidth, behavior: 'smooth' }));
    next?.addEventListener('click', () => track.scrollBy({ left: track.clientWidth, behavior: 'smooth' }));
    track.addEventListener('scroll', update, { passive: true });
    update();
  }
</script>

<style>
  .slider {
    position: relative;
  }
  .slider-track > :global(*) {
    flex: 0 0 100%;
  }
  .slider-prev,
  .slider-next {
    position: absolute;
    top: 50%;
    transform: translateY(-50%);
  }
  .slider-prev {
    left: 8px;
  }
  .slider-next {
    right: 8px;
  }
  .slider button:disabled {
    opacity: 0.35;
  }
  .slider-dots {
    display: flex;
    justify-content: center;
    gap: 6px;
    margin-top: 8px;
  }
  .slider-dots :global(button) {
    width: 8px;
    height: 8px;
    padding: 0;
    border: 0;
    border-radius: 50%;
    background: #c8c8c8;
  }
  .slider-dots :global(button[aria-current='true']) {
    background: #111111;
  }
</style>
`;

export const TOKENS_CSS = `/* Figma variables: filled in when a design is built. */
:root {
}

/* Tablet */
@media (max-width: 991px) {
  :root {
  }
}

/* Mobile */
@media (max-width: 767px) {
  :root {
  }
}
`;

export const GLOBAL_CSS = `*,
*::before,
*::after {
  box-sizing: border-box;
}

* {
  margin: 0;
}

img,
picture,
video,
canvas,
svg {
  display: block;
  max-width: 100%;
}

input,
button,
textarea,
select {
  font: inherit;
}

p,
h1,
h2,
h3,
h4,
h5,
h6 {
  overflow-wrap: break-word;
}

[popover] {
  margin: auto;
  padding: 0;
  border: 0;
}

[hidden] {
  display: none !important;
}

[data-sm-slider-track] {
  display: flex;
  overflow-x: auto;
  scroll-snap-type: x mandatory;
  scrollbar-width: none;
}

[data-sm-slider-track] > * {
  scroll-snap-align: start;
}

button:not([class]) {
  padding: 0;
  border: 0;
  background: none;
  color: inherit;
  cursor: pointer;
}
`;
