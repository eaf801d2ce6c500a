/**
 * The overlay's style sheet, its only static markup: it goes into the
 * overlay's shadow root, so the site's styles and the overlay's never meet.
 *
 * Uses: the overlay's entry (./overlay.ts).
 */
export const STYLE = `
:host { --orange: #ff6d2f; --dark: #171717; }
.layer, .form-layer { position: fixed; inset: 0; width: 100vw; height: 100vh; margin: 0; padding: 0; border: 0;
  background: transparent; overflow: visible; pointer-events: none; font: 13px/1.4 system-ui, -apple-system, sans-serif; color: var(--dark); }
.layer > *, .form-layer > * { pointer-events: auto; }
.layer > .outline, .layer > .tip, .layer > .pins { pointer-events: none; }
.pins > * { pointer-events: auto; }
[hidden] { display: none !important; }
button { font: inherit; cursor: pointer; }
.bar { position: fixed; left: 50%; bottom: 16px; transform: translateX(-50%); min-height: 44px; box-sizing: border-box; display: flex;
  align-items: center; gap: 8px; padding: 6px 10px; background: #fff; border-radius: 3px; box-shadow: 0 4px 20px rgba(0,0,0,.18);
  white-space: nowrap; }
.tab { position: fixed; right: 16px; bottom: 16px; display: flex; gap: 6px; align-items: center; padding: 8px 10px; border: 0;
  background: #fff; border-radius: 3px; box-shadow: 0 4px 20px rgba(0,0,0,.18); }
.mark { display: inline-flex; align-items: center; gap: 6px; font-weight: 600; }
.square { width: 10px; height: 10px; background: var(--orange); display: inline-block; }
.button { border: 1px solid #ddd; background: #fff; border-radius: 3px; padding: 5px 9px; display: inline-flex; gap: 6px; align-items: center; }
.button.primary { background: var(--orange); border-color: var(--orange); color: #fff; }
.button.dark { background: var(--dark); border-color: var(--dark); color: #fff; }
.button:disabled { opacity: .5; cursor: default; }
.key, .tip, .position, .tag, .who { font-family: ui-monospace, SFMono-Regular, Menlo, monospace; font-size: 11px; }
.key { opacity: .75; }
.count { font-weight: 600; }
.hint { color: #555; }
.nav-arrow { border: 0; background: transparent; font-size: 16px; padding: 0 4px; }
.bar.picking { outline: 2px solid var(--orange); }
.outline { position: fixed; display: none; box-sizing: border-box; border: 2px solid var(--orange); background: rgba(255,109,47,.1); }
.tip { position: fixed; display: none; background: var(--dark); color: #fff; padding: 3px 6px; border-radius: 3px; white-space: nowrap; }
.pin { position: fixed; left: 0; top: 0; visibility: hidden; width: 22px; height: 22px; border-radius: 11px 11px 11px 0; border: 2px solid #fff; background: var(--dark);
  color: #fff; font-size: 11px; font-weight: 700; padding: 0; box-shadow: 0 2px 6px rgba(0,0,0,.3); }
.pin.open { background: var(--orange); }
.panel { position: fixed; display: none; width: 340px; max-height: 60vh; overflow: auto; box-sizing: border-box; background: #fff;
  border-radius: 3px; box-shadow: 0 8px 30px rgba(0,0,0,.2); padding: 12px; }
.panel.on { display: block; }
.list { width: 380px; }
.close { position: absolute; right: 6px; top: 4px; border: 0; background: transparent; font-size: 16px; }
.heading { font-weight: 600; margin-bottom: 6px; }
.tags { display: flex; gap: 4px; flex-wrap: wrap; margin-bottom: 4px; }
.tag { padding: 1px 5px; border-radius: 2px; background: #f1f1f1; }
.tag.orange { background: #fff0e8; color: #c2410c; }
.tag.green { background: #e8f7ee; color: #15803d; }
.tag.red { background: #fdecec; color: #b91c1c; }
.words { white-space: pre-wrap; margin: 4px 0; }
.reply { margin: 6px 0; padding-left: 8px; border-left: 2px solid #eee; white-space: pre-wrap; }
.who { color: #666; }
.claude-line, .hint-line, .not-here, .empty, .what { color: #666; margin: 4px 0; }
.error { color: #b91c1c; min-height: 1em; }
textarea { box-sizing: border-box; width: 100%; min-height: 56px; font: inherit; border: 1px solid #ddd; border-radius: 3px; padding: 6px; resize: vertical; }
.actions { display: flex; gap: 6px; flex-wrap: wrap; justify-content: flex-end; margin-top: 6px; }
hr { border: 0; border-top: 1px solid #eee; margin: 10px 0; }
.toast { position: fixed; left: 50%; bottom: calc(var(--bar, 44px) + 28px); transform: translateX(-50%); background: var(--dark); color: #fff;
  padding: 6px 10px; border-radius: 3px; display: none; }
.toast.on { display: block; }
.toast.bad { background: #b91c1c; }
.waiting { position: fixed; left: 50%; bottom: calc(var(--bar, 44px) + 24px); transform: translateX(-50%); background: #fff; padding: 6px 10px;
  border-radius: 3px; box-shadow: 0 4px 20px rgba(0,0,0,.18); display: none; gap: 8px; align-items: center; }
.waiting.on { display: flex; }
.blink { width: 8px; height: 8px; background: var(--orange); animation: blink 1s steps(2) infinite; }
@keyframes blink { 50% { opacity: 0; } }
.link { border: 0; background: transparent; color: var(--orange); text-decoration: underline; }
.form { position: fixed; right: 16px; bottom: calc(var(--bar, 44px) + 28px); width: 360px; box-sizing: border-box; background: #fff;
  border-radius: 3px; box-shadow: 0 8px 30px rgba(0,0,0,.2); padding: 12px; display: flex; flex-direction: column; gap: 6px; }
fieldset { border: 0; padding: 0; margin: 0; display: flex; gap: 10px; align-items: center; }
legend { float: left; margin-right: 6px; color: #666; }
.aside .bar, .aside .tab, .aside .pins, .aside .panel, .aside .toast, .aside .tip, .aside .waiting { visibility: hidden; }
.aside .outline { background: transparent; }
@media (max-width: 560px) {
  .bar { flex-wrap: wrap; white-space: normal; width: calc(100vw - 24px); }
  .key, .word { display: none; }
  .panel, .list, .form { width: calc(100vw - 24px); }
  .form { right: 12px; }
}
`;
