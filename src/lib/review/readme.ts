/**
 * The README of a site's notes folder, written for Claude: the note format
 * and how to answer inside a note. One text for Webflow sites; an Astro
 * site's differs where the fix lives in the project's code and goes online
 * by a deploy.
 *
 * Uses: the review store (on every save and every hand-over to Claude).
 */
import { settings } from '../settings';

const webflowLines = [
  '# Review notes',
  '',
  'Tarnwick Studio writes this file and reads the notes in this folder: keep to the format below, or Studio shows a',
  "note it can't read as broken.",
  '',
  "The person reviews the published site in Studio, under Iterate, and leaves a note on each thing that's wrong: one JSON",
  'file each, `<YYYY-MM-DD>/<id>.json`, with `<id>-element.png` (the element, outlined) and `<id>-window.png` (the',
  'window as it was) beside it, and `<id>-after.png` once Studio has looked at the element again after a fix. Work on',
  'them with the `tarnwick-iterate` skill when you have it.',
  '',
  '## What a note holds',
  '',
  "- `note`: what's wrong, in the person's words; `type` (design, behaviour, other) and `severity` (low, medium, high).",
  '- `url`, `title` and `window`: the page, and the size it was seen at (`device`: desktop, tablet or mobile).',
  '- `publishedAt`: when the site was last published, as the person saw it.',
  "- `element`: the picked element's `selector`, `tag`, `classes`, `attributes`, `text`, an `html` excerpt and its `rect`.",
  '  With `"kind": "area"` the note is about an area the person dragged over: its `rect` in document pixels, and',
  '  `inside`, the selectors of what it covers. With `"kind": "page"` it\'s about the whole page, with no element.',
  '- `tarnwick`: the Tarnwick elements around it, closest first, with their attributes.',
  "- `consoleErrors`: the page's errors in the two minutes before the note, and `failedRequests`: the requests to",
  '  Tarnwick or Shopify that failed then (address without its query, status, error).',
  "- `tarnwickScript`: which Tarnwick the page loads, `1.x` or `2.0`, from its script's address. A site on the",
  '  other version than the one its markup is built for is a configuration problem, not a bug.',
  '- `status`, `resolution` and `replies`: the answer. A note the person reopened is `open` again and says why in',
  '  its last reply: start from that.',
  '',
  '## How to answer',
  '',
  'Change only `status`, `resolution` and `replies`, leave the rest as it is, and keep the file valid JSON.',
  '',
  '```json',
  '"status": "resolved",',
  '"resolution": {',
  '  "at": "2026-10-08T11:00:00Z",',
  '  "by": "claude",',
  '  "cause": "site",',
  '  "confidence": 0.9,',
  '  "text": "What you changed and where, or what you found",',
  '  "refs": ["The component, page or documentation it rests on"]',
  '},',
  '"replies": [{ "at": "2026-10-08T11:00:00Z", "by": "claude", "text": "The same answer, short" }]',
  '```',
  '',
  '- `status`: `resolved` when you fixed it on the site; `rejected` when you left the site as it is, because it works',
  "  as intended, because it needs the person, or because the cause isn't the site's (the store's data included).",
  '- `cause`, where the problem comes from:',
  "  - `site`: the site's own build or settings in Webflow: structure, classes, attributes, components, CMS, Tarnwick's",
  '    options. By far the most common, even when it looks like Tarnwick misbehaves.',
  "  - `store`: the store's data in Shopify, which the person changes in the Shopify admin: a metaobject definition, an",
  "    option value's image, a product's price or description, a pickup location, a Search & Discovery filter. The site",
  '    isn\'t touched: answer with `"status": "rejected"`, and say in `text` what the store needs and where in the admin.',
  "  - `runtime`: a bug in Tarnwick's script itself.",
  '  - `annotate-skill`: the `figma-annotate-tarnwick` skill annotated the design wrong.',
  '  - `build-skill`: the `figma-to-webflow-tarnwick` skill built it wrong.',
  "  - `missing-feature`: Tarnwick can't do this yet: something to ask Tarnwick for.",
  '- `confidence`: from 0 to 1, how sure you are of the cause. Studio shows it beside the cause, and the person decides',
  '  on it whether to send the note to Tarnwick.',
  '',
  "Any cause but `site` or `store` needs evidence from what's public: Tarnwick's documentation, the `tarnwick` MCP server, the",
  "skills' own instructions, and the published page. Check the site's configuration first, and when you can't rule it",
  "out, say so and keep the confidence low. Never work around a bug of Tarnwick's on the site.",
  '',
  "Don't publish: the person publishes, then looks at the fix from Studio."
];

/** The origin of the maker's documentation pages. */
function docsOrigin(): string {
  try {
    return new URL(settings.docsUrl).origin;
  } catch {
    return settings.siteUrl;
  }
}

function astroLines(): string[] {
  const lines = [...webflowLines];
  const swap = (at: number, from: string, to: string) => {
    if (!lines[at].includes(from)) throw new Error(`README line ${at} has changed`);
    lines[at] = lines[at].replace(from, to);
  };
  lines[14] = '- `publishedAt`: when the site was last put online (deployed), as the person saw it; empty when it never was.';
  lines[46] = "  - `site`: the site's own code in the Astro project (`astro/` in the site's folder) or its settings: pages, components,";
  lines[47] = "    styles, attributes, Tarnwick's options. By far the most common, even when it looks like Tarnwick misbehaves.";
  swap(
    58,
    "Tarnwick's documentation, the `tarnwick` MCP server",
    `Tarnwick's documentation for Astro (${docsOrigin()}/docs/astro/…, never the pages under /docs/… without /astro/, which are for another kind of site), the \`tarnwick\` MCP server`
  );
  lines[62] =
    "Don't deploy: the fix is in the project's code, and the person puts the site online from Studio's Deploy section, then looks at the fix. Never say a fix is published or live: say it's fixed in the code.";
  return lines;
}

/** The README text for a site platform: "astro" takes the Astro text, anything else the Webflow one. */
export function ReviewNotesReadme(platform: string): string {
  return `${(platform === 'astro' ? astroLines() : webflowLines).join('\n')}\n`;
}
