/**
 * `ReviewOverlay`: the overlay's script text that the review browser runs in
 * every page of the reviewed site (its source: ./overlay.ts; its build:
 * ./build.js).
 */
import script from 'virtual:review-overlay';
import type { OverlayOptions } from './overlay';

/** How long the overlay waits for the application's answer to a question. */
export const ANSWER_MS = 30000;

export function ReviewOverlay(options: Partial<OverlayOptions> = {}): string {
  const given: OverlayOptions = { ...options, answerMs: options.answerMs ?? ANSWER_MS };
  return `${script}(${JSON.stringify(given)});\n`;
}
