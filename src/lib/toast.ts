/**
 * Toasts: short messages at the bottom right of the window. Owners call
 * `toast(title, options)` or its `success`, `error`, `warning` and `info`
 * forms; the toaster in the root layout draws them with the kit's classes.
 */
import { toast as sonner } from 'svelte-sonner';

export interface ToastOptions {
  description?: string;
  /** How long the toast stays, in milliseconds. */
  duration?: number;
  action?: { label: string; onClick: () => void };
}

export type ToastKind = 'success' | 'error' | 'warning' | 'info';

/** How long a toast stays when its owner does not say. */
export const DEFAULT_TOAST_DURATION = 6000;

function sonnerOptions(options: ToastOptions) {
  return {
    description: options.description,
    duration: options.duration ?? DEFAULT_TOAST_DURATION,
    action: options.action ? { label: options.action.label, onClick: () => options.action!.onClick() } : undefined
  };
}

function show(kind: ToastKind | null, title: string, options: ToastOptions = {}): string | number {
  const o = sonnerOptions(options);
  return kind ? sonner[kind](title, o) : sonner(title, o);
}

export const toast = Object.assign((title: string, options?: ToastOptions) => show(null, title, options), {
  success: (title: string, options?: ToastOptions) => show('success', title, options),
  error: (title: string, options?: ToastOptions) => show('error', title, options),
  warning: (title: string, options?: ToastOptions) => show('warning', title, options),
  info: (title: string, options?: ToastOptions) => show('info', title, options),
  dismiss: (id?: string | number) => sonner.dismiss(id)
});

/**
 * Keeps toasts out of the way: while the pointer is over a toast (but not
 * over its own button) the toast is marked see-through, and the styles let
 * it fade; pointer events pass through toasts anyway, so the control under
 * one is pressed as if it were not there. Answers the function that stops.
 * Uses: the root layout.
 */
export function seeThroughToasts(win: Window = window): () => void {
  const doc = win.document;
  function move(event: PointerEvent) {
    for (const el of doc.querySelectorAll<HTMLElement>('[data-sonner-toast]')) {
      const r = el.getBoundingClientRect();
      const over = event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
      const onButton = [...el.querySelectorAll('button')].some((b) => {
        const br = b.getBoundingClientRect();
        return event.clientX >= br.left && event.clientX <= br.right && event.clientY >= br.top && event.clientY <= br.bottom;
      });
      el.toggleAttribute('data-see-through', over && !onButton);
    }
  }
  function leave() {
    for (const el of doc.querySelectorAll<HTMLElement>('[data-see-through]')) el.removeAttribute('data-see-through');
  }
  win.addEventListener('pointermove', move, { passive: true });
  doc.documentElement.addEventListener('pointerleave', leave);
  return () => {
    win.removeEventListener('pointermove', move);
    doc.documentElement.removeEventListener('pointerleave', leave);
  };
}
