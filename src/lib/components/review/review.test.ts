import type { ComponentProps } from 'svelte';
import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import { parseNoteFile, type NoteFile } from '$lib/review/notes';
import type { ReviewActions } from '$lib/review/wiring.svelte';
import CheckSection from './CheckSection.svelte';
import IterateView from './IterateView.svelte';

const act = new Proxy({}, { get: () => () => undefined }) as ReviewActions;
const file = (id: string, fields: Record<string, unknown> = {}): NoteFile =>
  parseNoteFile(
    `notes/2026-10-08/${id}.json`,
    JSON.stringify({ id, note: 'Wrong', url: 'https://shop.test/a', createdAt: '2026-10-08T08:00:00.000Z', ...fields })
  );
const browser = { state: 'closed' as const, error: '', page: null, device: 'desktop' as const, name: 'Chromium', other: null };
const view = (props: Record<string, unknown>) =>
  render(IterateView, {
    props: { files: [], browser, platform: 'webflow', image: async () => null, act, origins: ['https://www.shop.example'], ...props }
  }).body;
const text = (html: string) => html.replace(/<!--.*?-->/g, '').replace(/\s+/g, ' ');

describe('the Iterate view', () => {
  it("shows a note's words and Claude's answer as text, never as markup", () => {
    const body = view({
      claude: 'ready',
      files: [
        file('a', {
          note: '<img src=x onerror="alert(1)">',
          replies: [{ at: '2026-10-08T10:00:00.000Z', by: 'claude', text: '<script>alert(2)</script>' }]
        })
      ]
    });
    expect(body).not.toContain('<img src=x');
    expect(body).not.toContain('<script>alert');
    expect(body).toContain('&lt;img src=x');
    expect(body).toContain('&lt;script>alert(2)&lt;/script>');
  });

  it('offers the send button with its count, the unpublished fix with its publish button, and the first row in the card', () => {
    const body = text(
      view({
        claude: 'ready',
        lastPublished: '2026-10-08T09:00:00.000Z',
        files: [
          file('a', { sentAt: 'x' }),
          file('b'),
          file('c', { status: 'resolved', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Fixed', cause: 'site' } })
        ]
      })
    );
    expect(body).toContain('Send 1 new note to Claude');
    expect(body).toContain("1 fix isn't live yet.");
    expect(body).toContain('Publish to www.shop.example');
    expect(body).not.toContain('Everything changed in Webflow');
    expect(body).toMatch(/Open <span class="num[^"]*">2<\/span>/);
  });

  it('without notes shows the introduction; without a published address says so', () => {
    const body = text(view({ origins: [] }));
    expect(body).toContain("Look at the site, and say what's wrong.");
    expect(body).toContain("The site isn't published yet");
    expect(body).toMatch(/<button[^>]*disabled[^>]*>Open the site<\/button>/);
  });
});

const callbacks = Object.fromEntries(
  ['onsetup', 'oncheck', 'onaudit', 'onclaudesetup', 'onfolder', 'onloader', 'onloaderclaude'].map((k) => [k, () => {}])
) as Pick<ComponentProps<typeof CheckSection>, 'onsetup' | 'oncheck' | 'onaudit' | 'onclaudesetup' | 'onfolder' | 'onloader'>;

describe('the Check section', () => {
  it('an unpublished Webflow site has nothing to read and no check again', () => {
    const body = text(
      render(CheckSection, {
        props: {
          platform: 'webflow',
          mapped: true,
          loader: { state: 'unpublished', version: null, scripts: [] },
          ...callbacks
        }
      }).body
    );
    expect(body).toContain("The site isn't published yet: nothing to read.");
    // The collections' row offers it; the script's row does not.
    expect(body.match(/>Check again</g)).toHaveLength(1);
    expect(body).toContain('Reading the fields back from Webflow…');
  });
});
