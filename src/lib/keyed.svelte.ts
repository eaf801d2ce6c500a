/**
 * A value a store reads for what the user has open, read again whenever
 * that changes: `key` names what the value is read for (null: nothing to
 * read; keys are compared as JSON text); reading `value` asks `read` once
 * for a key it has not asked for since the key last changed, and gives the
 * answer of the current key, or null until it arrives. An answer for a key
 * that is no longer current is dropped. The store decides when to read;
 * the screens only read `value`.
 *
 *   #names = new KeyedRead(() => (this.ready ? [this.siteId] : null), () => this.mappingNames());
 *   get mapping() { return this.#names.value; }
 */
export class KeyedRead<K, V> {
  #answer = $state.raw<{ key: string; value: V } | null>(null);
  /** The key asked for last; not state, so that reading `value` writes none. */
  #asked: string | null = null;
  readonly #key: () => K | null;
  readonly #read: (key: K) => Promise<V>;
  readonly #failed: (error: unknown) => void;

  constructor(key: () => K | null, read: (key: K) => Promise<V>, failed: (error: unknown) => void = () => {}) {
    this.#key = key;
    this.#read = read;
    this.#failed = failed;
  }

  get value(): V | null {
    const wanted = this.#key();
    if (wanted === null) {
      this.#asked = null;
      return null;
    }
    const key = JSON.stringify(wanted);
    if (key !== this.#asked) {
      this.#asked = key;
      // Not awaited: the answer arrives as state.
      void this.#ask(key, wanted);
    }
    return this.#answer?.key === key ? this.#answer.value : null;
  }

  /** Forgets the answer and what was asked: the next read asks again. */
  reset(): void {
    this.#asked = null;
    this.#answer = null;
  }

  async #ask(key: string, wanted: K): Promise<void> {
    try {
      const value = await this.#read(wanted);
      if (this.#asked === key) this.#answer = { key, value };
    } catch (error) {
      if (this.#asked === key) this.#failed(error);
    }
  }
}
