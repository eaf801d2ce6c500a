/**
 * The app's own window, as its frame handles it: a drag on a drag region of
 * the page moves the window, and the frame's close button closes it (which
 * quits the app).
 */
import { window as shellWindow } from '../shell/facilities';

export const appWindow = {
  startDragging: () => shellWindow.startDragging(),
  close: () => shellWindow.close()
};
