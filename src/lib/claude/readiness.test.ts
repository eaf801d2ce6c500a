import { describe, expect, it } from 'vitest';
import { claudeWordOf, readinessOf, readinessWord, versionAtLeast, type ClaudeStatus } from './readiness';

const ACCOUNT = 'claude.ai';
const chrome = (over: Partial<NonNullable<ClaudeStatus['chrome']>> = {}) => ({
  host: true,
  extension: true,
  foundIn: ['Google Chrome · Default'],
  browsers: ['Google Chrome'],
  unreadable: [],
  ...over
});
/** Installed, signed in with a Max account, the extension in Chrome, the skills at 2.1.0. */
const ready = (over: Partial<ClaudeStatus> = {}): ClaudeStatus => ({
  installed: true,
  path: '/usr/local/bin/claude',
  version: '2.1.220 (Claude Code)',
  loggedIn: true,
  authMethod: ACCOUNT,
  apiProvider: null,
  subscriptionType: 'max',
  chrome: chrome(),
  skills: { installed: true, version: '2.1.0', enabled: true },
  toolkit: { installed: false },
  ...over
});
const of = (status: ClaudeStatus, latest: string | null = null) => readinessOf(status, latest, ACCOUNT);
const step = (status: ClaudeStatus, key: string, latest: string | null = null) => of(status, latest).steps.find((s) => s.key === key);

describe('versionAtLeast', () => {
  it.each([
    ['2.0.0', '2.0.0-beta.16', true],
    ['2.0.0-beta.9', '2.0.0-beta.16', false],
    ['2.0.0-beta.16.1', '2.0.0-beta.16', true],
    ['2.0.0-beta.16', '2.0.0-beta.16', true],
    ['2.0.0-rc.1', '2.0.0-beta.16', true],
    ['2.0.0-16', '2.0.0-beta', false],
    ['1.9.9', '2.0.0-beta.16', false],
    ['v2.1.211', '2.1.211', true],
    [' 2.1 ', '2.1.0', true],
    ['2.1.210', '2.1.211', false],
    ['10.0.0', '9.9.9', true],
    ['2.x.1', '2.1.0', false],
    [null, '1.0.0', false],
    ['', '1.0.0', false]
  ])('%s against %s: %s', (a, b, at) => {
    expect(versionAtLeast(a, b)).toBe(at);
  });
});

describe('readinessOf', () => {
  it('all set: four ok steps and every flag', () => {
    expect(of(ready())).toEqual({
      steps: [
        { key: 'install', state: 'ok', detail: 'Version 2.1.220' },
        { key: 'signin', state: 'ok', detail: 'Claude account · Max' },
        { key: 'chrome', state: 'ok', detail: 'Extension installed · Google Chrome' },
        { key: 'skills', state: 'ok', detail: 'Version 2.1.0' }
      ],
      canRun: true,
      canUseChrome: true,
      hasSkills: true,
      hasIterate: true,
      skillsUpdate: null,
      toolkit: 'missing'
    });
  });

  it('not installed: the rest waits for it', () => {
    const r = of({ installed: false, chrome: chrome({ extension: false, foundIn: [] }) });
    expect(r.steps).toEqual([
      { key: 'install', state: 'missing', detail: 'Not installed on this computer', action: 'install' },
      { key: 'signin', state: 'unknown', detail: 'Install Claude Code first' },
      { key: 'chrome', state: 'unknown', detail: 'Needs Claude Code signed in' },
      { key: 'skills', state: 'unknown', detail: 'Install Claude Code first' }
    ]);
    expect([r.canRun, r.canUseChrome, r.hasSkills, r.toolkit]).toEqual([false, false, false, null]);
  });

  it.each([
    ['not signed in', { loggedIn: false }, 'missing', "Not signed in. Claude Code opens Anthropic's sign-in in your browser.", 'signin'],
    ['an API key', { authMethod: 'api_key', subscriptionType: null }, 'ok', 'API key', undefined],
    ['a Claude token', { authMethod: 'oauth_token', subscriptionType: null }, 'ok', 'Claude token', undefined],
    ['Bedrock', { apiProvider: 'bedrock', authMethod: 'aws' }, 'ok', 'Amazon Bedrock', undefined],
    ['Vertex', { apiProvider: 'vertex' }, 'ok', 'Google Vertex AI', undefined],
    ['Foundry', { apiProvider: 'foundry' }, 'ok', 'Microsoft Foundry', undefined],
    ['an unknown provider', { apiProvider: 'elsewhere', subscriptionType: 'pro' }, 'ok', 'Claude account · Pro', undefined],
    ['an account without plan', { subscriptionType: null }, 'ok', 'Claude account', undefined]
  ])('sign-in with %s', (_name, over, state, detail, action) => {
    expect(step(ready(over), 'signin')).toEqual({ key: 'signin', state, detail, ...(action ? { action } : {}) });
  });

  const PLAN = "Needs a Claude Pro, Max, Team or Enterprise sign-in. An API key can't drive the browser.";
  it.each([
    ['not signed in', { loggedIn: false }, 'unknown', 'Needs Claude Code signed in', undefined],
    ['an API key', { authMethod: 'api_key' }, 'missing', PLAN, undefined],
    ['a Claude token', { authMethod: 'oauth_token' }, 'missing', PLAN.replace('An API key', 'A Claude token'), undefined],
    ['a free plan', { subscriptionType: 'free' }, 'missing', PLAN, undefined],
    ['a plan in capitals', { subscriptionType: 'TEAM' }, 'ok', 'Extension installed · Google Chrome', undefined],
    ['Claude Code 2.1.210', { version: '2.1.210' }, 'missing', 'Update Claude Code to 2.1.211 or later', 'update'],
    ['a version without three numbers', { version: 'dev build' }, 'missing', 'Update Claude Code to 2.1.211 or later', 'update'],
    [
      'Chrome and Brave without it',
      { chrome: chrome({ extension: false, foundIn: [], browsers: ['Google Chrome', 'Brave'] }) },
      'missing',
      "The extension isn't in Google Chrome or Brave",
      'extension'
    ],
    [
      'no browser',
      { chrome: chrome({ extension: false, foundIn: [], browsers: [] }) },
      'missing',
      'No Chrome or other Chromium browser on this computer',
      'extension'
    ],
    [
      'unreadable profiles',
      { chrome: chrome({ extension: null, foundIn: [], unreadable: ['Google Chrome', 'Arc', 'Vivaldi'] }) },
      'unknown',
      "Couldn't look inside Google Chrome, Arc or Vivaldi: check in the browser that Claude in Chrome is installed",
      undefined
    ],
    ['no scan', { chrome: undefined }, 'unknown', "Can't check the extension here: check in Chrome that it's installed", undefined],
    ['found without a place', { chrome: chrome({ foundIn: [] }) }, 'ok', 'Extension installed', undefined],
    ['found in Arc', { chrome: chrome({ foundIn: ['Arc · Profile 3'], host: false }) }, 'ok', 'Extension installed · Arc', undefined]
  ])('Claude in Chrome with %s', (_name, over, state, detail, action) => {
    const r = of(ready(over));
    expect(r.steps[2]).toEqual({ key: 'chrome', state, detail, ...(action ? { action } : {}) });
    expect(r.canUseChrome).toBe(state === 'ok');
  });

  it.each([
    ['an unreadable list', { skills: null }, null, 'unknown', "Couldn't read Claude Code's plugins", undefined],
    [
      'not installed',
      { skills: { installed: false } },
      null,
      'missing',
      'Not installed. They teach Claude Tarnwick: Figma to Webflow, the site audit, custom scripts',
      'skills-install'
    ],
    [
      'turned off',
      { skills: { installed: true, version: '2.1.0', enabled: false } },
      '2.2.0',
      'missing',
      'Installed, but turned off in Claude Code',
      'skills-enable'
    ],
    ['older than published', {}, '2.2.0', 'missing', 'Version 2.1.0; 2.2.0 is out', 'skills-update'],
    ['newer than published', {}, '2.0.9', 'missing', 'Version 2.1.0; 2.0.9 is out', 'skills-update'],
    ['without a version', { skills: { installed: true } }, '2.2.0', 'ok', 'Installed', undefined]
  ])('skills %s', (_name, over, latest, state, detail, action) => {
    expect(step(ready(over), 'skills', latest)).toEqual({
      key: 'skills',
      state,
      detail,
      ...(action ? { action } : {})
    });
  });

  it('an API key can run Claude but not drive the browser', () => {
    const r = of(ready({ authMethod: 'api_key' }));
    expect([r.canRun, r.canUseChrome]).toEqual([true, false]);
  });

  it.each([
    ['skills before review notes', { skills: { installed: true, version: '2.0.0-beta.9' } }, false],
    ['skills turned off', { skills: { installed: true, version: '2.1.0', enabled: false } }, false],
    ['skills at the first review version', { skills: { installed: true, version: '2.0.0-beta.16' } }, true]
  ])('hasIterate with %s', (_name, over, iterate) => {
    expect(of(ready(over)).hasIterate).toBe(iterate);
  });

  it.each([
    [{ toolkit: { installed: true } }, 'on'],
    [{ toolkit: { installed: true, enabled: false } }, 'off'],
    [{ toolkit: null }, null],
    [{ installed: false }, null]
  ])('toolkit %j', (over, toolkit) => {
    expect(of(ready(over)).toolkit).toBe(toolkit);
  });

  it('offers a skills update only when both versions are known and differ', () => {
    expect(of(ready(), '2.2.0').skillsUpdate).toBe('2.2.0');
    expect(of(ready(), '2.1.0').skillsUpdate).toBeNull();
    expect(of(ready({ skills: { installed: true } }), '2.2.0').skillsUpdate).toBeNull();
  });
});

describe('readinessWord and claudeWordOf', () => {
  it.each([
    ['no answer yet, checking', null, true, 'idle', 'Checking…', 'setup'],
    ['no answer, not checking', null, false, 'idle', 'Optional', 'setup'],
    ['a skills update', of(ready(), '2.2.0'), false, 'setup', 'Update', 'ready'],
    ['ready', of(ready()), false, 'ok', 'Ready', 'ready'],
    ['ready without skills', of(ready({ skills: { installed: false } })), false, 'ok', 'Ready', 'skills'],
    ['not installed', of({ installed: false }), false, 'idle', 'Optional', 'setup'],
    ['not signed in', of(ready({ loggedIn: false })), false, 'setup', 'Sign in', 'setup']
  ])('%s', (_name, readiness, checking, tone, text, word) => {
    expect(readinessWord(readiness, checking)).toEqual({ tone, text });
    expect(claudeWordOf(readiness)).toBe(word);
  });
});
