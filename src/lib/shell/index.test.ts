import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Channel, invoke, listen, setPageInterface, ShellError, type PageInterface } from './index';
import { errorMessage, StudioError } from '../error';
import { FakeShell } from './testing';

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  setPageInterface(shell);
});

afterEach(() => {
  setPageInterface(null);
  delete (globalThis as { window?: unknown }).window;
});

/** `invoke` without the table's types, for names the bridge's own tests make up. */
const invokeAny = invoke as unknown as (name: string, args?: Record<string, unknown>) => Promise<unknown>;

/** A page interface whose invoke is the given function. */
function failingWith(invokeImpl: () => Promise<unknown>): PageInterface {
  return { invoke: invokeImpl, Channel: shell.Channel };
}

describe('invoke', () => {
  it('sends the name and JSON arguments and answers the result', async () => {
    shell.handle('fs.stat', (args) => ({ path: args.path, size: 3 }));
    await expect(invoke('fs.stat', { path: '/tmp/site' })).resolves.toEqual({ path: '/tmp/site', size: 3 });
    expect(shell.calls).toEqual([{ name: 'fs.stat', args: { path: '/tmp/site' } }]);
  });

  it.each([
    ['an Error object', () => Promise.reject(new Error('disk full')), 'disk full'],
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- what the native side rejects with
    ['a string', () => Promise.reject('no such file'), 'no such file'],
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- what a facility may reject with
    ['an object with a message', () => Promise.reject({ message: 'denied' }), 'denied'],
    [
      'a synchronous throw',
      () => {
        throw new TypeError('not callable');
      },
      'not callable'
    ]
  ])('rejects with a ShellError of the text when the interface fails with %s', async (_, impl, text) => {
    setPageInterface(failingWith(impl));
    const error = await invoke('fs.read_text_file', { path: 'x' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ShellError);
    expect(error).toBeInstanceOf(StudioError);
    expect((error as ShellError).message).toBe(text);
  });

  it('rejects with a ShellError for an unknown command', async () => {
    await expect(invokeAny('no_such_command')).rejects.toThrow(new ShellError('Unknown command: no_such_command'));
  });

  it('rejects with a ShellError when the page has no shell', async () => {
    setPageInterface(null);
    const error = await invoke('open_chat').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ShellError);
    expect(errorMessage(error)).toMatch(/not available/);
  });

  it('uses window.__shell unless another interface is installed', async () => {
    setPageInterface(null);
    const native = new FakeShell().handle('open_chat', () => 'opened');
    (globalThis as { window?: unknown }).window = { __shell: native };
    await expect(invoke('open_chat')).resolves.toBe('opened');
    expect(shell.calls).toEqual([]);
  });
});

describe('Channel', () => {
  it('serialises as its channel reference, also when nested in the arguments', async () => {
    let received: Record<string, unknown> = {};
    shell.handle('pty_spawn', (args) => {
      received = args;
      return null;
    });
    const output = new Channel<string>();
    await invokeAny('pty_spawn', { onOutput: output, options: { streams: [output] } });
    const ref = { __channel__: output.id };
    expect(received).toEqual({ onOutput: ref, options: { streams: [ref] } });
    expect(JSON.stringify(output)).toBe(JSON.stringify(ref));
  });

  it('delivers messages to the handler in the order they were sent', async () => {
    const got: number[] = [];
    shell.handle('count', (args, native) => {
      for (let i = 0; i < 1000; i++) native.send(args.onNumber, i);
      return null;
    });
    await invokeAny('count', { onNumber: new Channel<number>((n) => got.push(n)) });
    await shell.flush();
    expect(got).toEqual(Array.from({ length: 1000 }, (_, i) => i));
  });

  it('keeps messages that arrive before a handler is set', async () => {
    const channel = new Channel<string>();
    shell.send(channel.toJSON(), 'first');
    shell.send(channel.toJSON(), 'second');
    await shell.flush();
    const got: string[] = [];
    channel.onmessage = (m) => got.push(m);
    shell.send(channel.toJSON(), 'third');
    await shell.flush();
    expect(got).toEqual(['first', 'second', 'third']);
  });
});

describe('listen', () => {
  it('registers a channel for the event and delivers each emitted event', async () => {
    const got: unknown[] = [];
    await listen<{ n: number }>('app-reopen', (e) => got.push(e));

    expect(shell.calls).toEqual([{ name: 'event.listen', args: { event: 'app-reopen', handler: { __channel__: expect.any(Number) } } }]);
    shell.emit('app-reopen', { n: 1 });
    shell.emit('deep-link', { n: 2 });
    shell.emit('app-reopen', { n: 3 });
    await shell.flush();
    expect(got).toEqual([
      { event: 'app-reopen', payload: { n: 1 } },
      { event: 'app-reopen', payload: { n: 3 } }
    ]);
  });

  it('unlistens with the id the shell answered, once, and delivers nothing afterwards', async () => {
    const answered: unknown[] = [];
    const forward = shell.invoke.bind(shell);
    shell.invoke = async (name, args) => {
      const answer = await forward(name, args);
      if (name === 'event.listen') answered.push(answer);
      return answer;
    };
    new Channel(); // so that channel ids and listener ids differ
    await listen('app-reopen', () => {});
    const got: unknown[] = [];
    const unlisten = await listen('app-reopen', (e) => got.push(e));
    const id = answered[1];

    await unlisten();
    await unlisten();
    expect(shell.calls.filter((c) => c.name === 'event.unlisten')).toEqual([{ name: 'event.unlisten', args: { event: 'app-reopen', id } }]);
    expect(shell.listenerCount('app-reopen')).toBe(1);

    shell.emit('app-reopen', null);
    await shell.flush();
    expect(got).toEqual([]);
  });

  it("rejects with the shell's text when it refuses the listener", async () => {
    await expect(listen('', () => {})).rejects.toThrow(new ShellError('event.listen: "event" must be a non-empty string'));
  });
});
