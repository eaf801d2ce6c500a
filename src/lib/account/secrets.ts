/**
 * `SecretStore`: the one way the UI reads and writes secrets (the account's
 * OAuth token record, each site's Webflow token). Nothing else keeps a
 * token; no store file, log or report holds one.
 *
 * - `ShellSecretStore` (`../app/account.ts`): the shell's secret facility,
 *   which keeps secrets in the system keyring.
 * - `MemorySecretStore`: tests.
 *
 * Keys are short texts such as `account/token` or `sites/token/<siteId>`.
 */
export interface SecretStore {
  /** The secret, or null when none is stored under the key. */
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  /** Removes the secret; a missing one is no error. */
  delete(key: string): Promise<void>;
  /** The keys that begin with `prefix`. */
  keys(prefix: string): Promise<string[]>;
}

export const ACCOUNT_TOKEN_KEY = 'account/token';
export const SITE_TOKEN_PREFIX = 'sites/token/';
export const siteTokenKey = (siteId: string) => `${SITE_TOKEN_PREFIX}${siteId}`;

/** Removes every secret whose key begins with `prefix`. */
export async function deleteAll(store: SecretStore, prefix: string): Promise<void> {
  for (const key of await store.keys(prefix)) await store.delete(key);
}

export class MemorySecretStore implements SecretStore {
  readonly values = new Map<string, string>();

  async get(key: string) {
    return this.values.get(key) ?? null;
  }
  async set(key: string, value: string) {
    this.values.set(key, value);
  }
  async delete(key: string) {
    this.values.delete(key);
  }
  async keys(prefix: string) {
    return [...this.values.keys()].filter((k) => k.startsWith(prefix));
  }
}
