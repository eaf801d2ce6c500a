/**
 * A Node shell of its own for each test: before each test a new `NodeShell`
 * (its app data and home folders fresh temporary folders) is the page
 * interface, the app data folder and the open store records are forgotten as
 * on a page reload; after it the interface is taken down and the folders
 * removed.
 *
 *   let shell: NodeShell;
 *   useNodeShell((created) => (shell = created));
 */
import { afterEach, beforeEach } from 'vitest';
import { setPageInterface } from '../shell/index';
import { NodeShell, type NodeShellOptions } from '../shell/node';
import { forgetAppDataFolder } from './appdata';
import { resetOpenStores } from './kv';

export function useNodeShell(onCreate: (shell: NodeShell) => void, options: () => NodeShellOptions = () => ({})): void {
  let shell: NodeShell | null = null;
  beforeEach(async () => {
    shell = await NodeShell.create(options());
    setPageInterface(shell);
    forgetAppDataFolder();
    resetOpenStores();
    onCreate(shell);
  });
  afterEach(async () => {
    setPageInterface(null);
    await shell?.dispose();
    shell = null;
  });
}
