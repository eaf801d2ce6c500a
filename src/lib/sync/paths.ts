/**
 * The one check that a site id or run id is safe as a single file name in
 * the app data folder's `logs/`, `reports/` and `backups/`. Ids come from the
 * account service and from file contents; one with "/", ".." or other
 * characters could name a file outside its folder, so it is refused.
 */
const SEGMENT = /^[A-Za-z0-9_-][A-Za-z0-9_.-]*$/;

export function checkedSegment(value: string, what: string): string {
  const text = String(value ?? '');
  if (!SEGMENT.test(text) || text.includes('..') || text.length > 200) {
    throw new Error(`The ${what} "${text.slice(0, 60)}" can't name a file.`);
  }
  return text;
}
