/**
 * What the Check section's three rows say and offer: the collections' field
 * check, Tarnwick's script on the published home page, and the audit.
 */
import type { ClaudeWord } from './iterate';
import type { LoaderCheck } from './loader';

export interface CheckLine {
  text: string;
  square: 'on' | 'setup' | 'bad' | 'ok' | 'none';
  working?: boolean;
}

export function collectionsRow(input: { mapped: boolean; error: string; checked: boolean; fixes: number; checking: boolean }): {
  action: 'setup' | 'check';
  label: string;
  line: CheckLine;
} {
  const { mapped, error, checked, fixes } = input;
  const action = !mapped || (checked && fixes > 0) ? 'setup' : 'check';
  const label = action === 'setup' ? 'Open Setup' : input.checking ? 'Checking…' : 'Check again';
  let line: CheckLine;
  if (!mapped) line = { text: 'No collections chosen yet: Setup does it first.', square: 'setup' };
  else if (error) line = { text: `Couldn't read the fields back: ${error}`, square: 'bad' };
  else if (!checked) line = { text: 'Reading the fields back from Webflow…', square: 'on', working: true };
  else if (fixes === 0) line = { text: 'The fields and their settings read back right.', square: 'ok' };
  else line = { text: `${fixes} field setting${fixes === 1 ? '' : 's'} still to finish in the Designer.`, square: 'setup' };
  return { action, label, line };
}

export function loaderRow(loader: LoaderCheck | null, claude: ClaudeWord): { askClaude: boolean; checkAgain: boolean; line: CheckLine } {
  const askClaude = loader?.state === 'done' && loader.version !== '2.0' && claude === 'ready';
  const checkAgain = !!loader && loader.state !== 'checking' && loader.state !== 'unpublished';
  let line: CheckLine;
  if (!loader || loader.state === 'checking') line = { text: 'Reading the published home page…', square: 'on', working: true };
  else if (loader.state === 'unpublished') line = { text: "The site isn't published yet: nothing to read.", square: 'none' };
  else if (loader.state === 'failed') line = { text: `Couldn't read ${loader.url ?? ''}: ${loader.error ?? ''}`, square: 'bad' };
  else if (loader.version === '2.0') line = { text: 'Tarnwick 2.0, the version Studio and its skills build for.', square: 'ok' };
  else if (loader.version === '1.x')
    line = {
      text: "Tarnwick 1.x. Markup built for 2.0, by the skills or by hand, doesn't work on it: the site needs 2.0's loader in its custom code.",
      square: 'setup'
    };
  else line = { text: 'No Tarnwick script on the home page.', square: 'setup' };
  return { askClaude, checkAgain, line };
}

export function auditRow(claude: ClaudeWord, auditing: boolean, platform: string): { label: string; line: string; text: string } {
  const label =
    claude === 'ready'
      ? auditing
        ? 'Show the audit'
        : 'Audit with Claude'
      : claude === 'skills'
        ? 'Install the skills'
        : 'Set up Claude Code';
  const line =
    claude === 'setup'
      ? 'Needs your Claude Code, set up and signed in.'
      : claude === 'skills'
        ? "Needs Tarnwick's skills in your Claude Code."
        : auditing
          ? 'Claude is auditing the site, in the terminal.'
          : '';
  const how =
    platform === 'astro'
      ? "Claude reads the site's code and the pages it serves"
      : 'Claude reads the site through the Webflow MCP and from its published pages';
  return {
    label,
    line,
    text: `${how}, and reports what's broken, what's fragile, and what the store pays for and doesn't use. Each report is saved in the site's folder, to compare with the next.`
  };
}
