/**
 * The base of the program's own errors. Each kind names itself (`name`, kept
 * as written in a minified build) and carries its own fields; anything else
 * thrown is someone else's error. `errorMessage()` (src/lib/shell) turns any of
 * them into the text shown.
 */
export abstract class StudioError extends Error {
  abstract override readonly name: string;
}
