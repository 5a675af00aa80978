// Start of the page: the self-test's hooks, the four ways to a manuscript, the analysis view,
// failures shown beside their action, and engine text that must stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  przegladarka, otworz, gotowa, STRONA, wywolania, czekajNaWywolanie, kolejka, wczytajPrzyklad, bezBledow, odpowiedz, nagrania, reczne,
} from './pomoc.mjs';

let browser;
before(async () => { browser = await przegladarka(); });
after(async () => { await browser.close(); });

// The exact script the window self-test evaluates in the page.
const SKRYPT_STANU_OKNA = [
  'JSON.stringify({',
  '  znacznik: document.documentElement.dataset.tarvo || null,',
  "  tresc_bledu: document.querySelector('#trescBledu').textContent,",
  "  nazwa: document.querySelector('#nazwaProduktu').textContent,",
  '  diag: window.__tarvoDiag || null',
  '})',
].join('\n');

test('self-test hooks: ready marker, the engine\'s product name, no error text, a start-up log', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  const stan = JSON.parse(await page.evaluate(SKRYPT_STANU_OKNA));
  assert.equal(stan.znacznik, 'gotowy');
  assert.equal(stan.nazwa, odpowiedz('stan').nazwa);
  assert.equal(stan.tresc_bledu, '');
  assert.ok(Array.isArray(stan.diag) && stan.diag.some((s) => s.includes('gotowy')));
  assert.equal(await page.textContent('#podpis'), 'Tarvo · Dobrat Wemblicki');
  // Start-up state fills the controls from the engine's tables.
  assert.equal(await page.locator('#poleFormat option').count(), 8);
  assert.equal(await page.locator('#poleOprawa option').count(), odpowiedz('stan').oprawy.length);
  bezBledow(bledy);
  await zamknij();
});

test('a failed start-up state marks the page "blad" and shows the reason', async () => {
  const { page, bledy, zamknij } = await otworz(browser, {
    zmiany: { stan: [{ przypadek: 'awaria', argumenty: [], odrzucenie: 'Nie da się odczytać listy ostatnich projektów.' }] },
  });
  await page.waitForFunction(() => document.documentElement.dataset.tarvo === 'blad');
  const stan = JSON.parse(await page.evaluate(SKRYPT_STANU_OKNA));
  assert.equal(stan.tresc_bledu, 'Nie da się odczytać listy ostatnich projektów.');
  assert.equal(stan.nazwa, '');
  assert.ok(await page.isVisible('#bladStartu'));
  bezBledow(bledy);
  await zamknij();
});

test('the header keeps its place from the first paint, before the scripts and when the product name arrives, at both window sizes', async () => {
  const polozenie = (page) => page.evaluate(() => ['#tab-start', '#tab-okladka', '.akcje-paska', 'main']
    .map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [s, Math.round(r.left), Math.round(r.right), Math.round(r.top)].join(' '); }));
  for (const szer of [1360, 880]) {
    // A window may paint the page before its scripts have run: the selected first step is drawn so already.
    const bezSkryptow = await browser.newContext({ viewport: { width: szer, height: 700 }, javaScriptEnabled: false });
    const surowa = await bezSkryptow.newPage();
    await surowa.goto(STRONA);
    const pierwszy = await polozenie(surowa);
    await bezSkryptow.close();

    const wstrzymany = nagrania().stan.map((r) => ({ ...r, wstrzymaj: true }));
    const { page, bledy, zamknij } = await otworz(browser, { szer, wys: 700, zmiany: { stan: wstrzymany } });
    await page.waitForFunction(() => window.__most.wstrzymanych('stan') === 1);
    const przed = await polozenie(page);
    await page.evaluate(() => window.__most.zwolnij('stan'));
    await gotowa(page);
    assert.notEqual(await page.textContent('#nazwaProduktu'), '');
    assert.deepEqual(przed, pierwszy, `${szer} px: before and after the scripts`);
    assert.deepEqual(await polozenie(page), przed, `${szer} px: when the name arrives`);
    bezBledow(bledy);
    await zamknij();
  }
});

test('the drop zone stays lit while a drag crosses its own title and goes out once it leaves', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  // A real drag in the browser, from an element the test adds, so the browser fires the enters and leaves.
  await page.evaluate(() => {
    const z = Object.assign(document.createElement('div'), { id: 'zrodloTestu', draggable: true, textContent: 'plik' });
    z.style.cssText = 'position:fixed;right:10px;bottom:10px;width:80px;height:40px;background:#ccc';
    document.body.appendChild(z);
  });
  const srodek = async (s, dy = 0) => { const r = await page.locator(s).boundingBox(); return [r.x + r.width / 2, r.y + r.height / 2 + dy]; };
  const swieci = () => page.evaluate(() => document.querySelector('#strefaUpuszczania').classList.contains('nad'));
  const strefa = await page.locator('#strefaUpuszczania').boundingBox();
  await page.mouse.move(...await srodek('#zrodloTestu'));
  await page.mouse.down();
  const droga = [
    ['the zone\'s edge', [strefa.x + 20, strefa.y + 10], true],
    ['its title', await srodek('.upuszczanie-tytul'), true],
    ['its description', await srodek('#upuszczanieOpis'), true],
    ['its title again', await srodek('.upuszczanie-tytul'), true],
    ['outside', [strefa.x + strefa.width / 2, strefa.y + strefa.height + 60], false],
  ];
  for (const [gdzie, [x, y], oczekiwane] of droga) {
    await page.mouse.move(x, y, { steps: 6 });
    assert.equal(await swieci(), oczekiwane, gdzie);
  }
  await page.mouse.up();
  bezBledow(bledy);
  await zamknij();
});

test('own typefaces that could not be listed are told beside the typeface choice', async () => {
  const powod = 'Nie udało się odczytać Twoich krojów: Nie udało się odczytać folderu /dom/.config/tarvo/fonty: brak uprawnień';
  const zBledem = nagrania().stan.map((r) => ({ ...r, odpowiedz: { ...r.odpowiedz, kroje_wlasne: [], kroje_wlasne_blad: powod } }));
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: { stan: zBledem } });
  await gotowa(page);
  assert.equal(await page.textContent('#bladKrojowWlasnych .blad-tytul'), 'Twoich krojów nie ma na liście.');
  assert.equal(await page.textContent('#bladKrojowWlasnych .blad-powod'), powod);
  // The program's own typefaces are offered all the same.
  assert.ok(await page.locator('#poleKroj option').count() > 0);
  bezBledow(bledy);
  await zamknij();
});

test('the four ways to a manuscript each end in an analysis of the right path', async () => {
  // A start-up state with recent projects.
  const zOstatnimi = nagrania().stan.filter((r) => r.odpowiedz.ostatnie.length);
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: { stan: zOstatnimi } });
  await gotowa(page);
  const projekt = zOstatnimi[0].odpowiedz.ostatnie[0].sciezka;
  const przypadki = [
    ['sample', () => page.click('#przyciskPrzyklad'), odpowiedz('przyklad').sciezka],
    ['dialog', () => page.click('#przyciskWybierz'), odpowiedz('wybierz_plik')],
    ['keyboard on the drop zone', async () => { await page.focus('#strefaUpuszczania'); await page.keyboard.press('Enter'); },
      odpowiedz('wybierz_plik')],
    ['recent project', () => page.click('#listaOstatnich button'), odpowiedz('otworz_projekt', [projekt]).rekopis],
  ];
  let n = 0;
  for (const [co, dzialanie, sciezka] of przypadki) {
    await page.click('#tab-start');
    await dzialanie();
    const w = await czekajNaWywolanie(page, 'analiza', ++n);
    assert.deepEqual(w.args, [sciezka], co);
    await page.waitForSelector('#widok-analiza:not([hidden])');
  }
  assert.deepEqual((await wywolania(page, 'otworz_projekt'))[0].args, [projekt]);
  bezBledow(bledy);
  await zamknij();
});

test('a dropped file is sent as its name and plain Base64 of its bytes', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  const tresc = 'Rozdział 1\n\nTreść z „cudzysłowem” i ąęźż.';
  await page.evaluate((t) => {
    const dt = new DataTransfer();
    dt.items.add(new File([t], 'Wiatr znad zatoki.txt', { type: 'text/plain' }));
    document.querySelector('#strefaUpuszczania').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, tresc);
  const w = await czekajNaWywolanie(page, 'zapisz_upuszczony');
  assert.equal(w.args[0], 'Wiatr znad zatoki.txt');
  assert.equal(Buffer.from(w.args[1], 'base64').toString('utf8'), tresc);
  assert.deepEqual((await czekajNaWywolanie(page, 'analiza')).args, [odpowiedz('zapisz_upuszczony', w.args).sciezka]);
  bezBledow(bledy);
  await zamknij();
});

test('a drop from the desktop: its path is analysed where it lies; a drop with no readable file says why', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  const sciezka = '/home/ola/Moje książki/Wiatr znad zatoki.docx';
  await page.evaluate((p) => window.dispatchEvent(new CustomEvent('tarvo-upuszczone', { detail: { sciezki: [p], odrzucone: [] } })), sciezka);
  assert.deepEqual((await czekajNaWywolanie(page, 'analiza')).args, [sciezka]);
  assert.equal((await wywolania(page, 'zapisz_upuszczony')).length, 0, 'a path needs no copy');
  await page.waitForSelector('#widok-analiza:not([hidden])');

  const przypadki = [
    ['refused by the window', () => page.evaluate(() => window.dispatchEvent(new CustomEvent('tarvo-upuszczone',
      { detail: { sciezki: [], odrzucone: ['„Szkice” to folder, a nie plik.'] } }))), '„Szkice” to folder, a nie plik.'],
    ['a drop on the page without a file', () => page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'jakiś tekst');
      document.querySelector('#tresc').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }), 'Upuszczony element nie jest plikiem.'],
  ];
  for (const [co, upusc, powod] of przypadki) {
    await page.evaluate(() => document.querySelector('#bladStart').replaceChildren());
    await upusc();
    await page.waitForSelector('#bladStart .blad');
    assert.equal(await page.textContent('#bladStart .blad-tytul'), 'Nie udało się wczytać upuszczonego pliku.', co);
    assert.equal(await page.textContent('#bladStart .blad-powod'), powod, co);
    assert.match(await page.textContent('#bladStart .blad-rada'), /Wybierz rękopis…/, co);
    assert.ok(await page.isVisible('#bladStart .blad'), `${co}: the message is on the shown step`);
  }
  assert.equal((await wywolania(page, 'analiza')).length, 1, 'nothing more was analysed');
  bezBledow(bledy);
  await zamknij();
});

test('the analysis view shows statistics, warnings, checks, typos and the structure', async () => {
  const scenariusz = reczne('analiza', 'literowki');
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: scenariusz });
  await wczytajPrzyklad(page);
  const a = scenariusz.analiza[0].odpowiedz;
  const statystyki = await page.textContent('#statystyki');
  assert.match(statystyki, /182\s345\s*znaków/);
  assert.match(statystyki, /4,56\s*arkuszy/);
  assert.match(statystyki, /23 %\s*dialogów/);
  assert.equal(await page.textContent('#listaOstrzezen li'), a.ostrzezenia[0]);
  assert.match(await page.textContent('#listaKontroli'), /Niezamknięty cudzysłów/);
  await page.waitForSelector('#listaLiterowek .slowa');
  assert.match(await page.textContent('#listaLiterowek'), /zatokii/);
  assert.equal(await page.locator('#strukturaElementy tr').count(), a.struktura.elementy.length);
  // The structure warning names a chapter; its row is marked for confirmation.
  assert.equal(await page.locator('#strukturaElementy tr.sprawdz').count(), 1);
  assert.match(await page.textContent('#strukturaElementy tr.sprawdz'), /sprawdź/);
  // The typo list is asked for after the analysis has answered.
  const kolejnosc = (await wywolania(page)).map((w) => w.nazwa);
  assert.ok(kolejnosc.indexOf('literowki') > kolejnosc.indexOf('analiza'));
  bezBledow(bledy);
  await zamknij();
});

test('a saved project\'s answers come back into the controls under the window\'s keys', async () => {
  // The recorded analysis of a manuscript whose project holds settings.
  const zProjektem = structuredClone(nagrania().analiza.filter((r) => r.odpowiedz && r.odpowiedz.ustawienia));
  // Values other than a new book's, so each one read under a wrong key shows.
  Object.assign(zProjektem[0].odpowiedz.ustawienia, {
    board_mm: 3.0, binding: 'twarda', cover_stock: 'okleina-kreda-150', spis: 'koniec', przerwa_sceny: '\u2042',
    running_head: 'tytul', typesetter: 'Ewa Skład', year: '2025', dedykacja: 'Mamie',
    overrides: { font: 'Lora', leading: 1.6, indent_em: 0.8, para_spacing_em: 0.2, size_pt: 11.5, margin_top_mm: 21,
      margin_outer_mm: 16, heading_font: 'Playfair Display', running_head_align: 'srodek' },
  });
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: { analiza: zProjektem } });
  await wczytajPrzyklad(page);
  const s = zProjektem[0].odpowiedz.ustawienia;
  const d = (await czekajNaWywolanie(page, 'podglad')).args[0];
  // The title is the analysis's own choice (the file's, then the project's, then the file name).
  assert.equal(d.tytul, zProjektem[0].odpowiedz.tytul);
  assert.equal(d.autor, s.author);
  // Every stored answer and fine-tuning the window shows comes back under the key the engine names
  // for it (the title and the chapterless switch are the analysis's own).
  const { nazwy } = odpowiedz('stan').ustawienia;
  const wlasne = ['tytul', 'bez_rozdzialow'];
  let sprawdzone = 0;
  for (const [pole, klucz] of Object.entries(nazwy.odpowiedzi)) {
    if (wlasne.includes(klucz) || s[pole] === undefined || s[pole] === null) continue;
    assert.deepEqual(d[klucz], s[pole], klucz);
    sprawdzone += 1;
  }
  for (const [pole, klucz] of Object.entries(nazwy.uklad)) {
    const v = (s.overrides || {})[pole];
    if (v === undefined) continue;
    assert.deepEqual(klucz.startsWith('marginesy.') ? d.marginesy[klucz.slice(10)] : d[klucz], v, klucz);
    sprawdzone += 1;
  }
  assert.ok(sprawdzone > 30, `only ${sprawdzone} stored values checked`);
  assert.equal(d.bez_rozdzialow, zProjektem[0].odpowiedz.bez_rozdzialow);
  await page.click('#tab-ustawienia');
  if (s.trim) assert.equal(await page.inputValue('[data-klucz="format"]'), s.trim);
  bezBledow(bledy);
  await zamknij();
});

test('a place of a manuscript check jumps the preview to its chapter', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: reczne('analiza', 'podglad') });
  await wczytajPrzyklad(page);
  await page.waitForFunction(() => window.Tarvo.app.podglad.stron > 0);
  await page.click('#listaKontroli .miejsca button');
  await page.waitForSelector('#widok-ustawienia:not([hidden])');
  // "Rozdział 2" starts on page 7: the spread 6–7 is asked for.
  await page.waitForFunction(() => window.__most.wywolania.some((w) => w.nazwa === 'podglad_strony' && w.args[0].includes(7)));
  await page.waitForSelector('#podgladStrony img[data-nr="7"]');
  assert.equal(await page.inputValue('#skokRozdzial'), '7');
  bezBledow(bledy);
  await zamknij();
});

test('a failed load names the file, gives the message, what to do and the trace folded, and keeps the open book', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await wczytajPrzyklad(page);
  const tytul = await page.textContent('#analizaTytul');
  await page.click('#tab-ustawienia');
  await page.fill('[data-klucz="autor"]', 'Zofia Nałkowska');
  const szczegoly = 'Błąd: Plik nie jest poprawnym dokumentem DOCX (brak word/document.xml).\n  rodzaj: tarvo::util::wordml::DocxError\n';
  const rada = 'Otwórz plik w edytorze tekstu (np. LibreOffice Writer albo Word), zapisz go ponownie jako DOCX i wczytaj jeszcze raz. Poprzednia książka „Przykład” jest nadal otwarta.';
  await kolejka(page, 'analiza', [{ odpowiedz: {
    blad: 'Plik nie jest poprawnym dokumentem DOCX (brak word/document.xml).', rada, szczegoly, plik: 'zepsuty.docx',
  } }]);
  await page.click('#tab-start');
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#bladStart .blad');
  assert.equal(await page.textContent('#bladStart .blad-tytul'), 'Nie udało się wczytać „zepsuty.docx”.');
  assert.equal(await page.textContent('#bladStart .blad-powod'), 'Plik nie jest poprawnym dokumentem DOCX (brak word/document.xml).');
  assert.equal(await page.textContent('#bladStart .blad-rada'), rada);
  assert.doesNotMatch(await page.textContent('#bladStart .blad-powod, #bladStart .blad-rada'), /tarvo::|Error/);
  assert.equal(await page.isVisible('#bladStart .slad'), false, 'the trace starts folded');
  await page.click('#bladStart summary');
  assert.equal(await page.textContent('#bladStart .slad'), szczegoly);
  // The open book stays whole: its steps, its title and everything typed.
  assert.equal(await page.isDisabled('#tab-ustawienia'), false);
  assert.equal(await page.textContent('#analizaTytul'), tytul);
  await page.click('#tab-ustawienia');
  assert.equal(await page.inputValue('[data-klucz="autor"]'), 'Zofia Nałkowska');
  // The trace can become a problem report.
  await page.click('#tab-start');
  await page.click('#bladStart .przyciski-bledu button:has-text("Zgłoś problem")');
  const z = await czekajNaWywolanie(page, 'zgloszenie_podglad');
  assert.equal(z.args[0].blad, szczegoly);
  assert.equal(z.args[0].krok, 'analiza');
  bezBledow(bledy);
  await zamknij();
});

test('the recent projects are asked for again after a typesetting and after the cover is saved', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await wczytajPrzyklad(page);
  const projekt = (nazwa) => ({ nazwa, sciezka: `/dom/${nazwa}.tarvo`, rekopis: `/dom/${nazwa}.docx`, zmieniony: '2026-12-27T08:00:00' });
  await kolejka(page, 'ostatnie', [{ odpowiedz: [projekt('Lalka')] }, { odpowiedz: [projekt('Okładka'), projekt('Lalka')] }]);
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#podsumowanie:not([hidden])');
  await page.waitForFunction(() => document.querySelectorAll('#listaOstatnich .projekt-nazwa').length === 1);
  assert.equal(await page.textContent('#listaOstatnich .projekt-nazwa'), 'Lalka');
  assert.equal(await page.isVisible('#brakOstatnich'), false);
  await page.click('#tab-okladka');
  await page.waitForFunction(() => window.__most.wywolania.some((w) => w.nazwa === 'okladka_stan'));
  await page.click('#okZapisz');
  await page.waitForFunction(() => document.querySelectorAll('#listaOstatnich .projekt-nazwa').length === 2);
  assert.deepEqual(await page.locator('#listaOstatnich .projekt-nazwa').allTextContents(), ['Okładka', 'Lalka']);
  bezBledow(bledy);
  await zamknij();
});

test('counts take their Polish forms, inches are "cali" and negative figures the minus sign', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  const wynik = await page.evaluate(() => {
    const { odmiana, liczba } = window.Tarvo.dom;
    const formy = [1, 2, 4, 5, 12, 21, 22, 24, 112, 172].map((n) => `${n} ${odmiana(n, 'strona', 'strony', 'stron')}`);
    return { formy, cale: window.Tarvo.app.opisFormatu('6x9in'), minus: liczba(-33.8, 1) };
  });
  assert.deepEqual(wynik.formy, ['1 strona', '2 strony', '4 strony', '5 stron', '12 stron', '21 stron', '22 strony', '24 strony',
    '112 stron', '172 strony']);
  assert.equal(wynik.cale, '6 × 9 cali');
  assert.equal(wynik.minus, '\u221233,8');
  // The summary's page card follows the count.
  const s = structuredClone(odpowiedz('skladaj'));
  s.fizyczna = { stron: 172, grzbiet_mm: 11.2, masa_g: 240, papier: 'Offset 80 g' };
  await kolejka(page, 'skladaj', [{ odpowiedz: s }]);
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#widok-analiza:not([hidden])');
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#podsumowanie:not([hidden])');
  assert.equal(await page.textContent('#fizyczna .liczba:first-child .etykieta'), 'strony');
  bezBledow(bledy);
  await zamknij();
});

test('a failed call without a result is shown beside its action too', async () => {
  const { page, bledy, zamknij } = await otworz(browser, {
    zmiany: { przyklad: [{ przypadek: 'awaria', argumenty: [], odpowiedz: { blad: 'Nie udało się przygotować przykładu: brak miejsca na dysku' } }] },
  });
  await gotowa(page);
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#bladStart .blad');
  assert.equal(await page.textContent('#bladStart .blad-powod'), 'Nie udało się przygotować przykładu: brak miejsca na dysku');
  assert.equal(await page.locator('#bladStart details').count(), 0, 'a one-line message needs no folded trace');
  await kolejka(page, 'wybierz_plik', [{ odrzucenie: 'Okno dialogowe nie odpowiada.' }]);
  await page.click('#przyciskWybierz');
  await page.waitForFunction(() => document.querySelector('#bladStart .blad-powod').textContent === 'Okno dialogowe nie odpowiada.');
  bezBledow(bledy);
  await zamknij();
});

test('engine text that looks like markup is shown literally everywhere', async () => {
  const zly = '<img src=x onerror="window.__zle=1">';
  const a = structuredClone(reczne('analiza').analiza[0].odpowiedz);
  a.tytul = zly;
  a.nazwa_pliku = zly + '.docx';
  a.ostrzezenia = [zly];
  a.kontrola[0].opis = zly;
  a.kontrola[0].miejsca[0] = { rozdzial: zly, fragment: zly };
  a.struktura.elementy[0].tekst = zly;
  a.struktura.elementy[0].podglad = zly;
  const stan = structuredClone(reczne('stan').stan[0].odpowiedz);
  stan.ostatnie[0].nazwa = zly;
  const s = structuredClone(odpowiedz('skladaj'));
  s.pliki[0].nazwa = zly; s.uwagi = [zly]; s.katalog = zly;
  const { page, bledy, zamknij } = await otworz(browser, {
    zmiany: {
      stan: [{ argumenty: [], odpowiedz: stan }],
      analiza: [{ argumenty: [], odpowiedz: a }],
      skladaj: [{ argumenty: [], odpowiedz: s }],
    },
  });
  await gotowa(page);
  assert.match(await page.textContent('#listaOstatnich'), /<img src=x onerror/);
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#widok-analiza:not([hidden])');
  assert.equal(await page.textContent('#analizaTytul'), `„${zly}”`);
  assert.equal(await page.textContent('#listaOstrzezen li'), zly);
  assert.equal(await page.inputValue('[data-klucz="tytul"]'), zly);
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#podsumowanie:not([hidden])');
  assert.equal(await page.textContent('#podsumowanieKatalog'), zly);
  const obrazki = await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => !String(i.src).startsWith('data:')).length);
  assert.equal(obrazki, 0, 'no image element was made from engine text');
  assert.equal(await page.evaluate(() => window.__zle), undefined);
  bezBledow(bledy);
  await zamknij();
});

test('manuscript checks that failed show the failure, never "Nic nie zwróciło uwagi."', async () => {
  const a = structuredClone(reczne('analiza').analiza[0].odpowiedz);
  a.kontrola = { blad: 'Traceback: kontrola.cpp: std::bad_alloc' };
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: { analiza: [{ argumenty: [], odpowiedz: a }] } });
  await gotowa(page);
  await page.click('#przyciskPrzyklad');
  await page.waitForSelector('#widok-analiza:not([hidden])');
  const tekst = await page.textContent('#listaKontroli');
  assert.ok(!tekst.includes('Nic nie zwróciło uwagi.'), tekst);
  assert.equal(await page.textContent('#listaKontroli .blad-tytul'), 'Nie udało się sprawdzić rękopisu.');
  assert.match(await page.textContent('#listaKontroli'), /bad_alloc/);
  bezBledow(bledy);
  await zamknij();
});

test('a second book opens at the top of every step and at its first page', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { szer: 880, wys: 600 });
  await wczytajPrzyklad(page);
  const przewin = () => page.evaluate(() => { const t = document.querySelector('#tresc'); t.scrollTop = t.scrollHeight; return t.scrollTop; });
  assert.ok(await przewin() > 100, 'the analysis is long enough to scroll');
  await page.click('#tab-ustawienia');
  await page.waitForSelector('#podgladStrony img');
  await page.click('#stronyDalej');
  await page.click('#stronyDalej');
  await page.waitForFunction(() => /^Strony 4–5 /.test(document.querySelector('#stronyOpis').textContent));
  assert.ok(await przewin() > 100);

  await kolejka(page, 'wybierz_plik', [{ odpowiedz: '/a/druga książka.docx' }]);
  await page.click('#tab-start');
  await page.click('#przyciskWybierz');
  await page.waitForFunction(() => window.Tarvo.app.ust.d.sciezka === '/a/druga książka.docx'
    && document.documentElement.dataset.widok === 'analiza');
  assert.equal(await page.evaluate(() => document.querySelector('#tresc').scrollTop), 0, 'analysis scrolled');
  assert.ok(await page.isVisible('#statystyki'));
  await page.click('#tab-ustawienia');
  await page.waitForSelector('#podgladStrony img');
  assert.equal(await page.evaluate(() => document.querySelector('#tresc').scrollTop), 0, 'settings scrolled');
  assert.match(await page.textContent('#stronyOpis'), /^Strona 1 z \d+$/);
  // The same book read again keeps its place.
  await page.click('#stronyDalej');
  await page.waitForFunction(() => /^Strony 2–3 /.test(document.querySelector('#stronyOpis').textContent));
  await kolejka(page, 'wybierz_plik', [{ odpowiedz: '/a/druga książka.docx' }]);
  await page.click('#tab-start');
  const ile = (await wywolania(page, 'analiza')).length;
  await page.click('#przyciskWybierz');
  await czekajNaWywolanie(page, 'analiza', ile + 1);
  await page.waitForFunction(() => document.documentElement.dataset.widok === 'analiza');
  await page.click('#tab-ustawienia');
  await page.waitForFunction(() => /^Strony 2–3 /.test(document.querySelector('#stronyOpis').textContent));
  bezBledow(bledy);
  await zamknij();
});

test('the structure table shows each title whole, wrapped in its cell, and a title stays one line of text', async () => {
  const dlugi = 'Rozdział pierwszy, w którym pan Wokulski wraca z dalekiej podróży i nikt w sklepie go nie poznaje';
  const rekordy = nagrania().analiza.map((r) => {
    if (!r.odpowiedz || !r.odpowiedz.struktura) return r;
    const o = structuredClone(r.odpowiedz);
    o.struktura.elementy[0].tekst = dlugi;
    return { ...r, odpowiedz: o };
  });
  for (const [szer, wys] of [[1360, 820], [880, 600]]) {
    const { page, bledy, zamknij } = await otworz(browser, { szer, wys, zmiany: { analiza: rekordy } });
    await wczytajPrzyklad(page);
    const uciete = await page.evaluate(() => [...document.querySelectorAll('#strukturaElementy [aria-label="Tytuł"]')]
      .filter((t) => t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1).map((t) => t.value));
    assert.deepEqual(uciete, [], `${szer} × ${wys}`);
    const pole = page.locator('#strukturaElementy [aria-label="Tytuł"]').first();
    assert.equal(await pole.inputValue(), dlugi);
    await pole.fill('Nowy tytuł');
    await pole.press('Enter');
    assert.equal(await pole.inputValue(), 'Nowy tytuł', 'Enter commits, no line break');
    await page.waitForFunction(() => Object.values(window.Tarvo.app.ust.d.struktura).some((p) => p.tytul === 'Nowy tytuł'));
    bezBledow(bledy);
    await zamknij();
  }
});
