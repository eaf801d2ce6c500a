import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import { groupFieldFixes, type FieldFix, type FieldSettingsCheck } from '$lib/webflow/fields';
import FieldFixList from './FieldFixList.svelte';

const fix = (field: string, want: string, setting: FieldFix['setting'] = 'lines'): FieldFix => ({
  field,
  slug: field.toLowerCase(),
  id: '',
  setting,
  want,
  now: 'Not set'
});

/** The rows as [where, what, wanted setting], from the rendered markup. */
function rows(check: FieldSettingsCheck): string[][] {
  const { body } = render(FieldFixList, { props: { groups: groupFieldFixes(check) } });
  const text = (html: string) =>
    html
      .replace(/<!--.*?-->/g, '')
      .replace(/<[^>]*>/g, '')
      .trim();
  return [...body.matchAll(/<li class="fix[^"]*">(.*?)<\/li>/gs)].map(([, row]) =>
    [...row.matchAll(/<span class="(where|what|tag)[^"]*">(.*?)<\/span>/gs)].map(([, , inner]) => text(inner))
  );
}

describe('FieldFixList', () => {
  it('shows one row per wanted setting, naming each collection once', () => {
    const check: FieldSettingsCheck = {
      product: {
        name: 'Shop Items',
        settings: [
          fix('Price', 'Decimal, 0.00', 'format'),
          fix('Shopify ID', 'Single line'),
          fix('Compare At Price', 'Decimal, 0.00', 'format'),
          fix('SEO Description', 'Multi line'),
          fix('SEO Title', 'Single line')
        ]
      },
      collection: { name: 'Ranges', settings: [fix('Image URL', 'Single line')] }
    };
    expect(rows(check)).toEqual([
      ['Shop Items', 'Price, Compare At Price', 'Decimal, 0.00'],
      ['', 'Shopify ID, SEO Title', 'Single line'],
      ['', 'SEO Description', 'Multi line'],
      ['Ranges', 'Image URL', 'Single line']
    ]);
  });

  it('shows field names from Webflow as text, not markup', () => {
    const check: FieldSettingsCheck = {
      product: { name: '<b>Products</b>', settings: [fix('<img src=x onerror=alert(1)>', 'Single line')] },
      collection: { name: 'Collections', settings: [] }
    };
    const { body } = render(FieldFixList, { props: { groups: groupFieldFixes(check) } });
    expect(body).not.toContain('<img');
    expect(body).not.toContain('<b>');
    expect(body).toContain('&lt;img src=x onerror=alert(1)>');
  });
});
