/**
 * What the application says to Claude about the products plan: the
 * instructions file `seed/README.md` and the prompts typed into the `seed`
 * session. Titles, the store and the site's name come from the plan file or
 * the account, so each is made one line before it goes into a prompt.
 *
 * Uses: the /app page's `seed` actions.
 */
import { isActive, oneLine, SEED_TAG, type SeedPlan, type SeedProduct } from './plan';

const s = (n: number) => (n === 1 ? '' : 's');

function titles(products: readonly SeedProduct[]): string {
  return products.map((p) => `"${oneLine(p.title)}"`).join(', ');
}

export type SeedPlatform = 'astro' | 'webflow';

export function SeedStartPrompt(siteName: string, store: string, platform: SeedPlatform): string {
  return [
    `Help me plan the first products for my Shopify store, ${oneLine(store)}, for the ${platform === 'astro' ? 'Astro' : 'Webflow'} site ${oneLine(siteName)}, which uses Tarnwick.`,
    'Read seed/README.md first: it says how the plan is written and what may be done with it.',
    'Then interview me, a few questions at a time: what the store sells, how many products to start with, the collections and vendors, prices and currency, options such as sizes or colours, how the descriptions should sound, and where product images come from (a folder on this computer, a Figma file, or none).',
    "Read the store's products and collections with Shopify's AI Toolkit, read-only, so the plan fits what's there and repeats nothing. Then write your proposals to seed/plan.json.",
    "Create nothing in the store: I'll accept the products in Studio and ask you from there."
  ].join(' ');
}

export function SeedChangesPrompt(plan: SeedPlan): string {
  const change = plan.products.filter((p) => p.status === 'change');
  return `I've asked for changes on ${change.length} product${s(change.length)} in seed/plan.json: ${titles(change)}. Each has a note saying what. Revise them, clear the note, and set them back to proposed.`;
}

export function SeedCreatePrompt(plan: SeedPlan, store: string): string {
  const accepted = plan.products.filter((p) => p.status === 'accepted');
  const images = accepted.some((p) => (p.images ?? []).length > 0) ? ' and images' : '';
  const shop = oneLine(store);
  return `Create the ${accepted.length} accepted product${s(accepted.length)} in seed/plan.json in ${shop}, as seed/README.md says: drafts tagged ${SEED_TAG}, with their collections${images}, nothing else. Check the CLI is on ${shop} first. Write each one's result back into the plan.`;
}

export function SeedActivatePrompt(plan: SeedPlan, store: string): string {
  const drafts = plan.products.filter((p) => p.status === 'created' && !isActive(p));
  return `Make the ${drafts.length} product${s(drafts.length)} created from seed/plan.json active in ${oneLine(store)} and publish them to the sales channel Tarnwick reads, as seed/README.md says, then set created.active in the plan. Only those: ${titles(drafts)}.`;
}

/** Put before a prompt when it starts a new `seed` session. */
export const SEED_SEND_PREFIX = 'Read seed/README.md and seed/plan.json first. ';
/** The first prompt of a `seed` session started to talk about the plan. */
export const SEED_TALK_PROMPT =
  "Read seed/README.md and seed/plan.json: we're planning this store's first products. Tell me where the plan stands, then wait for me.";

const example = {
  version: 1,
  store: 'example-shop.myshopify.com',
  currency: 'EUR',
  images: { kind: 'folder', path: '~/Pictures/shop' },
  collections: [{ handle: 'coffee', title: 'Coffee', exists: false }],
  products: [
    {
      key: 'house-blend',
      title: 'House blend',
      handle: 'house-blend',
      description: 'A round, chocolatey blend for every morning.',
      vendor: 'Northfield Roasters',
      productType: 'Coffee',
      tags: ['coffee'],
      collections: ['coffee'],
      images: ['seed/images/house-blend.jpg'],
      options: [{ name: 'Size', values: ['250 g', '500 g', '1 kg'] }],
      variants: [
        { options: { Size: '250 g' }, price: '9.50' },
        { options: { Size: '500 g' }, price: '17.00', compareAtPrice: '18.50' },
        { options: { Size: '1 kg' }, price: '31.00' }
      ],
      status: 'proposed'
    }
  ]
};

/** The instructions Claude reads before it touches the plan. */
export function SeedReadme(store: string): string {
  const shop = oneLine(store);
  return `# The store's first products

Tarnwick Studio plans the first products of the store **${shop}** with you, in this folder. You write your proposals to \`seed/plan.json\`; the person decides on each one in the application, which writes the decision into the same file. Read the file again before every step: it changes between them.

## seed/plan.json

\`\`\`json
${JSON.stringify(example, null, 2)}
\`\`\`

- \`key\` names the product for good: keep it when you revise the product.
- Prices are texts with two decimals, in the store's currency.
- A product without options leaves out \`options\` and \`variants\` and gives \`price\`.
- \`images\` are paths in this folder (copy or export them into \`seed/images/\`) or web addresses.

Statuses, and whose they are:

- \`proposed\` (yours): a proposal waiting for the person.
- \`accepted\`, \`rejected\` (the person's): their decision.
- \`change\` (the person's): they want a change, said in \`note\`. Revise the product, clear \`note\`, and set it back to \`proposed\`.
- \`created\` (yours): the product is in the store; add \`created\` with \`id\`, \`handle\` and \`at\`.
- \`failed\` (yours): creating it went wrong; add \`error\` saying what.

## Rules

- Use Shopify's AI Toolkit (the \`shopify\` skill): its authentication command for this store with the fewest scopes the step needs, then its execute command, both for this store only.
- Reading the store's products and collections is fine at any time.
- Create nothing until the application asks you to, and then only the accepted products.
- Before the first write, make sure the command-line tool is on ${shop} and no other store; if it isn't, stop and say so.
- Create the products as drafts (\`status: DRAFT\`) with the tag \`${SEED_TAG}\`, create the collections they need that the store lacks, add the products to them, and upload the listed images.
- Never change or delete anything in the store that was not created from this plan, and never a product without the tag \`${SEED_TAG}\`.
- When asked to make them active, set them ACTIVE and publish them to the sales channel the Tarnwick runtime reads (the Tarnwick app's own; list the publications and ask if it isn't clear), then set \`created.active\` to true.
- \`created.synced\` belongs to the application (it notes the sync that brought the product to the site): leave it alone.
- Show each command that changes the store before you run it, as the toolkit asks, and wait for the person's yes.
`;
}
