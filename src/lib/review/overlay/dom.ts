/**
 * Small helpers of the review overlay: making elements (text always as text
 * nodes), tidying texts, waiting for frames, a page's path.
 *
 * Uses: the overlay's modules.
 */

export const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();
export const cut = (text: string, n: number) => (text.length > n ? text.slice(0, n) : text);

export const frames = (n: number) => new Promise<void>((resolve) => {
  const step = (left: number) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
  step(n);
}); // prettier-ignore

export const pagePath = (address: string) => {
  try {
    return new URL(address).pathname.replace(/\/+$/, '') || '/';
  } catch {
    return address;
  }
};

/** Whether the keys to show are a Mac's. */
export const onMac = () => navigator.platform.includes('Mac');

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: { class?: string; text?: string; title?: string; type?: string } = {},
  children: Array<Node | null | false> = []
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props.class) el.className = props.class;
  if (props.text !== undefined) el.textContent = props.text;
  if (props.title) el.title = props.title;
  if (props.type) el.setAttribute('type', props.type);
  for (const child of children) if (child) el.append(child);
  return el;
}
