// Settings, live preview and typesetting: the keys each control sends, late answers that must not
// win, failures that leave the settings and the last preview in place, and the summary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  przegladarka, otworz, wywolania, czekajNaWywolanie, kolejka, wczytajPrzyklad, bezBledow, odpowiedz, reczne, nagrania,
} from './pomoc.mjs';

let browser;
before(async () => { browser = await przegladarka(); });
after(async () => { await browser.close(); });

async function ustawienia(opcje) {
  const s = await otworz(browser, opcje);
  await wczytajPrzyklad(s.page);
  await s.page.click('#tab-ustawienia');
  await s.page.waitForSelector('#podgladStrony img');
  return s;
}
const ostatni = async (page, nazwa) => (await wywolania(page, nazwa)).at(-1).args;

test('each control sends its key with the engine\'s value form', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  const sciezka = odpowiedz('przyklad').sciezka;
  const a = odpowiedz('analiza', [sciezka]);
  const poczatek = (await ostatni(page, 'podglad'))[0];
  // The first preview carries the whole map: the analysis path, its title and the suggested layout.
  assert.equal(poczatek.sciezka, sciezka);
  assert.equal(poczatek.tytul, a.tytul);
  assert.equal(poczatek.font, a.uklad.font);
  assert.equal(poczatek.leading, a.uklad.leading);
  assert.equal(poczatek.stopien, null);
  assert.deepEqual(poczatek.marginesy, { gora: null, dol: null, wew: null, zew: null });

  await page.click('#szczegoly summary');
  const zmiany = [
    [() => page.fill('[data-klucz="tytul"]', 'Lalka'), { tytul: 'Lalka' }],
    [() => page.check('input[name="cel"][value="druk"]'), { cel: 'druk' }],
    [() => page.selectOption('[data-klucz="format"]', 'B5'), { format: 'B5' }],
    [() => page.selectOption('[data-klucz="pagina"]', 'tytul'), { pagina: 'tytul' }],
    [() => page.check('[data-klucz="inicjal"]'), { inicjal: true }],
    [() => page.fill('[data-klucz="stopien"]', '11.5'), { stopien: 11.5 }],
    [() => page.fill('[data-klucz="stopien"]', ''), { stopien: null }],
    [() => page.fill('[data-klucz="leading"]', '1.5'), { leading: 1.5 }],
    [() => page.fill('[data-klucz="marginesy.gora"]', '15'), { marginesy: { gora: 15, dol: null, wew: null, zew: null } }],
    [() => page.selectOption('[data-klucz="font"]', 'EB Garamond'), { font: 'EB Garamond' }],
    [() => page.selectOption('[data-klucz="przerwa_sceny"]', ''), { przerwa_sceny: '' }],
    [() => page.selectOption('[data-klucz="spis"]', 'koniec'), { spis: 'koniec' }],
    [() => page.fill('[data-klucz="dedykacja"]', 'Mamie'), { dedykacja: 'Mamie' }],
  ];
  for (const [zmien, oczekiwane] of zmiany) {
    const przed = (await wywolania(page, 'podglad')).length;
    await zmien();
    const d = (await czekajNaWywolanie(page, 'podglad', przed + 1)).args[0];
    for (const [k, v] of Object.entries(oczekiwane)) assert.deepEqual(d[k], v, `key ${k}`);
  }
  // A hard binding takes a hard-cover material; the soft one offered before no longer fits.
  await page.selectOption('[data-klucz="oprawa"]', 'twarda');
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'podglad').at(-1).args[0].oprawa === 'twarda');
  const d = (await ostatni(page, 'podglad'))[0];
  assert.equal(d.karton, 'okleina-kreda-150');
  assert.ok(await page.isVisible('#etykietaTektura'), 'board thickness shows for a hard cover');
  await page.selectOption('[data-klucz="tektura"]', '2.5');
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'podglad').at(-1).args[0].tektura === 2.5);
  // The automatic values are asked with the same map and shown beside their fields.
  const stopien = odpowiedz('stopien_auto', [{}]).toLocaleString('pl-PL');
  await page.waitForFunction((s) => document.querySelector('#autoStopien').textContent.includes(s), stopien);
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'marginesy_auto').at(-1).args[0].tektura === 2.5);
  const wew = odpowiedz('marginesy_auto', [{}]).wew.toLocaleString('pl-PL', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  assert.ok((await page.textContent('[data-auto-margines="wew"]')).includes(wew));
  // Typesetting sends the same map.
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#podsumowanie:not([hidden])');
  const s = (await ostatni(page, 'skladaj'))[0];
  assert.deepEqual(s, (await ostatni(page, 'podglad'))[0]);
  bezBledow(bledy);
  await zamknij();
});

test('a value that is not a number yet is marked and not sent', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  await page.click('#szczegoly summary');
  const przed = (await wywolania(page, 'podglad')).length;
  await page.fill('[data-klucz="leading"]', 'półtora');
  await page.fill('[data-klucz="marginesy.zew"]', '12,5');
  const d = (await czekajNaWywolanie(page, 'podglad', przed + 1)).args[0];
  assert.equal(await page.getAttribute('[data-klucz="leading"]', 'aria-invalid'), 'true');
  assert.equal(typeof d.leading, 'number');
  assert.equal(d.marginesy.zew, 12.5, 'a decimal comma is read as a point');
  bezBledow(bledy);
  await zamknij();
});

test('a refused value says why, with the range the typesetter accepts, and the message goes once it is right', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  await page.click('#szczegoly summary');
  const przypadki = [
    ['leading', '0', '0 jest poza zakresem: dozwolone od 1 do 2,5.'],
    ['leading', 'abc', '„abc” nie jest liczbą. Wpisz liczbę od 1 do 2,5.'],
    ['indent', '-1', '\u22121 jest poza zakresem: dozwolone od 0 do 4.'],
    ['stopien', '40', '40 jest poza zakresem: dozwolone od 6 do 30.'],
    ['marginesy.wew', '2,5', '2,5 jest poza zakresem: dozwolone od 5 do 60.'],
  ];
  for (const [klucz, wpis, powod] of przypadki) {
    const pole = `[data-klucz="${klucz}"]`;
    const przed = await page.evaluate(() => JSON.stringify(window.Tarvo.app.ust.mapa()));
    await page.fill(pole, wpis);
    assert.equal(await page.getAttribute(pole, 'aria-invalid'), 'true', klucz);
    const id = await page.getAttribute(pole, 'aria-describedby');
    assert.equal(await page.textContent(`#${id}`), powod);
    assert.equal(await page.evaluate(() => JSON.stringify(window.Tarvo.app.ust.mapa())), przed, 'nothing refused reaches the settings');
  }
  await page.fill('[data-klucz="leading"]', '1,5');
  assert.equal(await page.getAttribute('[data-klucz="leading"]', 'aria-invalid'), null);
  assert.equal(await page.locator('#uwaga-leading').count(), 0);
  bezBledow(bledy);
  await zamknij();
});

test('audience and genre suggest a typeface and spacing until the user sets them', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  await page.selectOption('[data-klucz="odbiorca"]', 'senior');
  assert.equal(await page.inputValue('[data-klucz="font"]'), 'Atkinson Hyperlegible');
  await page.selectOption('[data-klucz="gatunek"]', 'poradnik');
  assert.equal(await page.inputValue('[data-klucz="odstep"]'), '0,6', 'decimals are shown with a comma');
  await page.selectOption('[data-klucz="font"]', 'Lora');
  await page.selectOption('[data-klucz="odbiorca"]', 'dziecko');
  assert.equal(await page.inputValue('[data-klucz="font"]'), 'Lora', 'a typeface chosen by hand stays');
  bezBledow(bledy);
  await zamknij();
});

test('a new book\'s values and the layout rules are the engine\'s, as its start-up state gives them', async () => {
  // Another engine's answers: the page must follow them, holding no values of its own.
  const stan = structuredClone(nagrania().stan);
  for (const r of stan) {
    const u = r.odpowiedz.ustawienia;
    Object.assign(u.domyslne, { tektura: 2.5, przerwa_sceny: '~', otwarcie: 'numer' });
    u.reguly.senior.poezja = { font: 'Lora', leading: 1.7, indent: 0.5, odstep: 1.25 };
  }
  const { page, bledy, zamknij } = await ustawienia({ zmiany: { stan } });
  const d = (await ostatni(page, 'podglad'))[0];
  assert.deepEqual([d.tektura, d.przerwa_sceny, d.otwarcie], [2.5, '~', 'numer']);
  await page.selectOption('[data-klucz="odbiorca"]', 'senior');
  await page.selectOption('[data-klucz="gatunek"]', 'poezja');
  assert.equal(await page.inputValue('[data-klucz="font"]'), 'Lora');
  assert.deepEqual(await Promise.all(['leading', 'indent', 'odstep'].map((k) => page.inputValue(`[data-klucz="${k}"]`))),
    ['1,7', '0,5', '1,25']);
  bezBledow(bledy);
  await zamknij();
});

test('only the newest preview may change the page; skipped and late answers are ignored', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  const stary = { stron: 40, rozdzialy: [['Stary', 1]], uwagi: ['stara uwaga'] };
  const nowy = { stron: 20, rozdzialy: [['Nowy', 3]], uwagi: ['nowa uwaga'] };
  await kolejka(page, 'podglad', [{ wstrzymaj: true, odpowiedz: stary }, { odpowiedz: { pominiety: true } }, { odpowiedz: nowy }]);
  const przed = (await wywolania(page, 'podglad')).length;
  await page.fill('[data-klucz="autor"]', 'A');
  await czekajNaWywolanie(page, 'podglad', przed + 1);
  await page.fill('[data-klucz="autor"]', 'AB');
  await czekajNaWywolanie(page, 'podglad', przed + 2);
  await page.fill('[data-klucz="autor"]', 'ABC');
  await czekajNaWywolanie(page, 'podglad', przed + 3);
  await page.waitForFunction(() => document.querySelector('#stronyOpis').textContent.endsWith('z 20'));
  // The overtaken request answers last: nothing of it shows.
  await page.evaluate(() => window.__most.zwolnij('podglad'));
  await page.waitForTimeout(200);
  assert.match(await page.textContent('#stronyOpis'), /z 20$/);
  assert.equal(await page.textContent('#uwagiPodgladu'), 'nowa uwaga');
  assert.match(await page.textContent('#skokRozdzial'), /Nowy/);
  bezBledow(bledy);
  await zamknij();
});

test('page images: every request numbered higher than the last, late images dropped', async () => {
  const { page, bledy, zamknij } = await ustawienia({ zmiany: reczne('podglad') });
  const zadania = (await wywolania(page, 'podglad_strony')).map((w) => w.args[1]);
  const STARA = 'data:image/jpeg;base64,U1RBUkE=';
  await kolejka(page, 'podglad_strony', [{ wstrzymaj: true, dokladnie: true, odpowiedz: { strony: { 4: STARA, 5: STARA } } }]);
  await page.click('#stronyDalej');      // spread 2–3 is cached, 4–5 is asked for and held
  await page.click('#stronyDalej');      // spread 4–5
  await page.click('#stronyDalej');      // spread 6–7: a newer request
  await page.waitForSelector('#podgladStrony img[data-nr="6"]');
  await page.evaluate(() => window.__most.zwolnij('podglad_strony'));
  await page.waitForTimeout(150);
  const wszystkie = (await wywolania(page, 'podglad_strony')).map((w) => w.args[1]);
  for (let i = 1; i < wszystkie.length; i++) assert.ok(wszystkie[i] > wszystkie[i - 1], 'request numbers grow');
  assert.ok(wszystkie.length > zadania.length);
  // Back on 4–5: the pictures of the newer request, not the late ones.
  await page.click('#stronyWstecz');
  await page.waitForSelector('#podgladStrony img[data-nr="4"]');
  assert.equal(await page.textContent('#stronyOpis'), 'Strony 4–5 z 12');
  assert.notEqual(await page.getAttribute('#podgladStrony img[data-nr="4"]', 'src'), STARA);
  // Keyboard: the spread view turns pages with the arrow keys.
  await page.focus('#podgladStrony');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#stronyOpis').textContent === 'Strony 6–7 z 12');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.querySelector('#stronyOpis').textContent === 'Strona 1 z 12');
  bezBledow(bledy);
  await zamknij();
});

test('a page the engine could not draw says so, with its reason when given, instead of loading for ever', async () => {
  const przypadki = [
    { bledy: undefined, napis: 'Nie udało się pokazać strony 4.' },
    { bledy: { 4: 'Nie udało się pokazać strony 4: plik podglądu jest uszkodzony' },
      napis: 'Nie udało się pokazać strony 4: plik podglądu jest uszkodzony' },
  ];
  for (const p of przypadki) {
    const { page, bledy, zamknij } = await ustawienia({ zmiany: reczne('podglad') });
    // Page 4 fails when it is asked ahead of time and again when it is shown.
    const bez4 = { dokladnie: true, odpowiedz: { strony: { 5: '@@jpeg:Strona 5' }, ...(p.bledy ? { bledy: p.bledy } : {}) } };
    await kolejka(page, 'podglad_strony', [bez4, bez4]);
    await page.click('#stronyDalej');
    await page.click('#stronyDalej');
    await page.waitForSelector('#podgladStrony .nieudana');
    assert.equal(await page.textContent('#podgladStrony .nieudana'), p.napis);
    assert.equal(await page.locator('#podgladStrony img[data-nr="5"]').count(), 1);
    bezBledow(bledy);
    await zamknij();
  }
});

test('a failed preview keeps the last pages, shows why, and the next change tries again', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  const obraz = await page.getAttribute('#podgladStrony img', 'src');
  await kolejka(page, 'podglad', [{ odpowiedz: { blad: 'Traceback…\nRuntimeError: kompilacja Typst nie powiodła się: unknown font family' } }]);
  await page.selectOption('[data-klucz="format"]', 'A5');
  await page.waitForSelector('#bladPodgladu .blad');
  assert.equal(await page.textContent('#bladPodgladu .blad-powod'), 'RuntimeError: kompilacja Typst nie powiodła się: unknown font family');
  assert.equal(await page.getAttribute('#podgladStrony img', 'src'), obraz);
  assert.equal(await page.textContent('#stanPodgladu'), 'Podgląd pokazuje poprzednie ustawienia.');
  assert.equal(await page.inputValue('[data-klucz="format"]'), 'A5', 'the setting stays as chosen');
  await page.selectOption('[data-klucz="format"]', 'B5');
  await page.waitForFunction(() => !document.querySelector('#bladPodgladu .blad'));
  bezBledow(bledy);
  await zamknij();
});

test('structure corrections and a paragraph made a heading go into the settings map', async () => {
  const { page, bledy, zamknij } = await ustawienia({ zmiany: reczne('analiza', 'szukaj_akapitu') });
  await page.click('#tab-analiza');
  const przed = (await wywolania(page, 'podglad')).length;
  await page.selectOption('#strukturaElementy tr:nth-child(4) select', 'tekst');
  let d = (await czekajNaWywolanie(page, 'podglad', przed + 1)).args[0];
  assert.deepEqual(d.struktura, { a4: { typ: 'tekst', tytul: 'Epilog' } });
  await page.fill('#strukturaElementy tr:nth-child(3) [aria-label="Tytuł w spisie treści"]', ' Noc ');
  await page.press('#strukturaElementy tr:nth-child(3) [aria-label="Tytuł w spisie treści"]', 'Tab');
  d = (await czekajNaWywolanie(page, 'podglad', przed + 2)).args[0];
  assert.deepEqual(d.spis_tytuly, { a3: 'Noc' });
  assert.ok(await page.isHidden('#strukturaElementy tr:nth-child(2) [aria-label="Tytuł w spisie treści"]'), 'only chapters have one');
  await page.check('#widok-analiza [data-klucz="bez_rozdzialow"]');
  d = (await czekajNaWywolanie(page, 'podglad', przed + 3)).args[0];
  assert.equal(d.bez_rozdzialow, true);
  await page.click('.zrob-naglowek summary');
  await page.fill('#szukajAkapitu', 'mgła');
  await page.click('#wynikiSzukania button');
  d = (await czekajNaWywolanie(page, 'podglad', przed + 4)).args[0];
  assert.deepEqual(d.struktura.b7, { typ: 'rozdzial', tytul: 'Mgła opadła dopiero w południe.' });
  assert.deepEqual((await wywolania(page, 'szukaj_akapitu')).at(-1).args, ['mgła']);
  bezBledow(bledy);
  await zamknij();
});

test('templates: a built-in style loads into the controls, a refusal shows beside the template', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  assert.equal(await page.locator('#poleSzablon option').count(), 7);
  const przed = (await wywolania(page, 'podglad')).length;
  const styl = odpowiedz('wczytaj_szablon', ['Styl — Poezja']);
  await page.selectOption('#poleSzablon', 'Styl — Poezja');
  const d = (await czekajNaWywolanie(page, 'podglad', przed + 1)).args[0];
  for (const [k, v] of Object.entries(styl)) assert.deepEqual(d[k], v, k);
  assert.equal(await page.inputValue('[data-klucz="font"]'), styl.font);
  assert.deepEqual((await wywolania(page, 'wczytaj_szablon'))[0].args, ['Styl — Poezja']);
  await kolejka(page, 'zapisz_szablon', [{ odpowiedz: { blad: 'Nazwy zaczynające się od „Styl —” mają gotowe style programu — wybierz inną.' } }]);
  await page.fill('#nazwaSzablonu', 'Styl — Mój');
  await page.click('#przyciskZapiszSzablon');
  await page.waitForSelector('#bladSzablonu .blad');
  assert.match(await page.textContent('#bladSzablonu'), /wybierz inną/);
  const z = (await wywolania(page, 'zapisz_szablon')).at(-1).args;
  assert.equal(z[0], 'Styl — Mój');
  assert.equal(z[1].font, styl.font);
  await page.fill('#nazwaSzablonu', 'Moja seria');
  await page.click('#przyciskZapiszSzablon');
  const zapisany = odpowiedz('zapisz_szablon', ['Moja seria']).nazwa;
  await page.waitForFunction((n) => document.querySelector('#bladSzablonu').textContent.includes(`Zapisano szablon „${n}”`), zapisany);
  bezBledow(bledy);
  await zamknij();
});

test('typefaces: a sample for the chosen family, system typefaces with their verdicts', async () => {
  const { page, bledy, zamknij } = await ustawienia({ zmiany: reczne('kroje_windows', 'dodaj_kroj') });
  await page.waitForSelector('#probkaKroju:not([hidden])');
  assert.deepEqual((await wywolania(page, 'probka_kroju'))[0].args, [odpowiedz('analiza', [odpowiedz('przyklad').sciezka]).uklad.font]);
  await kolejka(page, 'probka_kroju', [{ odpowiedz: {} }]);
  await page.selectOption('[data-klucz="font"]', 'Lora');
  await page.waitForSelector('#probkaKroju[hidden]', { state: 'attached' });
  assert.equal(await page.textContent('#probkaOpis'), 'Brak próbki tego kroju.');
  await page.click('#szczegoly summary');
  await page.click('#przyciskKrojeSystemu');
  await page.waitForSelector('#listaKrojowSystemu button');
  assert.match(await page.textContent('#listaKrojowSystemu'), /zabrania osadzania/);
  await page.click('#listaKrojowSystemu button');
  await page.waitForFunction(() => [...document.querySelectorAll('#poleKroj option')].some((o) => o.value === 'DejaVu Serif'));
  assert.deepEqual((await wywolania(page, 'dodaj_kroj'))[0].args, ['DejaVu Serif']);
  bezBledow(bledy);
  await zamknij();
});

test('typesetting shows progress, then files with where each goes, the book and the notes', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  const s = reczne('skladaj').skladaj[0].odpowiedz;
  await kolejka(page, 'skladaj', [{ wstrzymaj: true, odpowiedz: s }]);
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#postepSkladu:not([hidden])');
  assert.ok(await page.isDisabled('#przyciskSkladaj'), 'one typesetting at a time');
  assert.match(await page.textContent('#postepTekst'), /Minęło 0:0\d/);
  await page.evaluate(() => window.__most.zwolnij('skladaj'));
  await page.waitForSelector('#podsumowanie:not([hidden])');
  assert.equal(await page.locator('#listaPlikow tr').count(), s.pliki.length);
  const wiersz = await page.textContent('#listaPlikow tr:nth-child(2)');
  assert.ok(wiersz.includes(s.pliki[1].opis) && wiersz.includes(s.pliki[1].gdzie));
  assert.match(await page.textContent('#fizyczna'), /12,6 mm\s*grzbiet/);
  assert.match(await page.textContent('#fizyczna'), /241 g/);
  assert.equal(await page.textContent('#uwagiSkladu li'), s.uwagi[0]);
  assert.match(await page.textContent('#kontrolaSkladu'), /s\. 34, 101/);
  await page.click('#listaPlikow tr:nth-child(2) button');
  await page.click('#przyciskOtworzFolder');
  const otwarte = (await wywolania(page, 'otworz')).map((w) => w.args[0]);
  assert.deepEqual(otwarte, [s.pliki[1].sciezka, s.katalog]);
  bezBledow(bledy);
  await zamknij();
});

test('a failed typesetting shows the trace beside the button and keeps every setting', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  await page.fill('[data-klucz="isbn"]', '9788375780635');
  await page.waitForFunction((k) => document.querySelector('#isbnKomunikat').textContent === k, odpowiedz('sprawdz_isbn', ['9788375780635']).komunikat);
  await kolejka(page, 'skladaj', [{ odpowiedz: { blad: 'Traceback (most recent call last):\nKeyError: \'XL\'' } },
    { odrzucenie: 'Połączenie z programem zerwane.' }]);
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#bladSkladu .blad');
  assert.equal(await page.textContent('#bladSkladu .blad-powod'), "KeyError: 'XL'");
  assert.ok(await page.isEnabled('#przyciskSkladaj'));
  await page.click('#przyciskSkladaj');
  await page.waitForFunction(() => document.querySelector('#bladSkladu .blad-powod').textContent === 'Połączenie z programem zerwane.');
  const [pierwszy, drugi] = (await wywolania(page, 'skladaj')).map((w) => w.args[0]);
  assert.deepEqual(drugi, pierwszy, 'the retry sends the same settings');
  assert.equal(pierwszy.isbn, '9788375780635');
  bezBledow(bledy);
  await zamknij();
});

test('one page can be enlarged to reading size, and every page image comes at the width it is shown', async () => {
  for (const [szer, wys] of [[1360, 820], [880, 600]]) {
    const { page, bledy, zamknij } = await ustawienia({ szer, wys });
    const szerokosci = () => page.evaluate(() => [...document.querySelectorAll('#podgladStrony img')].map((i) => i.getBoundingClientRect().width));
    const [wRozkladowce] = await szerokosci();
    assert.ok(Math.abs((await ostatni(page, 'podglad_strony'))[2] - wRozkladowce) <= 2, `${szer}: spread image width`);
    await page.click('#stronyPowieksz');
    await page.waitForSelector('#podgladStrony.jedna img');
    assert.equal(await page.getAttribute('#stronyPowieksz', 'aria-pressed'), 'true');
    const powiekszone = await szerokosci();
    assert.equal(powiekszone.length, 1);
    // A 145 mm page at this width sets 11 pt body text at least 14 px high: reading size.
    assert.ok(powiekszone[0] >= 500, `${szer}: enlarged page only ${powiekszone[0]} px wide`);
    assert.ok(Math.abs((await ostatni(page, 'podglad_strony'))[2] - powiekszone[0]) <= 2, `${szer}: enlarged image width`);
    // Turning pages goes one page at a time; the spread comes back on request.
    await page.click('#stronyDalej');
    await page.waitForSelector('#podgladStrony img[data-nr="2"]');
    assert.equal(await page.locator('#podgladStrony img').count(), 1);
    await page.click('#stronyPowieksz');
    await page.waitForSelector('#podgladStrony:not(.jedna) img[data-nr="3"]');
    assert.equal(await page.locator('#podgladStrony img').count(), 2);
    bezBledow(bledy);
    await zamknij();
  }
});

test('no list shows its choice cut and file names wrap only between their parts, at 880 × 600 and 1360 × 820', async () => {
  for (const [szer, wys] of [[880, 600], [1360, 820]]) {
    const { page, bledy, zamknij } = await ustawienia({ szer, wys });
    for (const krok of ['ustawienia', 'okladka']) {
      await page.click(`#tab-${krok}`);
      await page.waitForSelector(`#widok-${krok}:not([hidden])`);
      const uciete = await page.evaluate((k) => {
        const c = document.createElement('canvas').getContext('2d');
        const out = [];
        for (const s of document.querySelectorAll(`#widok-${k} select`)) {
          if (!s.offsetParent || s.selectedIndex < 0) continue;
          const st = getComputedStyle(s);
          c.font = `${st.fontSize} ${st.fontFamily}`;
          const miejsce = s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight) - 20;
          const t = s.options[s.selectedIndex].textContent;
          if (c.measureText(t).width > miejsce) out.push(`${s.dataset.klucz || s.id}: ${t}`);
        }
        return out;
      }, krok);
      assert.deepEqual(uciete, [], `${szer} × ${wys}, ${krok}`);
    }
    await page.click('#tab-sklad');
    await page.click('#przyciskSkladaj');
    await page.waitForSelector('#podsumowanie:not([hidden])');
    const czesci = await page.evaluate(() => [...document.querySelector('#listaPlikow .nazwa-pliku').childNodes]
      .map((n) => (n.nodeName === 'WBR' ? '|' : n.textContent)).join(''));
    assert.match(czesci, /_\|/, 'a break is offered after "_"');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.nazwa-pliku')).wordBreak), 'normal');
    bezBledow(bledy);
    await zamknij();
  }
});

// The preview is built while the analysis is shown, its step hidden: the images must still come
// at the width they are shown, also after the window or its pixel density changes.
test('pages opened after the preview was built hidden are sharp, and again after a resize or a new density', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { dpr: 2, zmiany: reczne('podglad_strony') });
  await wczytajPrzyklad(page);
  // As a user: the preview's delay passes and its answer comes while the analysis is shown.
  await page.waitForFunction(() => window.Tarvo.app.podglad.stron > 0);
  await page.waitForTimeout(300);
  await page.click('#tab-ustawienia');
  const ostre = (dpr) => page.waitForFunction((d) => {
    const img = document.querySelector('#podgladStrony img[data-nr="1"]');
    return img && img.complete && img.naturalWidth > 0
      && Math.abs(img.naturalWidth - img.getBoundingClientRect().width * d) <= 1 ? img.naturalWidth : false;
  }, dpr);
  const przy2 = await (await ostre(2)).jsonValue();
  assert.ok(przy2 > 400, `the first page only ${przy2} px wide`);
  for (const w of await wywolania(page, 'podglad_strony')) assert.ok(w.args[2] >= przy2 - 1, `asked at ${w.args[2]} px`);
  await page.setViewportSize({ width: 880, height: 600 });
  await ostre(2);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 880, height: 600, deviceScaleFactor: 1, mobile: false });
  // The emulated density change reaches the page without the event a real one brings.
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await ostre(1);
  bezBledow(bledy);
  await zamknij();
});

test('the summary shows the engine\'s reason beside the block\'s page count', async () => {
  const { page, bledy, zamknij } = await ustawienia();
  const w = structuredClone(nagrania().skladaj.find((r) => r.odpowiedz && r.odpowiedz.fizyczna).odpowiedz);
  const powod = 'Skład ma 191 stron, a kartka ma dwie — blok dobito do 192.';
  w.fizyczna = { ...w.fizyczna, stron: 192, uwagi: [powod] };
  await kolejka(page, 'skladaj', [{ odpowiedz: w }]);
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#podsumowanie:not([hidden])');
  assert.deepEqual(await page.locator('#uwagiBloku li').allTextContents(), [powod]);
  assert.match(await page.textContent('#fizyczna'), /192\s*strony/);
  bezBledow(bledy);
  await zamknij();
});
