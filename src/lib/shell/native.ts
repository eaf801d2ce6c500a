/**
 * The program's own native commands as typed functions (their names and
 * argument shapes come from the table in ./commands.ts): the support chat
 * window and the sign-in window. Failures reject with a `ShellError` of the
 * command's text.
 */
import { invoke } from './index';

export const chatWindow = {
  /** Shows the support chat window, making it first when there is none. */
  open: () => invoke('open_chat').then(() => {})
};

export const signInWindow = {
  /** Opens the sign-in window on `url`; its callback address has the scheme `scheme`. */
  open: (url: string, scheme: string) => invoke('sign_in_window', { url, scheme }).then(() => {}),
  close: () => invoke('sign_in_window_close').then(() => {})
};
