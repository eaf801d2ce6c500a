/**
 * Ranking the command palette's commands against the typed query: letters
 * in order, with bonuses for consecutive letters and for word starts, and a
 * small cost per character so shorter texts win ties.
 */

export interface Command {
  id: string;
  label: string;
  group: string;
  keywords?: string;
  run: () => void;
}

const WORD_BREAK = /[\s/·&-]/;

/** The score of a text against a query, or null when it does not match. */
export function scoreCommand(query: string, text: string): number | null {
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  const t = text.toLowerCase();
  let from = 0;
  let score = 0;
  let previous = -2;
  for (const c of q) {
    if (c === ' ') continue;
    const p = t.indexOf(c, from);
    if (p < 0) return null;
    if (p === previous + 1) score += 3;
    if (p === 0 || WORD_BREAK.test(t[p - 1])) score += 2;
    score += 1;
    previous = p;
    from = p + 1;
  }
  return score - 0.01 * t.length;
}

/** The commands to show for a query, best first; equal scores keep their order. */
export function rankCommands<T extends Command>(commands: T[], query: string): T[] {
  if (query.trim() === '') return commands.slice();
  return commands
    .map((command, index) => {
      const label = scoreCommand(query, command.label) ?? -1;
      const rest = scoreCommand(query, `${command.group} ${command.keywords ?? ''}`);
      const score = Math.max(label, rest === null ? -1 : rest - 2);
      return { command, index, score };
    })
    .filter((r) => r.score >= 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((r) => r.command);
}
