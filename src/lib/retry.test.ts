import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { plainFetch, seededRandom } from './request';
import { askAgain, graphqlThrottled, sendWithRetries, type RetryRule, type RetrySettings } from './retry';
import { StorefrontClient } from './shopify/storefront';

/** One scripted answer: a status with headers and body, a request left hanging, or a connection dropped. */
type Step = { status: number; headers?: Record<string, string>; body?: string } | 'hang' | 'drop';

const NOW = Date.parse('2026-12-16T10:00:00Z');

let server: Server;
let url: string;
let script: Step[];
let received: number;
let onHang: () => void;

beforeAll(async () => {
  server = createServer((req, res) => {
    req.resume();
    received++;
    const step = script.shift() ?? { status: 200, body: '{"ok":true}' };
    if (step === 'hang') return onHang();
    if (step === 'drop') return req.socket.destroy();
    res.writeHead(step.status, { 'content-type': 'application/json', ...step.headers });
    res.end(step.body ?? '{}');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/graphql`;
});
afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

let waits: number[];
let settings: RetrySettings;

beforeEach(() => {
  script = [];
  received = 0;
  waits = [];
  // The clock stands still; waits are noted and pass at once; the time
  // limit's timer fires when the server leaves a request hanging.
  const timers = new Set<() => void>();
  onHang = () => {
    for (const fire of timers) fire();
  };
  settings = {
    sleep: async (ms) => void waits.push(ms),
    random: seededRandom(3),
    clock: { now: () => NOW },
    timer: (_ms, fire) => {
      timers.add(fire);
      return () => timers.delete(fire);
    }
  };
});

const read: RetryRule = { service: 'Shopify', repeatable: true };
const write: RetryRule = { service: 'Webflow', repeatable: false };
const throttledBody = JSON.stringify({ errors: [{ message: 'Throttled', extensions: { code: 'THROTTLED' } }] });

describe('the retry rule', () => {
  const cases: Array<{
    name: string;
    rule: RetryRule;
    script: Step[];
    requests: number;
    /** The last answer's status, or the failure's message. */
    outcome: number | RegExp;
    /** Each wait's least and most. */
    waits: Array<[number, number]>;
  }> = [
    {
      name: '429 with Retry-After in seconds waits at least that long',
      rule: write,
      script: [{ status: 429, headers: { 'retry-after': '2' } }],
      requests: 2,
      outcome: 200,
      waits: [[2000, 3000]]
    },
    {
      name: '429 with Retry-After as a decimal number of seconds',
      rule: read,
      script: [{ status: 429, headers: { 'retry-after': '1.5' } }],
      requests: 2,
      outcome: 200,
      waits: [[1500, 2250]]
    },
    {
      name: '429 with Retry-After as an HTTP date waits until then',
      rule: read,
      script: [{ status: 429, headers: { 'retry-after': new Date(NOW + 5000).toUTCString() } }],
      requests: 2,
      outcome: 200,
      waits: [[5000, 7500]]
    },
    {
      name: 'a Retry-After of 0, a date gone by or one that does not read falls back to the backoff',
      rule: read,
      script: [
        { status: 429, headers: { 'retry-after': '0' } },
        { status: 503, headers: { 'retry-after': new Date(NOW - 5000).toUTCString() } },
        { status: 429, headers: { 'retry-after': 'soon' } }
      ],
      requests: 4,
      outcome: 200,
      waits: [
        [500, 1000],
        [1000, 2000],
        [2000, 4000]
      ]
    },
    {
      name: '5xx then success, for a request that may run twice',
      rule: read,
      script: [{ status: 503 }, { status: 502 }],
      requests: 3,
      outcome: 200,
      waits: [
        [500, 1000],
        [1000, 2000]
      ]
    },
    {
      name: '408 is sent again, for a request that may run twice',
      rule: read,
      script: [{ status: 408 }],
      requests: 2,
      outcome: 200,
      waits: [[500, 1000]]
    },
    {
      name: '5xx is the answer for a request that must not run twice',
      rule: write,
      script: [{ status: 500 }],
      requests: 1,
      outcome: 500,
      waits: []
    },
    {
      name: 'six 429s: five re-sends, then the 429 is the answer',
      rule: write,
      script: Array.from({ length: 6 }, () => ({ status: 429 })),
      requests: 6,
      outcome: 429,
      waits: [
        [500, 1000],
        [1000, 2000],
        [2000, 4000],
        [4000, 8000],
        [8000, 16000]
      ]
    },
    ...[400, 401, 403, 404, 409, 422].map((status) => ({
      name: `no retry on ${status}`,
      rule: read,
      script: [{ status, headers: { 'retry-after': '1' } }],
      requests: 1,
      outcome: status,
      waits: []
    })),
    {
      name: 'a GraphQL answer that says THROTTLED counts as 429',
      rule: { ...write, throttled: graphqlThrottled },
      script: [{ status: 200, body: throttledBody }],
      requests: 2,
      outcome: 200,
      waits: [[500, 1000]]
    },
    {
      name: 'the time limit ends an attempt, which is made again: 1 second later',
      rule: read,
      script: ['hang'],
      requests: 2,
      outcome: 200,
      waits: [[1000, 1000]]
    },
    {
      name: 'the time limit fails a request that must not run twice',
      rule: write,
      script: ['hang'],
      requests: 1,
      outcome: /^Webflow didn't answer in 120 seconds$/,
      waits: []
    },
    {
      name: 'five attempts without an answer fail, 1, 2, 4 and 8 seconds apart',
      rule: read,
      script: ['drop', 'drop', 'drop', 'drop', 'drop'],
      requests: 5,
      outcome: /fetch failed/,
      waits: [
        [1000, 1000],
        [2000, 2000],
        [4000, 4000],
        [8000, 8000]
      ]
    }
  ];

  it.each(cases)('$name', async (c) => {
    script = [...c.script];
    const outcome = await sendWithRetries(plainFetch, url, { method: 'POST', body: '{}' }, c.rule, settings).then(
      (answer) => answer.status,
      (error: Error) => error.message
    );
    expect(received).toBe(c.requests);
    if (typeof c.outcome === 'number') expect(outcome).toBe(c.outcome);
    else expect(outcome).toMatch(c.outcome);
    expect(waits.length).toBe(c.waits.length);
    waits.forEach((w, i) => {
      expect(Number.isInteger(w)).toBe(true);
      expect(w).toBeGreaterThanOrEqual(c.waits[i][0]);
      expect(w).toBeLessThanOrEqual(c.waits[i][1]);
    });
  });

  it("stops at the caller's abort without trying again", async () => {
    script = [{ status: 503 }];
    const controller = new AbortController();
    const sleepThenAbort: RetrySettings = { ...settings, sleep: async () => controller.abort(new Error('left the site')) };
    const error = await sendWithRetries(plainFetch, url, { signal: controller.signal }, read, sleepThenAbort).catch((e: Error) => e);
    expect((error as Error).message).toBe('left the site');
    expect(received).toBe(1);
  });
});

describe('an answer that holds nothing yet', () => {
  it.each([
    { answers: ['found'], value: 'found', waits: [] },
    { answers: [null, null, 'found'], value: 'found', waits: [2000, 4000] },
    { answers: [null, null, null, 'too late'], value: null, waits: [2000, 4000] }
  ])('is asked for again, at most 3 times: $answers', async ({ answers, value, waits }) => {
    const slept: number[] = [];
    const left = [...answers];
    const got = await askAgain(
      async () => left.shift() ?? null,
      async (ms) => void slept.push(ms)
    );
    expect([got, slept, answers.length - left.length]).toEqual([value, waits, Math.min(answers.length, 3)]);
  });

  it('a failed ask rejects at once', async () => {
    let asks = 0;
    const failing = askAgain(async () => {
      asks++;
      throw new Error('down');
    });
    await expect(failing).rejects.toThrow('down');
    expect(asks).toBe(1);
  });
});

describe('the Storefront query under the rule', () => {
  const client = () =>
    new StorefrontClient({ token: 'public-token', store: 'shop', request: plainFetch, host: url.replace('/graphql', ''), ...settings });

  it('sends a throttled query again and answers its data', async () => {
    script = [
      { status: 200, body: throttledBody },
      { status: 429, headers: { 'retry-after': '1' } },
      { status: 200, body: '{"data":{"shop":{"moneyFormat":"${{amount}}"}}}' }
    ];
    await expect(client().query('{ shop { moneyFormat } }')).resolves.toEqual({ shop: { moneyFormat: '${{amount}}' } });
    expect(received).toBe(3);
  });

  it.each([
    {
      what: 'the last of the resent 503s',
      answers: Array.from({ length: 6 }, () => ({ status: 503, body: '<html>Service unavailable</html>' })),
      sent: 6
    },
    { what: 'a 200 that is not JSON, sent once', answers: [{ status: 200, body: '<html>Maintenance</html>' }], sent: 1 },
    { what: 'an empty 200, sent once', answers: [{ status: 200, body: '' }], sent: 1 }
  ])('fails with the status when the answer is no GraphQL answer: $what', async ({ answers, sent }) => {
    script = answers;
    const status = answers[0].status;
    await expect(client().query('{ shop { name } }')).rejects.toThrow(`Shopify returned ${status} without a readable answer`);
    expect(received).toBe(sent);
  });
});
