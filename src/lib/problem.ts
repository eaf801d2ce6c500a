/**
 * A problem the user is shown: what went wrong, what to do, and whether
 * "Try again" is offered. Every layer that fails in words the user reads
 * (the Webflow texts, the sync, the site records) gives one.
 */
export interface Problem {
  title: string;
  message: string;
  /** An address the user can open about it. */
  action?: { label: string; href: string };
  /** Whether "Try again" is offered. */
  retryable: boolean;
}
