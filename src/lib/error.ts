/**
 * The base of the program's own errors. Each kind names itself (`name`, kept
 * as written in a minified build) and carries its own fields; anything else
 * thrown is someone else's error. `errorMessage()` turns any of them into the
 * text shown.
 */
export abstract class StudioError extends Error {
  abstract override readonly name: string;
}

/** The message of any thrown or rejected value, as plain text. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message || error.name;
  if (error && typeof error === 'object' && 'message' in error) {
    const { message } = error;
    if (typeof message === 'string') return message;
  }
  if (error === undefined || error === null) return 'Unknown error';
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
