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
