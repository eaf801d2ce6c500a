/**
 * Escape on a page that covers the workbench (Claude Code, What's new)
 * closes it, as its Close button does, unless something in front of it
 * takes the key: an open dialog or the command palette, a terminal, or a
 * field being typed in.
 * Uses: ClaudeCodeSetup, ChangelogPage.
 */
export function closesOnEscape(event: KeyboardEvent, doc: Document = document): boolean {
  if (event.key !== 'Escape' || event.defaultPrevented) return false;
  if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return false;
  if (doc.querySelector('dialog[open], [role="dialog"]')) return false;
  const target = event.target as Element | null;
  if (target?.closest?.('.xterm, input, textarea, select, [contenteditable="true"]')) return false;
  return true;
}
