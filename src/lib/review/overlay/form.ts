/**
 * The form of a new note: what was picked, the words, its kind and
 * severity. Opening it takes a screenshot first (the overlay steps aside
 * for it); the form then opens in the site popover or dialog the pick sits
 * in, if any, so that the site does not close that around it. Saving hands
 * the note to the application and ends the picking.
 *
 * Uses: the picking (./picking.ts) and the bar's Whole page.
 */
import { messageOf, type Ask } from './binding';
import { frames, h, onMac } from './dom';
import type { Layer } from './layer';
import { scroll, viewport } from './pick';
import type { OverlayState, Pick } from './types';

export type NoteForm = ReturnType<typeof noteForm>;

export function noteForm(state: OverlayState, layer: Layer, deps: { ask: Ask; stopPicking: () => void }) {
  const { root, formLayer, showOutline, stepAside, say, moveTo } = layer;
  const { ask } = deps;
  const formText = h('textarea', { class: 'answer-box' });
  formText.placeholder = "What's wrong, and what you expected instead";
  formText.required = true;
  const formWhat = h('div', { class: 'what' });
  const formError = h('div', { class: 'error' });
  const choice = (name: string, options_: Array<[string, string]>, chosen: string) =>
    h('fieldset', {}, [
      h('legend', { text: name === 'type' ? 'Kind' : 'Severity' }),
      ...options_.map(([value, label]) => {
        const input = h('input', { type: 'radio' });
        input.name = name;
        input.value = value;
        input.checked = value === chosen;
        return h('label', {}, [input, h('span', { text: label })]);
      })
    ]);
  const kinds = choice('type', [['design', 'Design'], ['behaviour', 'Behaviour'], ['other', 'Other']], 'design'); // prettier-ignore
  const severities = choice('severity', [['low', 'Low'], ['medium', 'Medium'], ['high', 'High']], 'medium'); // prettier-ignore
  const formCancel = h('button', { class: 'button', text: 'Cancel', type: 'button' });
  const formSave = h('button', { class: 'button primary', type: 'submit' }, [
    h('span', { text: 'Save note' }),
    h('span', { class: 'key', text: onMac() ? '⌘↵' : 'Ctrl+↵' })
  ]);
  const form = h('form', { class: 'form' }, [
    h('div', { class: 'heading', text: 'New note' }),
    formWhat,
    formText,
    kinds,
    severities,
    formError,
    h('div', { class: 'actions' }, [formCancel, formSave])
  ]);
  formLayer.append(form);

  function cancel(): void {
    state.picked = null;
    close();
    showOutline(null, null);
  }

  function close(): void {
    if (formLayer.matches(':popover-open')) formLayer.hidePopover();
    formText.value = '';
    formError.textContent = '';
    moveTo(document.documentElement);
  }

  async function open(pick: Pick): Promise<void> {
    state.picked = pick;
    showOutline(pick.box, null);
    stepAside(true);
    await frames(2);
    const capture = await ask('capture', { rect: pick.box, viewport: viewport(), scroll: scroll() }).then(
      (key) => (typeof key === 'string' ? key : null),
      () => null
    );
    stepAside(false);
    if (state.picked !== pick) return;
    formWhat.textContent = pick.description;
    formError.textContent = '';
    form.dataset.capture = capture ?? '';
    const holder = pick.node?.closest('[popover]:popover-open, dialog[open]') ?? document.documentElement;
    moveTo(holder);
    formLayer.showPopover();
    formText.focus();
  }

  async function save(): Promise<void> {
    const words = formText.value.trim();
    const pick = state.picked;
    if (!words || !pick) return;
    formSave.disabled = true;
    try {
      const value = (name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]:checked`)?.value;
      await ask('save', {
        ...pick.where,
        element: pick.element,
        tarnwick: pick.tarnwick,
        note: words,
        type: value('type') ?? 'design',
        severity: value('severity') ?? 'medium',
        capture: form.dataset.capture || null
      });
      cancel();
      deps.stopPicking();
      say('Note saved in Studio');
    } catch (error) {
      formError.textContent = `Couldn't save the note: ${messageOf(error)}`;
    } finally {
      formSave.disabled = false;
    }
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    void save();
  });
  formCancel.addEventListener('click', () => cancel());

  return { open, save, cancel };
}
