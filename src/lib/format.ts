/**
 * Formatters of times and counts shared by the views and the sync's texts,
 * one set on `Intl`: an age in words ("just now", "5 min ago",
 * "yesterday"), a short local date and time, a release date, a clock time
 * in the user's locale, a number in the user's digits, and a count with its
 * noun. `clock` is the one source of the current time, so tests can set it.
 *
 * The date texts with English month names are pinned to one English format
 * and put together from its parts, so that they read the same in every
 * locale and every engine ("Sep", never "Sept"); clock times and numbers
 * follow the user's locale.
 */
import { systemClock, type Clock } from './clock';

/** The clock the relative times are measured from (a test may set its `now`). */
export const clock: Pick<Clock, 'now'> = { now: () => systemClock.now() };

/** The texts are English, so their plural endings follow English rules. */
const englishPlural = new Intl.PluralRules('en-US');
const userNumber = new Intl.NumberFormat();
/** Local day, month name and 24-hour time. */
const dayMonthTime = new Intl.DateTimeFormat('en-US', {
  day: 'numeric',
  month: 'short',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23'
});
/** A month's name, whatever the time zone. */
const monthName = new Intl.DateTimeFormat('en-US', { month: 'short', timeZone: 'UTC' });
const userClock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const userClockSeconds = new Intl.DateTimeFormat(undefined, {
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23'
});

type Part = 'day' | 'month' | 'hour' | 'minute';

function parts(format: Intl.DateTimeFormat, date: Date): Record<Part, string> {
  const found = { day: '', month: '', hour: '', minute: '' };
  for (const p of format.formatToParts(date)) if (p.type in found) found[p.type as Part] = p.value;
  return found;
}

/** Rounds to the nearest whole number, halves up (also for negative numbers). */
function round(value: number): number {
  return Math.floor(value + 0.5);
}

function toDate(time: unknown): Date | null {
  if (time === null || time === undefined || time === '') return null;
  const date = time instanceof Date ? new Date(time.getTime()) : new Date(time as string | number);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** How long ago a time was, in words; "" when it is not a valid date. */
export function relativeTime(time: unknown, now: number = clock.now()): string {
  const date = toDate(time);
  if (!date) return '';
  const s = round((now - date.getTime()) / 1000);
  if (!Number.isFinite(s)) return '';
  if (s < 45) return 'just now';
  const m = round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = round(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = round(h / 24);
  return d === 1 ? 'yesterday' : `${d} days ago`;
}

/** "<day> <Mon>, <hh>:<mm>" in local time; "" when it is not a valid date. */
export function shortDateTime(time: unknown): string {
  const date = toDate(time);
  if (!date) return '';
  const p = parts(dayMonthTime, date);
  return `${p.day} ${p.month}, ${p.hour}:${p.minute}`;
}

/** A release's "YYYY-MM-DD" as "<day> <Mon> <year>"; other text as it is. */
export function releaseDate(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const month = m ? Number(m[2]) : 0;
  if (!m || month < 1 || month > 12) return text;
  return `${Number(m[3])} ${parts(monthName, new Date(Date.UTC(2000, month - 1, 1))).month} ${m[1]}`;
}

/** Hours and minutes in the user's locale ("10:05", or "10:05 AM" where the locale says so). */
export function clockOf(at: Date): string {
  return userClock.format(at);
}

/** Two-digit hours, minutes and seconds on a 24-hour clock, in the user's locale; "" when it is not a valid date. */
export function clockTime(time: unknown): string {
  const date = toDate(time);
  return date ? userClockSeconds.format(date) : '';
}

/** A number in the user's digits, grouped as the locale groups them. */
export function formatNumber(n: number): string {
  return userNumber.format(n);
}

/**
 * The plural ending of a count in a sentence: "" for exactly 1, else "s".
 * With `aboveOne`, only a count above 1 takes the "s" (no vendor reads "0
 * vendor").
 */
export function pluralS(count: number, options: { aboveOne?: boolean } = {}): string {
  if (options.aboveOne) return count > 1 ? 's' : '';
  return englishPlural.select(count) === 'one' ? '' : 's';
}

/** The count in the locale's digits, then the word (exactly 1) or its plural. */
export function plural(count: number, word: string, pluralWord: string = `${word}s`): string {
  return `${formatNumber(count)} ${pluralS(count) === '' ? word : pluralWord}`;
}
