#!/usr/bin/env node
// Answers as a real program did: prints a recorded fixture's standard output
// and standard error (with $HOME as this HOME) and exits with its code. The
// fakes use it for the cases that were recorded.
//   node replay.mjs <program> <case>
import fs from 'node:fs';
import path from 'node:path';
import url from 'node:url';

const [program, name] = process.argv.slice(2);
const here = path.dirname(url.fileURLToPath(import.meta.url));
const fixture = JSON.parse(fs.readFileSync(path.join(here, program, `${name}.json`), 'utf8'));
const home = process.env.HOME ?? '';
const put = (text) => text.replaceAll('$HOME', home);
fs.writeSync(1, put(fixture.stdout));
fs.writeSync(2, put(fixture.stderr));
process.exit(fixture.exit ?? 1);
