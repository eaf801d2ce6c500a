/** The deploy record of a site's Astro project, as the review reads it. */
import { astroProjectDir } from '../build/astro/project';
import { deployRecordFile, parseDeployRecord, type DeployRecord } from './facts';

/** The project's deploy record; null when it is missing, unreadable or not valid. */
export async function readDeployRecord(
  files: { read(relative: string): Promise<string> },
  siteFolder: string
): Promise<DeployRecord | null> {
  const text = await files.read(`${astroProjectDir(siteFolder)}/${deployRecordFile}`).catch(() => null);
  return text === null ? null : parseDeployRecord(text);
}
