/**
 * The rule every workbench store keeps for answers that arrive late: work
 * started for one site applies its answer only while that site is still the
 * selected one. The user may have moved on while a file was read or a
 * request ran; the late answer is then dropped, never shown on the next site.
 *
 *   const scope = new SiteScope(() => sites.selected?.id ?? null);
 *   await scope.apply(site.id, readSomething(site), (value) => (this.thing = value));
 */
export class SiteScope {
  readonly #current: () => string | null;

  constructor(current: () => string | null) {
    this.#current = current;
  }

  /** Whether the site is still the selected one. */
  isCurrent(siteId: string): boolean {
    return this.#current() === siteId;
  }

  /**
   * Waits for the answer and hands it to `use` when the site is still the
   * selected one; answers whether it was used. A failure reaches the caller
   * only while the site is still selected; a late failure is dropped too.
   */
  async apply<T>(siteId: string, answer: Promise<T>, use: (value: T) => void): Promise<boolean> {
    let value: T;
    try {
      value = await answer;
    } catch (error) {
      if (!this.isCurrent(siteId)) return false;
      throw error;
    }
    if (!this.isCurrent(siteId)) return false;
    use(value);
    return true;
  }
}
