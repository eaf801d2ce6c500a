/**
 * The flag images (3:2) of the countries in `FLAG_COUNTRIES`, each loaded
 * only when first asked for.
 */
const loaders = import.meta.glob<string>(
  [
    '/node_modules/country-flag-icons/3x2/{AE,AF,AL,AM,AR,AT,AU,AZ,BA,BD,BE,BG,BR,CA,CH,CL,CN,CO,CZ,DE,DK,EE,EG,ES,ET,FI,FR,GB,GE,GR,HK,HR,HT,HU,ID,IE,IL,IN,IR,IS,IT,JP,KE,KR,KW,KZ,LK,LT,LU,LV,MA,MK,MN,MT,MX,MY,NG,NL,NO,NZ,PE,PH,PK,PL,PT,QA,RO,RS,RU,SA,SE,SG,SI,SK,SO,TH,TR,TW,UA,US,UZ,VN,ZA}.svg',
    '/node_modules/country-flag-icons/3x2/GB-WLS.svg'
  ],
  { query: '?url', import: 'default' }
);

const cache = new Map<string, Promise<string | null>>();

/** The address of a country's flag image, or null when the kit has none. */
export function flagUrl(country: string): Promise<string | null> {
  let url = cache.get(country);
  if (!url) {
    const load = loaders[`/node_modules/country-flag-icons/3x2/${country}.svg`];
    url = load ? load().catch(() => null) : Promise.resolve(null);
    cache.set(country, url);
  }
  return url;
}

/** How many flag images the kit carries. */
export const flagCount = Object.keys(loaders).length;
