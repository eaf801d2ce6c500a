/**
 * Two readings of a site's Astro project that the deploy store needs: how
 * it is hosted (its Astro configuration caches pages on demand, or it is
 * built as static pages) and which package manager runs it (its lock file
 * decides; without one, pnpm when it is installed). Also the project's
 * deploy record as the review reads it.
 */
import { deployRecordFile, parseDeployRecord, type DeployRecord, type HostingMode } from './facts';

/** "on-demand" when the configuration sets `cache: {`; "static" otherwise; null without one. */
export function hostingMode(config: string | null): HostingMode | null {
  if (config === null) return null;
  return /\bcache\s*:\s*\{/.test(config) ? 'on-demand' : 'static';
}

export type PackageManager = 'npm' | 'pnpm';

/** The lock file first (pnpm's wins over npm's), then whether pnpm is found. */
export async function packageManagerOf(entries: string[], pnpmFound: () => Promise<boolean>): Promise<PackageManager> {
  if (entries.includes('pnpm-lock.yaml')) return 'pnpm';
  if (entries.includes('package-lock.json')) return 'npm';
  return (await pnpmFound().catch(() => false)) ? 'pnpm' : 'npm';
}

/** The project folder of a site folder, relative to the Studio folder. */
export const projectFolderOf = (siteFolder: string): string => `${siteFolder}/astro`;

/** The project's deploy record; null when it is missing, unreadable or not valid. */
export async function readDeployRecord(
  files: { read(relative: string): Promise<string> },
  siteFolder: string
): Promise<DeployRecord | null> {
  const text = await files.read(`${projectFolderOf(siteFolder)}/${deployRecordFile}`).catch(() => null);
  return text === null ? null : parseDeployRecord(text);
}
