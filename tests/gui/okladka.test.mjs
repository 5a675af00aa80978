// Cover panel, dialogs, the update bar and the small window: what the cover controls send,
// dragging and the keyboard on the artwork, the checks with their levels, the three files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ZRODLA, przegladarka, otworz, gotowa, wywolania, czekajNaWywolanie, kolejka, wczytajPrzyklad, bezBledow, odpowiedz, reczne,
} from './pomoc.mjs';

let browser;
before(async () => { browser = await przegladarka(); });
after(async () => { await browser.close(); });

// The cover scenario: an artwork on the front, none on the back, the barcode on.
const OKLADKA = reczne('okladka_stan', 'okladka_podglad', 'okladka_zapisz', 'okladka_szablon', 'okladka_kod', 'wybierz_grafike');
const nagranie = (n) => ({ odpowiedz: OKLADKA[n] ? OKLADKA[n][0].odpowiedz : odpowiedz(n) });

async function okladka(opcje = {}) {
  const s = await otworz(browser, { ...opcje, zmiany: { ...OKLADKA, ...(opcje.zmiany || {}) } });
  await gotowa(s.page);
  await s.page.click('#tab-okladka');
  await s.page.waitForSelector('#okRysunek svg .uchwyt');
  return s;
}
const ostatni = async (page, nazwa) => (await wywolania(page, nazwa)).at(-1).args;
const nowyPodglad = async (page, przed) => (await czekajNaWywolanie(page, 'okladka_podglad', przed + 1)).args[0];

test('the cover starts from the engine\'s state and draws the wrap to scale with its checks', async () => {
  const { page, bledy, zamknij } = await okladka();
  const o = nagranie('okladka_stan').odpowiedz.okladka;
  assert.deepEqual((await ostatni(page, 'okladka_podglad'))[0], o, 'the first preview sends the state unchanged');
  const u = nagranie('okladka_podglad').odpowiedz.uklad;
  assert.equal(await page.getAttribute('#okRysunek svg', 'viewBox'), `0 0 ${u.strona.w} ${u.strona.h}`);
  assert.equal(await page.getAttribute('#okRysunek rect.ciecie', 'width'), String(u.netto.w));
  assert.equal(await page.locator('#okRysunek rect.bezpieczna').count(), 2);
  assert.equal(await page.locator('#okRysunek line.zagiecie').count(), u.zagiecia.length);
  assert.equal(await page.getAttribute('#okRysunek rect.grzbiet', 'x'), String(u.grzbiet.x));
  assert.ok(await page.isVisible('#okRysunek rect.kod'), 'the barcode field is drawn when it is on');
  assert.match(await page.textContent('#okladkaZrodlo'), /z ostatniego składu/);
  assert.equal(await page.locator('#okKontrola li.poziom-blad').count(), 1);
  assert.equal(await page.locator('#okKontrola li.poziom-uwaga').count(), 1);
  assert.match(await page.textContent('#okKontrola li.poziom-blad'), /^Błąd Brak grafiki tyłu/);
  assert.match(await page.textContent('#okWymiary'), /Grzbiet 12,6 mm/);
  bezBledow(bledy);
  await zamknij();
});

test('the spine label never crosses the spine\'s folds, on a wide or a thin spine, in a small or a large window', async () => {
  const zapis = OKLADKA.okladka_podglad[0];
  const zGrzbietem = (w) => {
    const r = JSON.parse(JSON.stringify(zapis));
    const u = r.odpowiedz.uklad;
    u.grzbiet.w = w;
    u.zagiecia = [u.grzbiet.x, u.grzbiet.x + w];
    return [r];
  };
  for (const [szer, wys] of [[880, 600], [1360, 820]]) {
    for (const grzbiet of [12.6, 2.4]) {
      const co = `${szer}×${wys}, grzbiet ${grzbiet} mm`;
      const { page, bledy, zamknij } = await okladka({ szer, wys, zmiany: { okladka_podglad: zGrzbietem(grzbiet) } });
      const { napis, linie, wysokosc } = await page.evaluate(() => {
        const r = (e) => { const b = e.getBoundingClientRect(); return { l: b.left, r: b.right, t: b.top, b: b.bottom }; };
        const e = [...document.querySelectorAll('#okRysunek text')].find((t) => t.textContent.startsWith('grzbiet'));
        return { napis: e && { ...r(e), tekst: e.textContent }, linie: [...document.querySelectorAll('#okRysunek line.zagiecie')].map(r),
          wysokosc: e && Math.min(e.getBoundingClientRect().width, e.getBoundingClientRect().height) };
      });
      assert.ok(napis, `${co}: the label is drawn`);
      assert.equal(napis.tekst, `grzbiet ${String(grzbiet).replace('.', ',')}`, co);
      assert.equal(linie.length, 2, co);
      for (const l of linie) {
        const wpoprzek = napis.l < l.r && napis.r > l.l && napis.t < l.b && napis.b > l.t;
        assert.ok(!wpoprzek, `${co}: the label ${JSON.stringify(napis)} crosses the fold ${JSON.stringify(l)}`);
      }
      assert.ok(wysokosc >= 6, `${co}: the label is ${wysokosc} px high`);
      bezBledow(bledy);
      await zamknij();
    }
  }
});

test('the recorded engine answers: the state\'s map goes out unchanged and its wrap is drawn', async () => {
  const { page, bledy, zamknij } = await otworz(browser);
  await gotowa(page);
  await page.click('#tab-okladka');
  await page.waitForSelector('#okRysunek svg');
  const o = odpowiedz('okladka_stan').okladka;
  assert.deepEqual((await ostatni(page, 'okladka_podglad'))[0], o);
  const w = odpowiedz('okladka_podglad', [o]);
  assert.equal(await page.getAttribute('#okRysunek svg', 'viewBox'), `0 0 ${w.uklad.strona.w} ${w.uklad.strona.h}`);
  assert.equal(await page.locator('#okKontrola li').count(), Math.max(1, w.kontrola.length));
  for (const k of w.kontrola) assert.ok((await page.textContent('#okKontrola')).includes(k.tekst));
  assert.equal(await page.locator('#okRysunek .uchwyt').count(), Object.keys(w.grafiki || {}).length);
  bezBledow(bledy);
  await zamknij();
});

test('cover controls send their fields; a hard binding offers hard materials and board', async () => {
  const { page, bledy, zamknij } = await okladka();
  const przypadki = [
    [() => page.fill('[data-ok="stron"]', '320'), { stron: 320 }],
    [() => page.fill('[data-ok="skrzydelko"]', '90'), { skrzydelko: 90 }],
    [() => page.fill('[data-ok="grzbiet_drukarni"]', '14,5'), { grzbiet_drukarni: 14.5 }],
    [() => page.fill('[data-ok="grzbiet_drukarni"]', ''), { grzbiet_drukarni: 0 }],
    [() => page.uncheck('[data-ok="znaczniki"]'), { znaczniki: false }],
    [() => page.fill('[data-ok="isbn"]', '978-83-7578-063-5'), { isbn: '978-83-7578-063-5' }],
    [() => page.selectOption('[data-ok="oprawa"]', 'twarda'), { oprawa: 'twarda', material: '' }],
    [() => page.selectOption('[data-ok="material"]', 'okleina-kreda-150'), { material: 'okleina-kreda-150' }],
    [() => page.selectOption('[data-ok="tektura"]', '3'), { tektura: 3 }],
  ];
  for (const [zmien, oczekiwane] of przypadki) {
    const przed = (await wywolania(page, 'okladka_podglad')).length;
    await zmien();
    const d = await nowyPodglad(page, przed);
    for (const [k, v] of Object.entries(oczekiwane)) assert.deepEqual(d[k], v, k);
  }
  assert.ok(await page.isHidden('[data-ok="skrzydelko"]'), 'flaps belong to soft covers');
  const twarde = odpowiedz('stan').kartony.filter(([, , dla]) => dla === 'twarda').map(([k]) => k);
  assert.deepEqual(await page.locator('#okMaterial option').evaluateAll((o) => o.map((x) => x.value)), ['', ...twarde]);
  bezBledow(bledy);
  await zamknij();
});

test('artwork: dragging sets the crop frame\'s shift, keys and the slider its scale', async () => {
  const { page, bledy, zamknij } = await okladka();
  const uchwyt = page.locator('#okRysunek .uchwyt[data-slot="przod"]');
  const box = await uchwyt.boundingBox();
  const mmNaPx = nagranie('okladka_podglad').odpowiedz.uklad.strona.w / (await page.locator('#okRysunek svg').boundingBox()).width;
  let przed = (await wywolania(page, 'okladka_podglad')).length;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2 + 20, { steps: 4 });
  // While dragging, the outline follows at once, before any preview.
  const x = Number(await page.getAttribute('#okRysunek rect.obraz[data-slot="przod"]', 'x'));
  assert.ok(Math.abs(x - (166.6 + 40 * mmNaPx)) < 1, `outline moved to ${x}`);
  await page.mouse.up();
  let d = await nowyPodglad(page, przed);
  assert.ok(Math.abs(d.kadr.przod.dx - 40 * mmNaPx) < 0.5, `dx ${d.kadr.przod.dx}`);
  assert.ok(Math.abs(d.kadr.przod.dy - 20 * mmNaPx) < 0.5, `dy ${d.kadr.przod.dy}`);
  assert.equal(d.kadr.przod.skala, 1);
  await page.waitForSelector('#okRysunek .uchwyt[data-slot="przod"]');
  const dx = d.kadr.przod.dx;
  przed = (await wywolania(page, 'okladka_podglad')).length;
  await page.focus('#okRysunek .uchwyt[data-slot="przod"]');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('+');
  d = await nowyPodglad(page, przed);
  assert.ok(Math.abs(d.kadr.przod.dx - (dx - 1)) < 1e-9);
  assert.ok(Math.abs(d.kadr.przod.skala - 1.05) < 1e-9);
  assert.equal(await page.inputValue('#okSkala'), '1.05');
  // The slider scales the slot chosen beside it; "fit again" brings back the default frame.
  przed = (await wywolania(page, 'okladka_podglad')).length;
  await page.click('#okKadrZeruj');
  d = await nowyPodglad(page, przed);
  assert.deepEqual(d.kadr.przod, { skala: 1, dx: 0, dy: 0 });
  bezBledow(bledy);
  await zamknij();
});

test('a check that names a button names one the page has, drawn as a button', async () => {
  // The coverage notes as the engine words them.
  const podglad = structuredClone(nagranie('okladka_podglad').odpowiedz);
  podglad.kontrola = [
    { poziom: 'uwaga', tekst: 'Przód: Grafika nie pokrywa całego pola — odsłonięte miejsce wypełni kolor tła. Jeśli to niezamierzone, powiększ ją albo kliknij „Wypełnij”.' },
    { poziom: 'blad', tekst: 'Przód: Grafika nie pokrywa całej okładki ze spadem — przy krawędzi zostanie biały pasek. Powiększ ją albo przesuń (albo kliknij „Wypełnij”).' },
  ];
  const { page, bledy, zamknij } = await okladka({ zmiany: { okladka_podglad: [{ odpowiedz: podglad }] } });
  await page.waitForSelector('#okKontrola li.poziom-blad');
  const nazwy = [...(await page.textContent('#okKontrola')).matchAll(/kliknij „([^”]+)”/g)].map((m) => m[1]);
  assert.deepEqual(nazwy, ['Wypełnij', 'Wypełnij']);
  const przycisk = page.getByRole('button', { name: 'Wypełnij', exact: true });
  assert.equal(await przycisk.count(), 1);
  assert.ok(await przycisk.isVisible());
  const ramka = await przycisk.evaluate((b) => {
    const s = getComputedStyle(b);
    return { styl: s.borderTopStyle, szer: parseFloat(s.borderTopWidth), kolor: s.borderTopColor };
  });
  assert.notEqual(ramka.styl, 'none');
  assert.ok(ramka.szer > 0, `border ${ramka.szer}px`);
  assert.doesNotMatch(ramka.kolor, /^rgba\(.*,\s*0\)$|^transparent$/, `border colour ${ramka.kolor}`);
  bezBledow(bledy);
  await zamknij();
});

test('every button a message of the program or the page names exists on the page', async () => {
  const zrodla = [];
  const zbierz = (folder) => {
    for (const w of fs.readdirSync(folder, { withFileTypes: true })) {
      const p = path.join(folder, w.name);
      if (w.isDirectory()) zbierz(p);
      else if (/\.(cpp|hpp|js)$/.test(w.name)) zrodla.push(p);
    }
  };
  zbierz(path.join(ZRODLA, 'src'));
  zbierz(path.join(ZRODLA, 'gui'));
  const nazwane = new Set();
  for (const p of zrodla)
    for (const m of fs.readFileSync(p, 'utf8').matchAll(/(?:kliknij|naciśnij|przycisk(?:iem|u)?) „([^”]+)”/gi)) nazwane.add(m[1]);
  assert.ok(nazwane.has('Wypełnij'), 'the scan finds the cover\'s messages');
  const { page, bledy, zamknij } = await okladka();
  const przyciski = new Set(await page.evaluate(() => [...document.querySelectorAll('button')].map((b) => b.textContent.trim())));
  assert.deepEqual([...nazwane].filter((n) => !przyciski.has(n)), []);
  bezBledow(bledy);
  await zamknij();
});

test('artwork chosen and removed per slot; the barcode dragged within the back', async () => {
  const { page, bledy, zamknij } = await okladka();
  let przed = (await wywolania(page, 'okladka_podglad')).length;
  await page.click('[data-wybierz="tyl"]');
  let d = await nowyPodglad(page, przed);
  assert.equal(d.tyl, nagranie('wybierz_grafike').odpowiedz);
  assert.equal(await page.textContent('[data-slot="tyl"] .plik-grafiki'), 'tyl.png');
  przed = (await wywolania(page, 'okladka_podglad')).length;
  await page.click('[data-usun="przod"]');
  d = await nowyPodglad(page, przed);
  assert.equal(d.przod, '');
  await page.waitForSelector('#okRysunek rect.kod');
  przed = (await wywolania(page, 'okladka_podglad')).length;
  await page.focus('#okRysunek rect.kod');
  await page.keyboard.press('ArrowUp');
  d = await nowyPodglad(page, przed);
  const [, ky] = nagranie('okladka_podglad').odpowiedz.kod_poz;
  const [kx] = nagranie('okladka_podglad').odpowiedz.kod_poz;
  const u = nagranie('okladka_podglad').odpowiedz.uklad;
  assert.equal(d.kod_x, Math.round((kx - u.tyl.x) * 10) / 10);
  assert.equal(d.kod_y, Math.round((u.tyl.y + u.tyl.h - (ky - 1 + 29.2)) * 10) / 10);
  bezBledow(bledy);
  await zamknij();
});

test('an overtaken cover preview never replaces a newer one; a failed one keeps the drawing', async () => {
  const { page, bledy, zamknij } = await okladka();
  const stary = structuredClone(nagranie('okladka_podglad').odpowiedz);
  stary.kontrola = [{ poziom: 'info', tekst: 'STARY' }];
  const nowy = structuredClone(nagranie('okladka_podglad').odpowiedz);
  nowy.kontrola = [{ poziom: 'info', tekst: 'NOWY' }];
  await kolejka(page, 'okladka_podglad', [{ wstrzymaj: true, odpowiedz: stary }, { odpowiedz: { pominiety: true } }, { odpowiedz: nowy }]);
  for (const n of ['300', '302', '304']) {
    const przed = (await wywolania(page, 'okladka_podglad')).length;
    await page.fill('[data-ok="stron"]', n);
    await nowyPodglad(page, przed);
  }
  await page.waitForFunction(() => document.querySelector('#okKontrola').textContent.includes('NOWY'));
  await page.evaluate(() => window.__most.zwolnij('okladka_podglad'));
  await page.waitForTimeout(150);
  assert.match(await page.textContent('#okKontrola'), /NOWY/);
  await kolejka(page, 'okladka_podglad', [{ odpowiedz: { blad: 'Traceback\nValueError: zły plik grafiki' } }]);
  await page.fill('[data-ok="stron"]', '306');
  await page.waitForSelector('#bladOkladki .blad');
  assert.equal(await page.textContent('#bladOkladki .blad-powod'), 'ValueError: zły plik grafiki');
  assert.ok(await page.isVisible('#okRysunek svg'));
  assert.equal(await page.inputValue('[data-ok="stron"]'), '306');
  bezBledow(bledy);
  await zamknij();
});

test('the three cover files: paths with open buttons, the barcode refusal and a locked file', async () => {
  const { page, bledy, zamknij } = await okladka();
  await page.click('#okZapisz');
  await page.waitForSelector('#okWynik .ok');
  const z = nagranie('okladka_zapisz').odpowiedz;
  assert.match(await page.textContent('#okWynik'), /Wiatr znad zatoki_okladka\.pdf/);
  assert.match(await page.textContent('#okWynik'), /odrzuci/);
  await page.click('#okWynik .ok button');
  assert.deepEqual((await wywolania(page, 'otworz')).at(-1).args, [z.plik]);
  await page.click('#okSzablon');
  await page.waitForFunction(() => document.querySelector('#okWynik').textContent.includes('3645 × 2492 px'));
  await kolejka(page, 'okladka_kod', [{ odpowiedz: { blad: 'ISBN jest pusty albo ma błędną sumę kontrolną — kodu nie da się zrobić.' } }]);
  await page.click('#okKod');
  await page.waitForSelector('#bladZapisuOkladki .blad');
  assert.equal(await page.textContent('#bladZapisuOkladki .blad-powod'), 'ISBN jest pusty albo ma błędną sumę kontrolną — kodu nie da się zrobić.');
  await kolejka(page, 'okladka_zapisz', [{ odpowiedz: { blad: 'Nie mogę zapisać pliku — jest otwarty w innym programie (np. w przeglądarce PDF). Zamknij go i spróbuj ponownie.' } }]);
  await page.click('#okZapisz');
  await page.waitForFunction(() => document.querySelector('#bladZapisuOkladki .blad-powod').textContent.startsWith('Nie mogę zapisać pliku'));
  for (const n of ['okladka_zapisz', 'okladka_szablon', 'okladka_kod']) {
    assert.deepEqual((await wywolania(page, n))[0].args[0], nagranie('okladka_stan').odpowiedz.okladka, n);
  }
  bezBledow(bledy);
  await zamknij();
});

test('after typesetting the cover takes the real page count but keeps its own edits', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: OKLADKA });
  await wczytajPrzyklad(page);
  await page.click('#tab-okladka');
  await page.waitForSelector('#okRysunek svg');
  await page.fill('[data-ok="kolor_tla"]', '#123456').catch(() => page.evaluate(() => {
    const p = document.querySelector('[data-ok="kolor_tla"]'); p.value = '#123456'; p.dispatchEvent(new Event('change', { bubbles: true }));
  }));
  const stan = structuredClone(nagranie('okladka_stan').odpowiedz);
  stan.okladka.stron = 348;
  await kolejka(page, 'okladka_stan', [{ odpowiedz: stan }]);
  await page.click('#tab-sklad');
  await page.click('#przyciskSkladaj');
  await page.waitForSelector('#podsumowanie:not([hidden])');
  await page.click('#przyciskDoOkladki');
  await page.waitForFunction(() => document.querySelector('[data-ok="stron"]').value === '348');
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'okladka_podglad').at(-1).args[0].stron === 348);
  assert.equal((await ostatni(page, 'okladka_podglad'))[0].kolor_tla, '#123456');
  bezBledow(bledy);
  await zamknij();
});

test('another manuscript starts its own cover; the same one keeps the cover being edited', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { zmiany: OKLADKA });
  await wczytajPrzyklad(page);
  await page.click('#tab-okladka');
  await page.waitForSelector('#okRysunek svg');
  await page.fill('[data-ok="skrzydelko"]', '90');
  await page.click('#tab-start');
  await page.click('#przyciskPrzyklad');            // the same manuscript again
  await page.waitForSelector('#widok-analiza:not([hidden])');
  await page.click('#tab-okladka');
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'okladka_stan').length === 2);
  assert.equal(await page.inputValue('[data-ok="skrzydelko"]'), '90');
  await page.click('#tab-start');
  await page.click('#przyciskWybierz');             // another one
  await page.waitForSelector('#widok-analiza:not([hidden])');
  await page.click('#tab-okladka');
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'okladka_stan').length === 3);
  await page.waitForFunction(() => document.querySelector('[data-ok="skrzydelko"]').value === '0');
  bezBledow(bledy);
  await zamknij();
});

test('about, problem report with its exact text and the e-mail fallback, update bar', async () => {
  const { page, bledy, zamknij } = await otworz(browser, {
    zmiany: {
      aktualizacja: [{ argumenty: [], odpowiedz: { czekam: true } }],
    },
  });
  await gotowa(page);
  await kolejka(page, 'aktualizacja', [{ odpowiedz: { wersja: '1.2.0', data: '2026-12-01', zmiany: ['Szybszy podgląd', '<b>bez znaczników</b>'], wazna: false, adres: 'https://tarvo.example.org/pobierz/' } }]);
  await page.waitForSelector('#pasekAktualizacji:not([hidden])', { timeout: 5000 });
  assert.match(await page.textContent('#aktualizacjaTekst'), /1\.2\.0 z 2026-12-01/);
  assert.equal(await page.textContent('#aktualizacjaZmiany li:nth-child(2)'), '<b>bez znaczników</b>');
  await page.click('#aktualizacjaPomin');
  assert.ok(await page.isHidden('#pasekAktualizacji'));
  assert.deepEqual((await wywolania(page, 'pomin_aktualizacje'))[0].args, ['1.2.0']);

  await page.click('#przyciskOProgramie');
  await page.waitForSelector('#oProgramieTresc .o-nazwa');
  assert.equal(await page.textContent('#oProgramieTresc .o-nazwa'), 'Tarvo 0.10.0');
  await page.keyboard.press('Escape');

  await page.click('#przyciskZglos');
  await page.waitForFunction(() => document.querySelector('#zgloszeniePodglad').textContent.includes('"wersja"'));
  await page.fill('#zgloszenieOpis', 'Podgląd się nie odświeża');
  await page.waitForFunction(() => window.__most.wywolania.filter((w) => w.nazwa === 'zgloszenie_podglad').at(-1).args[0].opis === 'Podgląd się nie odświeża');
  await page.click('#zgloszenieWyslij');
  await page.waitForSelector('#zgloszenieMail:not([hidden])');
  const w = nagranie('zgloszenie_wyslij').odpowiedz;
  assert.match(await page.textContent('#zgloszenieWynik'), new RegExp(w.zapisane.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')));
  assert.equal((await wywolania(page, 'zgloszenie_wyslij'))[0].args[0].opis, 'Podgląd się nie odświeża');
  await page.click('#zgloszenieMail');
  assert.deepEqual((await czekajNaWywolanie(page, 'zgloszenie_mail')).args, [w.mailto]);
  bezBledow(bledy);
  await zamknij();
});

test('readable at 880 × 600: nothing wider than the window in any view', async () => {
  const { page, bledy, zamknij } = await otworz(browser, { szer: 880, wys: 600 });
  await wczytajPrzyklad(page);
  for (const widok of ['start', 'analiza', 'ustawienia', 'sklad', 'okladka']) {
    await page.click(`#tab-${widok}`);
    await page.waitForTimeout(100);
    const szer = await page.evaluate(() => Math.max(document.documentElement.scrollWidth, document.querySelector('main').scrollWidth));
    assert.ok(szer <= 880, `${widok}: ${szer} px wide`);
  }
  // Every tab is reachable from the keyboard.
  await page.focus('#tab-start');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-analiza');
  assert.ok(await page.isVisible('#widok-analiza'));
  bezBledow(bledy);
  await zamknij();
});
