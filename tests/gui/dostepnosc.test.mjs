// Keyboard and screen readers: axe-core on every step and both dialogs, focus and announcement on
// a change of step, one level-one heading per step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { przegladarka, otworz, gotowa, wczytajPrzyklad, bezBledow } from './pomoc.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser;
before(async () => { browser = await przegladarka(); });
after(async () => { await browser.close(); });

// Serious and critical findings of axe-core in what is shown now.
async function powazne(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const wynik = await page.evaluate(async () => {
    const r = await window.axe.run(document, {
      resultTypes: ['violations'], preload: false,
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    });
    return r.violations.map((v) => ({ id: v.id, wplyw: v.impact, opis: v.help, gdzie: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }));
  });
  return wynik.filter((v) => v.wplyw === 'serious' || v.wplyw === 'critical');
}

// What `sprawdz` finds on each of the five steps (the sample loaded) and in both dialogs.
async function naKazdymKroku(page, sprawdz) {
  await gotowa(page);
  const znalezione = { start: await sprawdz(page) };
  await wczytajPrzyklad(page);
  znalezione.analiza = await sprawdz(page);
  for (const krok of ['ustawienia', 'sklad', 'okladka']) {
    await page.click(`#tab-${krok}`);
    await page.waitForSelector(`#widok-${krok}:not([hidden])`);
    if (krok === 'okladka') await page.waitForSelector('#okRysunek svg');
    znalezione[krok] = await sprawdz(page);
  }
  await page.click('#przyciskOProgramie');
  await page.waitForSelector('#oknoOProgramie[open] #oProgramieTresc *');
  znalezione.o_programie = await sprawdz(page);
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.Tarvo.zglos({ blad: 'Błąd: próba', krok: 'test' }));
  await page.waitForSelector('#oknoZgloszenia[open]');
  znalezione.zgloszenie = await sprawdz(page);
  return znalezione;
}
const nic = (znalezione) => Object.fromEntries(Object.keys(znalezione).map((k) => [k, []]));

test('axe-core finds nothing serious or critical on the five steps and the two dialogs', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  const znalezione = await naKazdymKroku(page, powazne);
  assert.deepEqual(znalezione, nic(znalezione));
  bezBledow(bledy);
  await zamknij();
});

// The shown buttons that do not look like one: no border and no background of their own against
// what lies behind them. Tabs (marked by the chosen tab) and link-styled buttons (underlined)
// show what they are in their own way.
async function bezRamki(page) {
  return page.evaluate(() => {
    const kolor = (c) => { const m = c.match(/[\d.]+/g) || []; return { rgb: m.slice(0, 3).join(','), a: m.length > 3 ? Number(m[3]) : 1 }; };
    const tloPod = (e) => {
      for (let p = e.parentElement; p; p = p.parentElement) {
        const k = kolor(getComputedStyle(p).backgroundColor);
        if (k.a > 0) return k.rgb;
      }
      return kolor(getComputedStyle(document.documentElement).backgroundColor).rgb;
    };
    return [...document.querySelectorAll('button')].filter((b) => b.getClientRects().length && b.getAttribute('role') !== 'tab')
      .filter((b) => {
        const st = getComputedStyle(b), pod = tloPod(b), tlo = kolor(st.backgroundColor), ramka = kolor(st.borderTopColor);
        if (st.textDecorationLine.includes('underline')) return false;
        const maTlo = tlo.a > 0 && tlo.rgb !== pod;
        const maRamke = parseFloat(st.borderTopWidth) > 0 && st.borderTopStyle !== 'none' && ramka.a > 0 && ramka.rgb !== pod;
        return !maTlo && !maRamke;
      }).map((b) => `${b.id ? '#' + b.id : b.className || 'button'}: ${b.textContent.trim()}`);
  });
}

test('every button on the five steps and the two dialogs is drawn as a button', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  const znalezione = await naKazdymKroku(page, bezRamki);
  assert.deepEqual(znalezione, nic(znalezione));
  bezBledow(bledy);
  await zamknij();
});

test('a move to another step puts the focus on its heading and says so; every step has one level-one heading', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  const fokus = () => page.evaluate(() => {
    const a = document.activeElement;
    return { tag: a.tagName, tekst: a.textContent.trim(), krok: a.closest('.widok') && a.closest('.widok').id };
  });
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#widok-analiza:not([hidden])');
  assert.deepEqual(await fokus(), { tag: 'H1', tekst: await page.textContent('#analizaTytul'), krok: 'widok-analiza' });
  assert.equal(await page.textContent('#ogloszenieKroku'), 'Krok: Analiza');
  const przejscia = [['#przyciskDoUstawien', 'ustawienia', 'Ustawienia'], ['#przyciskDoSkladu', 'sklad', 'Skład']];
  for (const [przycisk, krok, nazwa] of przejscia) {
    await page.click(przycisk);
    assert.deepEqual(await fokus(), { tag: 'H1', tekst: nazwa, krok: `widok-${krok}` });
    assert.equal(await page.textContent('#ogloszenieKroku'), `Krok: ${nazwa}`);
  }
  // Along the tabs the focus stays on the tab, as a tab list does.
  await page.focus('#tab-sklad');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-okladka');
  assert.equal(await page.textContent('#ogloszenieKroku'), 'Krok: Okładka');
  for (const krok of ['start', 'analiza', 'ustawienia', 'sklad', 'okladka'])
    assert.equal(await page.locator(`#widok-${krok} h1`).count(), 1, krok);
  bezBledow(bledy);
  await zamknij();
});

test('the list of parts in "O programie" is reached with the Tab key', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  await page.click('#przyciskOProgramie');
  await page.waitForSelector('#oknoOProgramie[open] .skladniki li');
  let doszedl = false;
  for (let i = 0; i < 10 && !doszedl; ++i) {
    await page.keyboard.press('Tab');
    doszedl = await page.evaluate(() => document.activeElement.classList.contains('skladniki'));
  }
  assert.ok(doszedl, 'Tab never reached the list');
  bezBledow(bledy);
  await zamknij();
});

test('each step opens at its own scroll position', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { szer: 880, wys: 600 });
  await wczytajPrzyklad(page);
  await page.click('#tab-ustawienia');
  await page.evaluate(() => { document.querySelector('#tresc').scrollTop = 400; });
  const ustawienia = await page.evaluate(() => document.querySelector('#tresc').scrollTop);
  assert.ok(ustawienia > 0);
  await page.click('#tab-okladka');
  assert.equal(await page.evaluate(() => document.querySelector('#tresc').scrollTop), 0, 'the cover opens at its top');
  await page.click('#tab-ustawienia');
  assert.equal(await page.evaluate(() => document.querySelector('#tresc').scrollTop), ustawienia);
  bezBledow(bledy);
  await zamknij();
});
