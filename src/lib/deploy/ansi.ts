/**
 * Terminal output as plain text: operating-system commands, cursor and
 * colour sequences and stray control characters removed, cursor moves kept
 * as spaces and line breaks. Used to read wrangler's answers.
 */
/* eslint-disable no-control-regex -- these patterns are made of control characters */
const OSC = /\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)/g;
const FORWARD = /\u001b\[(\d*)C/g;
const POSITION = /\u001b\[\d*(?:;\d*)?[Hf]/g;
const CSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;
const ESCAPE = /\u001b[@-Z\\\]^_]/g;
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f]/g;
/* eslint-enable no-control-regex */

export function stripAnsi(text: string): string {
  return text
    .replace(OSC, '')
    .replace(FORWARD, (_, n: string) => ' '.repeat(Math.min(200, n === '' ? 1 : Number(n))))
    .replace(POSITION, '\n')
    .replace(CSI, '')
    .replace(ESCAPE, '')
    .replace(CONTROL, '');
}
