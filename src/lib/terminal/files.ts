/**
 * The prompt files' access through the shell's file facility (the Studio
 * folder is in its scope).
 */
import { fs } from '../shell/facilities';
import type { PromptFiles } from './commands';

export const shellPromptFiles: PromptFiles = {
  mkdir: (path) => fs.mkdir(path, { recursive: true }),
  writeText: (path, text) => fs.writeTextFile(path, text),
  list: async (path) => (await fs.readDir(path)).map((e) => e.name),
  remove: (path) => fs.remove(path)
};
