// Bounded waits on the real app's page, for the end-to-end journeys: every
// wait is bounded, and so is every WebDriver call inside it (a page whose
// event loop is stuck leaves the driver waiting), and a stall fails with
// what was awaited, the page's text and a screenshot
// (out/screens/failed-*.png). Steps of a journey are separate tests; after a
// failure the later ones are skipped.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { By } from 'selenium-webdriver';
import { waitFor } from './app.mjs';

/** `promise`, or a rejection naming `what` after `ms`. */
export function bounded(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** How long one WebDriver call may take (the page answers within milliseconds when it is well). */
export const CALL_MS = 15_000;

/** How long WebDriver may take over a screenshot before the picture is taken from the X server instead. */
const SHOT_MS = 5_000;

/**
 * The app's main window as the X server shows it, as base64 PNG: the
 * largest window named like the app's.
 */
function windowPng() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  let best = null;
  for (const m of tree.matchAll(/^\s*(0x[0-9a-f]+) "Tarnwick Studio".*?\s(\d+)x(\d+)[+-]/gm)) {
    const area = Number(m[2]) * Number(m[3]);
    if (!best || area > best.area) best = { id: m[1], area };
  }
  if (!best) throw new Error('no window of the app on the display');
  return execFileSync('/usr/bin/import', ['-window', best.id, 'png:-'], { maxBuffer: 64 << 20 }).toString('base64');
}

/**
 * A screenshot of the page, as base64 PNG. Drawing without compositing,
 * the web view at times stops answering WebDriver's screenshots (their
 * wait for the next presentation never ends) while it goes on drawing and
 * answering everything else; the window's picture then comes from the X
 * server, which shows the same pixels.
 */
export async function screenshotOf(driver) {
  try {
    return await bounded(
      Promise.resolve().then(() => driver.takeScreenshot()),
      SHOT_MS,
      'WebDriver: a screenshot'
    );
  } catch (error) {
    try {
      return windowPng();
    } catch (e) {
      throw new Error(`${error.message}; from the X server: ${e.message}`, { cause: e });
    }
  }
}

const slug = (s) =>
  s
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 60);
const xpathText = (s) => (s.includes("'") ? `concat('${s.split("'").join(`', "'", '`)}')` : `'${s}'`);

/**
 * The waits and looks of one journey. `app()` gives the running app ({driver}
 * of startApp, or null before it starts); screenshots go to `screens`.
 */
export function pageOf(app, screens) {
  const driver = () => app().driver;
  const driverCall = (what, fn) => bounded(Promise.resolve().then(fn), CALL_MS, `WebDriver: ${what}`);

  /** The page's text and a screenshot, for a failure message. */
  async function describePage(what) {
    if (!app()) return 'no app';
    const name = `failed-${slug(what)}`;
    const shot = await screenshotOf(driver())
      .then((png) => (writeFileSync(`${screens}/${name}.png`, png, 'base64'), `out/screens/${name}.png`))
      .catch((e) => `no screenshot (${e.message})`);
    const body = await driverCall('the page text', () => driver().executeScript('return document.body.innerText'))
      .then((t) =>
        String(t)
          .replace(/\n{2,}/g, '\n')
          .slice(0, 2500)
      )
      .catch((e) => `(no page text: ${e.message})`);
    return `screenshot: ${shot}\nthe page showed:\n${body}`;
  }

  /**
   * Waits until `check` gives a truthy value (returned), for at most `ms`. A
   * check that throws counts as not yet; a check that hangs is cut off.
   */
  async function until(what, check, ms = 30_000, every = 100) {
    const start = performance.now();
    const end = start + ms;
    const value = await waitFor(
      what,
      () => bounded(Promise.resolve().then(check), Math.max(1000, Math.min(CALL_MS, end - performance.now())), 'the check'),
      ms,
      { every, describe: () => describePage(what) }
    );
    const took = performance.now() - start;
    if (took > 5000) console.log(`# waited ${(took / 1000).toFixed(1)} s for ${what}`);
    return value;
  }

  const text = () => driverCall('the page text', () => driver().executeScript('return document.body.innerText'));
  /** Waits for the page text to match; case-insensitive, as styled labels may be upper-cased in `innerText`. */
  const shows = (what, pattern, ms, every) => {
    const re = new RegExp(pattern.source, pattern.flags.includes('i') ? pattern.flags : `${pattern.flags}i`);
    return until(what, async () => re.test(await text()), ms, every);
  };
  const find = (what, css) => until(what, async () => (await driver().findElements(By.css(css)))[0]);
  const tab = async (id) => (await find(`the ${id} tab`, `#section-${id}`)).click();
  /** The first shown, enabled button whose text or label contains `label`. */
  const button = (label, ms) =>
    until(
      `the button "${label}"`,
      async () => {
        const q = xpathText(label);
        const found = await driver().findElements(By.xpath(`//button[contains(normalize-space(.), ${q}) or @aria-label=${q}]`));
        for (const b of found) if ((await b.isDisplayed()) && (await b.isEnabled())) return b;
        return null;
      },
      ms
    );
  const click = async (label, ms) => {
    const b = await button(label, ms);
    await driverCall(`a click on "${label}"`, () => b.click());
  };
  async function screenshot(name) {
    writeFileSync(`${screens}/${name}.png`, await screenshotOf(driver()), 'base64');
  }

  let failed = false;
  /**
   * A step of the journey: skipped once an earlier one failed. `onFail`
   * (optional) adds what it knows to the failure.
   */
  function step(name, body, { ms = 240_000, skip = false, onFail } = {}) {
    test(name, { skip, timeout: ms }, async (t) => {
      if (failed) return t.skip('an earlier step failed');
      try {
        await body(t);
      } catch (error) {
        failed = true;
        if (!/the page showed/.test(error?.message ?? '')) error.message += `\n${await describePage(name)}`;
        onFail?.(error);
        throw error;
      }
    });
  }

  return { driverCall, describePage, until, text, shows, find, tab, button, click, screenshot, step };
}
