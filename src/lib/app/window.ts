/**
 * The app's own window: a drag on a drag region of the page moves it, the
 * frame's close button closes it (which quits the app), and the review and
 * the workbench bring it to the front or ask whether it has the focus.
 */
import { window as shellWindow } from '../shell/facilities';

export const appWindow = {
  startDragging: () => shellWindow.startDragging(),
  close: () => shellWindow.close(),
  isFocused: () => shellWindow.isFocused(),
  /** Shows the window and gives it the focus. */
  toFront: async () => {
    await shellWindow.show();
    await shellWindow.setFocus();
  }
};
