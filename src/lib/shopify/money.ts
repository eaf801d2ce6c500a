/**
 * Prices in the shop's own money format ("${{amount}}", "{{amount_with_comma_separator}} €", …).
 * Used by the Shopify source for the formatted price fields.
 */

export const DEFAULT_MONEY_FORMAT = '${{amount}}';

const ROWS: Record<string, [number, string, string]> = {
  amount: [2, ',', '.'],
  amount_no_decimals: [0, ',', '.'],
  amount_with_comma_separator: [2, '.', ','],
  amount_no_decimals_with_comma_separator: [0, '.', ','],
  amount_with_apostrophe_separator: [2, "'", '.'],
  amount_with_space_separator: [2, ' ', ','],
  amount_no_decimals_with_space_separator: [0, ' ', ','],
  amount_with_period_and_space_separator: [2, ' ', '.']
};

const PLACEHOLDER = /\{\{\s*(\w+)\s*\}\}/;

interface Format {
  /** The text before and after the first placeholder; null without one. */
  parts: [string, string] | null;
  row: [number, string, string];
  /** The amounts formatted so far: a shop's prices repeat, within a language and across languages. */
  texts: Map<number, string>;
}
const TEXTS_KEPT = 10_000;

/** The last format read: a sync formats every price of a shop with the same one. */
let last: { text: string; format: Format } | null = null;

function formatOf(text: string): Format {
  if (last?.text === text) return last.format;
  const match = PLACEHOLDER.exec(text);
  const format: Format = {
    parts: match ? [text.slice(0, match.index), text.slice(match.index + match[0].length)] : null,
    row: match && Object.hasOwn(ROWS, match[1]) ? ROWS[match[1]] : ROWS.amount,
    texts: new Map()
  };
  last = { text, format };
  return format;
}

export function formatMoney(value: number | string | null | undefined, format: string = DEFAULT_MONEY_FORMAT): string {
  const parsed = typeof value === 'string' ? parseFloat(value) : Number(value);
  const number = Number.isFinite(parsed) ? parsed : 0;
  const fmt = format || DEFAULT_MONEY_FORMAT;
  const { parts, row, texts } = formatOf(fmt);
  if (!parts) return fmt;
  let text = texts.get(number);
  if (text !== undefined) return text;
  const [decimals, thousands, decimal] = row;
  const [whole, fraction] = number.toFixed(decimals).split('.');
  const sign = whole.startsWith('-') ? '-' : '';
  const digits = sign ? whole.slice(1) : whole;
  const grouped = digits.length > 3 ? digits.replace(/\B(?=(\d{3})+(?!\d))/g, thousands) : digits;
  text = parts[0] + sign + grouped + (fraction ? decimal + fraction : '') + parts[1];
  if (texts.size >= TEXTS_KEPT) texts.clear();
  texts.set(number, text);
  return text;
}
