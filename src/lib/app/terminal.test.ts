import { afterEach, expect, test } from 'vitest';
import { setPageInterface } from '../shell/index';
import { FakeShell } from '../shell/testing';
import { pane } from './terminal';

afterEach(() => setPageInterface(null));

test("a pane's reads reach the output as bytes, in order, and its end reaches exit once, last", async () => {
  const shell = new FakeShell().handle('pty_open', (args, fake) => {
    fake.send(args.onOutput, Buffer.from('echo é\r\n').toString('base64'));
    fake.send(args.onOutput, Buffer.from([0xff, 0x00]).toString('base64'));
    fake.send(args.onOutput, '__EXIT__');
    return 7;
  });
  setPageInterface(shell);
  const seen: Array<number[] | 'exit'> = [];
  const id = await pane.open(
    { cwd: '/tmp/site', cols: 80, rows: 24, run: null },
    { output: (bytes) => seen.push([...bytes]), exit: () => seen.push('exit') }
  );
  await shell.flush();
  expect(id).toBe(7);
  expect(shell.calls[0].args).toMatchObject({ cwd: '/tmp/site', cols: 80, rows: 24, run: null, onOutput: { __channel__: 1 } });
  expect(seen).toEqual([[...Buffer.from('echo é\r\n')], [0xff, 0x00], 'exit']);
});
