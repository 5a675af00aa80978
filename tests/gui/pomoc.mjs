// Shared set-up of the page tests: Debian's chromium through playwright-core, the page from gui/
// with the test bridge answering recorded fixtures, and every script or console error collected.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const tu = path.dirname(fileURLToPath(import.meta.url));
export const ZRODLA = path.resolve(tu, '../..');
export const STRONA = pathToFileURL(path.join(ZRODLA, 'gui', 'index.html')).href;

function wczytajFolder(folder) {
  const out = {};
  if (!fs.existsSync(folder)) return out;
  for (const f of fs.readdirSync(folder)) {
    if (f.endsWith('.json')) out[f.slice(0, -5)] = JSON.parse(fs.readFileSync(path.join(folder, f), 'utf8'));
  }
  return out;
}

// Fixtures recorded by the engine's bridge tests win; the hand-written ones cover calls not
// recorded yet. TARVO_NAGRANIA names another folder of recorded fixtures.
const NAGRANE = process.env.TARVO_NAGRANIA || path.join(ZRODLA, 'tests/fixtures/bridge');
export function nagrania() {
  return Object.assign(wczytajFolder(path.join(tu, 'nagrania')), wczytajFolder(NAGRANE));
}

// Hand-written scenarios with richer content than a recording (notes, typos, chapters), for the
// tests that check how such content is shown: {name: records} to pass as `zmiany`.
export function reczne(...nazwy) {
  const r = wczytajFolder(path.join(tu, 'nagrania'));
  return Object.fromEntries(nazwy.map((n) => [n, r[n]]));
}

// What the test bridge answers for a call (the same rule as most-zastepczy.js).
export function odpowiedz(nazwa, args = [], zbior = nagrania()) {
  const lista = zbior[nazwa];
  const porazka = (r) => 'odrzucenie' in r || (r.odpowiedz && typeof r.odpowiedz === 'object' && 'blad' in r.odpowiedz);
  const r = lista.find((x) => JSON.stringify(x.argumenty) === JSON.stringify(args)) || lista.find((x) => !porazka(x)) || lista[0];
  return r.odpowiedz;
}

export async function przegladarka() {
  const root = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: !root,
    // launch() gives every browser a fresh temporary profile of its own (it refuses --user-data-dir).
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--disable-quic', '--disable-gpu'],
  });
}

// A page with the test bridge. `zmiany` replaces the fixtures of single calls for this page.
export async function otworz(browser, { zmiany = {}, szer = 1360, wys = 820, dpr = 1 } = {}) {
  const kontekst = await browser.newContext({ viewport: { width: szer, height: wys }, deviceScaleFactor: dpr, locale: 'pl-PL' });
  const page = await kontekst.newPage();
  page.setDefaultTimeout(10000);
  const bledy = [];
  page.on('pageerror', (e) => bledy.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') bledy.push('console: ' + m.text()); });
  const wszystkie = Object.assign(nagrania(), zmiany);
  await page.addInitScript(`window.__NAGRANIA = ${JSON.stringify(wszystkie)};`);
  await page.addInitScript({ path: path.join(tu, 'most-zastepczy.js') });
  await page.goto(STRONA);
  return { page, bledy, zamknij: () => kontekst.close() };
}

export async function gotowa(page) {
  await page.waitForFunction(() => document.documentElement.dataset.tarvo === 'gotowy');
}

// Calls the page made, optionally of one name.
export async function wywolania(page, nazwa) {
  const w = await page.evaluate(() => window.__most.wywolania.map(({ nazwa, args }) => ({ nazwa, args })));
  return nazwa ? w.filter((x) => x.nazwa === nazwa) : w;
}

export async function czekajNaWywolanie(page, nazwa, ile = 1) {
  await page.waitForFunction(([n, k]) => window.__most.wywolania.filter((x) => x.nazwa === n).length >= k, [nazwa, ile]);
  const w = await wywolania(page, nazwa);
  return w[ile - 1];
}

export async function kolejka(page, nazwa, rekordy) {
  await page.evaluate(([n, r]) => window.__most.kolejka(n, r), [nazwa, rekordy]);
}

// Opens the sample manuscript and waits for the analysis view.
export async function wczytajPrzyklad(page) {
  await gotowa(page);
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#widok-analiza:not([hidden])');
}

export function bezBledow(bledy) {
  assert.deepEqual(bledy, [], 'the page reported script or console errors');
}

