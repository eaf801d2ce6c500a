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

export function formatMoney(value: number | string | null | undefined, format: string = DEFAULT_MONEY_FORMAT): string {
  const parsed = typeof value === 'string' ? parseFloat(value) : Number(value);
  const number = Number.isFinite(parsed) ? parsed : 0;
  const fmt = format || DEFAULT_MONEY_FORMAT;
  const match = PLACEHOLDER.exec(fmt);
  const [decimals, thousands, decimal] = ROWS[match?.[1] ?? 'amount'] ?? ROWS.amount;
  const [whole, fraction] = number.toFixed(decimals).split('.');
  const sign = whole.startsWith('-') ? '-' : '';
  const digits = sign ? whole.slice(1) : whole;
  const grouped = digits.replace(/\B(?=(\d{3})+(?!\d))/g, thousands);
  const text = sign + grouped + (fraction ? decimal + fraction : '');
  return match ? fmt.replace(PLACEHOLDER, () => text) : fmt;
}
