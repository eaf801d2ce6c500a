/**
 * Claude Code's streamed JSON output, as a headless run delivers it line by
 * line (with the run's own `app.stderr` and `app.exit` lines): each line
 * becomes typed events, tool calls get names for people, and the events
 * fold into the state of a run that a view shows. Pure code, used by the
 * field-settings task.
 */
import { isPlainObject } from '../json';

export interface ClaudeTool {
  id: string;
  name: string;
  input: unknown;
}

export interface ClaudeDenial {
  tool: string;
  input: unknown;
}

export interface ClaudeResult {
  kind: 'result';
  ok: boolean;
  subtype: string;
  text: string;
  turns: number | null;
  durationMs: number | null;
  costUsd: number | null;
  denials: ClaudeDenial[];
  sessionId: string | null;
  /** Why a run failed before it got going (the result of a start-up failure has no text). */
  errors: string[];
}

/** Claude Code trying the API again after a failed request. */
export interface ClaudeRetry {
  attempt: number;
  /** How many tries it makes in all, when it says. */
  max: number | null;
  /** How long it waits before this try, when it says. */
  delayMs: number | null;
  /** The HTTP status of the failed request, when there was one. */
  status: number | null;
}

export type ClaudeEvent =
  | { kind: 'init'; sessionId: string | null; model: string | null; mcpServers: { name: string; status: string }[] }
  | { kind: 'text'; text: string }
  /** A new text block of Claude's answer begins: what is streamed next is a new text. */
  | { kind: 'text.start' }
  | { kind: 'thinking'; text: string }
  | { kind: 'message'; text: string; tools: ClaudeTool[]; error: string | null }
  | ({ kind: 'retry' } & ClaudeRetry)
  | { kind: 'tool.started'; tool: ClaudeTool }
  | { kind: 'tool.finished'; id: string; isError: boolean; output: string }
  | { kind: 'rate-limit'; info: Record<string, unknown> }
  | ClaudeResult
  | { kind: 'stderr'; text: string }
  | { kind: 'exit'; code: number | null }
  | { kind: 'unparsed'; line: string };

export type RunStepState = 'running' | 'done' | 'failed';

export interface RunStep {
  id: string;
  label: string;
  state: RunStepState;
}

export interface ClaudeRunState {
  state: 'running' | 'done' | 'failed' | 'stopped';
  sessionId: string | null;
  /** Claude's latest words. */
  text: string;
  steps: RunStep[];
  denials: ClaudeDenial[];
  result: ClaudeResult | null;
  /** The last error lines, at most `STDERR_KEPT`. */
  stderr: string[];
  /** What went wrong with the last answer, as Claude Code names it ("authentication_failed", "server_error", …), or null. */
  error: string | null;
  /** Claude Code is trying the API again; null once something else came. */
  retry: ClaudeRetry | null;
}

export const STDERR_KEPT = 50;
const OUTPUT_LIMIT = 700;

type Obj = Record<string, unknown>;

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const number = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const object = (v: unknown): Obj | null => (isPlainObject(v) ? v : null);
const objects = (v: unknown): Obj[] => (Array.isArray(v) ? v.map(object).filter((o): o is Obj => o !== null) : []);

/** A tool result's content as text: strings as they are, text blocks joined by line feeds, anything else as JSON; trimmed and cut to the limit. */
export function toolOutputText(content: unknown, limit = OUTPUT_LIMIT): string {
  let out: string;
  if (typeof content === 'string') out = content;
  else if (Array.isArray(content)) out = content.map((c) => text(object(c)?.text) ?? '').join('\n');
  else {
    try {
      out = JSON.stringify(content) ?? '';
    } catch {
      out = '';
    }
  }
  out = out.trim();
  return out.length > limit ? `${out.slice(0, limit)}…` : out;
}

/** The events of one line of a run's feed. */
export function parseClaudeLine(line: string): ClaudeEvent[] {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return [{ kind: 'unparsed', line }];
  }
  const v = object(value);
  if (!v) return [{ kind: 'unparsed', line }];
  switch (v.type) {
    case 'app.stderr':
      return [{ kind: 'stderr', text: text(v.text) ?? '' }];
    case 'app.exit':
      return [{ kind: 'exit', code: number(v.code) }];
    case 'system':
      if (v.subtype === 'api_retry') {
        const attempt = number(v.attempt);
        if (attempt === null) return [];
        return [{ kind: 'retry', attempt, max: number(v.max_retries), delayMs: number(v.retry_delay_ms), status: number(v.error_status) }];
      }
      if (v.subtype !== 'init') return [];
      return [
        {
          kind: 'init',
          sessionId: text(v.session_id),
          model: text(v.model),
          mcpServers: objects(v.mcp_servers).map((s) => ({ name: text(s.name) ?? '', status: text(s.status) ?? '' }))
        }
      ];
    case 'stream_event': {
      const event = object(v.event);
      const delta = object(event?.delta);
      if (event?.type === 'content_block_start') return object(event.content_block)?.type === 'text' ? [{ kind: 'text.start' }] : [];
      if (event?.type !== 'content_block_delta' || !delta) return [];
      if (delta.type === 'text_delta') {
        const t = text(delta.text);
        return t ? [{ kind: 'text', text: t }] : [];
      }
      if (delta.type === 'thinking_delta') {
        const t = text(delta.thinking);
        return t ? [{ kind: 'thinking', text: t }] : [];
      }
      return [];
    }
    case 'assistant': {
      const blocks = objects(object(v.message)?.content);
      const tools = blocks
        .filter((b) => b.type === 'tool_use')
        .map((b): ClaudeTool => ({ id: text(b.id) ?? '', name: text(b.name) ?? '', input: b.input }));
      const said = blocks
        .filter((b) => b.type === 'text')
        .map((b) => text(b.text) ?? '')
        .join('');
      const error = text(v.error);
      return [{ kind: 'message', text: said, tools, error }, ...tools.map((tool): ClaudeEvent => ({ kind: 'tool.started', tool }))];
    }
    case 'user':
      return objects(object(v.message)?.content)
        .filter((b) => b.type === 'tool_result')
        .map((b): ClaudeEvent => ({
          kind: 'tool.finished',
          id: text(b.tool_use_id) ?? '',
          isError: b.is_error === true,
          output: toolOutputText(b.content)
        }));
    case 'rate_limit_event':
      return [{ kind: 'rate-limit', info: object(v.rate_limit_info) ?? {} }];
    case 'result':
      return [
        {
          kind: 'result',
          ok: v.is_error !== true && v.subtype === 'success',
          subtype: text(v.subtype) ?? 'unknown',
          text: text(v.result) ?? '',
          turns: number(v.num_turns),
          durationMs: number(v.duration_ms),
          costUsd: number(v.total_cost_usd),
          denials: objects(v.permission_denials).map((d) => ({ tool: text(d.tool_name) ?? '', input: d.tool_input })),
          sessionId: text(v.session_id),
          errors: Array.isArray(v.errors) ? v.errors.filter((e): e is string => typeof e === 'string' && e.trim() !== '') : []
        }
      ];
    default:
      return [{ kind: 'unparsed', line }];
  }
}

const SERVER_LABELS: Record<string, string> = {
  'claude-in-chrome': 'Chrome',
  claude_ai_Webflow: 'Webflow',
  claude_ai_Figma: 'Figma',
  figma: 'Figma'
};

/** A tool's name for people: MCP tools as "<server> · <tool>", built-in tools as they are. */
export function toolLabel(name: string): string {
  const m = /^mcp__(.+?)__(.+)$/s.exec(name);
  if (!m) return name;
  const [, server, tool] = m;
  const label = SERVER_LABELS[server] ?? server.replace(/^claude_ai_/, '').replace(/[_-]+/g, ' ');
  return `${label} · ${tool.replaceAll('_', ' ')}`;
}

export function newRunState(): ClaudeRunState {
  return { state: 'running', sessionId: null, text: '', steps: [], denials: [], result: null, stderr: [], error: null, retry: null };
}

/**
 * Where each step id was last seen in a steps list, so that a long run's
 * tool events don't scan every earlier step. One index serves a chain of
 * lists made from each other: it is trusted for a list only while its
 * `length` is that list's length (lists of one chain with the same length
 * hold the same ids in the same places); the first list to grow from it
 * takes it along, any other is indexed afresh when asked.
 */
type StepIndex = { ids: Map<string, number>; length: number };
const stepIndexes = new WeakMap<readonly RunStep[], StepIndex>();

function stepIndex(steps: readonly RunStep[]): StepIndex {
  let index = stepIndexes.get(steps);
  if (!index || index.length !== steps.length) {
    index = { ids: new Map(steps.map((s, i) => [s.id, i])), length: steps.length };
    stepIndexes.set(steps, index);
  }
  return index;
}

/** The run's state after one more event; the given state is left as it was. */
export function reduceRun(state: ClaudeRunState, event: ClaudeEvent): ClaudeRunState {
  switch (event.kind) {
    case 'init':
      return event.sessionId ? { ...state, sessionId: event.sessionId } : state;
    case 'text':
      return { ...state, text: state.text + event.text, retry: null };
    case 'text.start':
      return { ...state, text: '', retry: null };
    case 'retry': {
      const { kind: _, ...retry } = event;
      return { ...state, retry };
    }
    case 'message': {
      if (!event.text && !event.error && !state.retry) return state;
      return { ...state, text: event.text || state.text, error: event.error ?? state.error, retry: null };
    }
    case 'tool.started': {
      const index = stepIndex(state.steps);
      if (index.ids.has(event.tool.id)) return state;
      const steps = [...state.steps, { id: event.tool.id, label: toolLabel(event.tool.name), state: 'running' as const }];
      index.ids.set(event.tool.id, state.steps.length);
      index.length = steps.length;
      stepIndexes.set(steps, index);
      return { ...state, steps };
    }
    case 'tool.finished': {
      const index = stepIndex(state.steps);
      const at = index.ids.get(event.id);
      if (at === undefined) return state;
      const steps = state.steps.slice();
      steps[at] = { ...steps[at], state: event.isError ? 'failed' : 'done' };
      stepIndexes.set(steps, index);
      return { ...state, steps };
    }
    case 'result':
      return {
        ...state,
        state: event.ok ? 'done' : 'failed',
        result: event,
        denials: event.denials,
        sessionId: event.sessionId ?? state.sessionId,
        text: event.text || state.text,
        retry: null
      };
    case 'stderr': {
      const stderr = state.stderr.length >= STDERR_KEPT ? state.stderr.slice(state.stderr.length - STDERR_KEPT + 1) : state.stderr.slice();
      stderr.push(event.text);
      return { ...state, stderr };
    }
    case 'exit':
      if (state.result) return state.retry ? { ...state, retry: null } : state;
      return { ...state, state: event.code === 0 ? 'done' : 'stopped', retry: null };
    default:
      return state;
  }
}

/** Claude Code's own word for a sign-in it doesn't have or that was refused. */
const SIGN_IN_ERROR = 'authentication_failed';

/**
 * Why a failed run failed, in Claude Code's words: the result's text, else
 * its first error (a start-up failure has no text), else the last error
 * line; and whether signing Claude Code in is what it needs. Null unless
 * the run failed.
 */
export function runFailure(log: ClaudeRunState): { reason: string; signIn: boolean } | null {
  if (log.state !== 'failed') return null;
  const reason = log.result?.text.trim() || log.result?.errors[0] || log.stderr.at(-1) || '';
  const signIn = log.error === SIGN_IN_ERROR || /\bnot logged in\b|\/login\b/i.test(reason);
  return { reason, signIn };
}

/** What a run shows while Claude Code tries the API again. */
export function retryText(retry: ClaudeRetry): string {
  const count = retry.max !== null ? `${retry.attempt} of ${retry.max}` : `try ${retry.attempt}`;
  const what = retry.status === null ? "Can't reach Claude's servers" : `Claude's servers answered ${retry.status}`;
  return `${what}, trying again (${count})`;
}
