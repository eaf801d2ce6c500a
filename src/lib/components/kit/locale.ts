/**
 * The country of a language tag ("pt" → BR, "pt-PT" → PT, "cy" → GB-WLS)
 * and the flag images the kit ships, loaded only when first shown.
 */

const LANGUAGE_COUNTRY: Record<string, string> = {
  af: 'ZA',
  am: 'ET',
  az: 'AZ',
  bg: 'BG',
  bn: 'BD',
  bs: 'BA',
  ca: 'ES',
  cs: 'CZ',
  cy: 'GB-WLS',
  da: 'DK',
  de: 'DE',
  el: 'GR',
  en: 'GB',
  es: 'ES',
  et: 'EE',
  fa: 'IR',
  fi: 'FI',
  fr: 'FR',
  ga: 'IE',
  gu: 'IN',
  ha: 'NG',
  he: 'IL',
  hi: 'IN',
  hr: 'HR',
  ht: 'HT',
  hu: 'HU',
  hy: 'AM',
  id: 'ID',
  is: 'IS',
  it: 'IT',
  ja: 'JP',
  ka: 'GE',
  kk: 'KZ',
  kn: 'IN',
  ko: 'KR',
  lt: 'LT',
  lv: 'LV',
  mk: 'MK',
  ml: 'IN',
  mn: 'MN',
  mr: 'IN',
  ms: 'MY',
  mt: 'MT',
  nl: 'NL',
  no: 'NO',
  pa: 'IN',
  pl: 'PL',
  pt: 'BR',
  ps: 'AF',
  ro: 'RO',
  ru: 'RU',
  si: 'LK',
  sk: 'SK',
  sl: 'SI',
  so: 'SO',
  sq: 'AL',
  sr: 'RS',
  sv: 'SE',
  sw: 'KE',
  ta: 'IN',
  te: 'IN',
  th: 'TH',
  tl: 'PH',
  tr: 'TR',
  uk: 'UA',
  ur: 'PK',
  uz: 'UZ',
  vi: 'VN',
  zh: 'CN'
};

const EXTRA_FLAGS = [
  'TW',
  'AF',
  'CA',
  'PT',
  'MX',
  'US',
  'AU',
  'NZ',
  'IE',
  'BR',
  'AE',
  'SA',
  'EG',
  'MA',
  'QA',
  'KW',
  'AT',
  'CH',
  'BE',
  'LU',
  'AR',
  'CL',
  'CO',
  'PE',
  'IN',
  'HK',
  'SG',
  'ZA'
];

/** The countries that have a flag image. */
export const FLAG_COUNTRIES: readonly string[] = [...new Set([...Object.values(LANGUAGE_COUNTRY), ...EXTRA_FLAGS])].sort();

/** The country of a language tag, or null. */
export function countryOf(tag: string): string | null {
  const parts = String(tag ?? '')
    .replace(/_/g, '-')
    .split('-');
  const language = parts[0]?.toLowerCase() ?? '';
  if (!language) return null;
  const region = parts.slice(1).find((p) => /^[a-z]{2}$/i.test(p));
  if (region) return region.toUpperCase();
  return LANGUAGE_COUNTRY[language] ?? null;
}

/** The tooltip of a language tag: "<tag> (<country>)", or the tag alone. */
export function localeTitle(tag: string): string {
  const country = countryOf(tag);
  return country ? `${tag} (${country})` : tag;
}
