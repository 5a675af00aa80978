// The window's page: start, analysis, settings with the live preview, typesetting and its summary,
// dialogs. The cover panel lives in okladka.js.
'use strict';

(function (T) {
  const { $, $$, el, fill, clear, text, liczba, odmiana, select } = T.dom;
  const most = T.most;
  const diag = window.__tarvoDiag = [];
  const log = (s) => diag.push(`${Math.round(performance.now())} ms: ${s}`);

  const ust = new T.Ustawienia();
  const podglad = new T.Podglad(ust);
  let stan = null;          // the engine's start-up state
  let analiza = null;       // the last successful analysis
  let pracuje = false;      // a manuscript is being opened or analysed

  // ---- views -----------------------------------------------------------------------------------
  const WIDOKI = ['start', 'analiza', 'ustawienia', 'sklad', 'okladka'];
  // Each step keeps its own scroll position; a step seen for the first time opens at its top.
  const przewiniecia = new Map();
  let widok = null;
  function pokazWidok(nazwa) {
    const tresc = $('#tresc');
    const zmiana = widok !== null && widok !== nazwa;
    if (widok !== null) przewiniecia.set(widok, tresc.scrollTop);
    for (const w of WIDOKI) {
      $(`#widok-${w}`).hidden = w !== nazwa;
      const tab = $(`#tab-${w}`);
      tab.setAttribute('aria-selected', String(w === nazwa));
      tab.tabIndex = w === nazwa ? 0 : -1;
    }
    widok = nazwa;
    tresc.scrollTop = przewiniecia.get(nazwa) || 0;
    document.documentElement.dataset.widok = nazwa;
    if (zmiana) {
      // Moved by the page, not along the tabs: the focus goes to the new step's heading, and
      // the change is said aloud either way.
      if (!document.activeElement || !document.activeElement.classList.contains('krok')) {
        const h = $(`#widok-${nazwa} h1`);
        if (h) h.focus({ preventScroll: true });
      }
      text($('#ogloszenieKroku'), `Krok: ${$(`#tab-${nazwa}`).textContent.replace(/^\d+\.\s*/, '')}`);
    }
    dopasujListy();
    if (nazwa === 'analiza') dopasujTytuly();
    // The preview's pages wanted while it was hidden are asked once it is laid out.
    if (nazwa === 'ustawienia') requestAnimationFrame(() => podglad.zmianaRozmiaru());
    if (nazwa === 'okladka') T.okladka.wejdz();
    if (nazwa === 'sklad') opiszSklad();
  }
  function odblokuj() { for (const w of ['analiza', 'ustawienia', 'sklad']) $(`#tab-${w}`).disabled = false; }

  $$('.krok').forEach((tab) => tab.addEventListener('click', () => pokazWidok(tab.dataset.widok)));
  $('.kroki').addEventListener('keydown', (ev) => {
    const tabs = $$('.krok').filter((t) => !t.disabled);
    const i = tabs.indexOf(document.activeElement);
    if (i < 0) return;
    const ruch = { ArrowRight: 1, ArrowLeft: -1 }[ev.key];
    if (!ruch) return;
    ev.preventDefault();
    const cel = tabs[(i + ruch + tabs.length) % tabs.length];
    cel.focus();
    pokazWidok(cel.dataset.widok);
  });

  // ---- start -----------------------------------------------------------------------------------
  function wypelnijStan(s) {
    stan = s;
    text($('#nazwaProduktu'), s.nazwa);
    text($('#podpis'), s.podpis);
    document.title = s.nazwa;
    select($('#poleFormat'), (s.formaty || []).map((f) => [f, opisFormatu(f)]));
    select($('#polePagina'), s.paginy || []);
    select($('#poleWyrownanie'), [['', 'jak w układzie'], ...(s.wyrownania_paginy || [])]);
    select($('#polePapier'), s.papiery || []);
    select($('#poleOprawa'), (s.oprawy || []).map(([k, l]) => [k, l]));
    select($('#poleTektura'), (s.tektury || []).map((t) => [String(t), liczba(t, 1) + ' mm']));
    wypelnijKroje();
    if (s.kroje_wlasne_blad) most.pokazBlad($('#bladKrojowWlasnych'), 'Twoich krojów nie ma na liście.', s.kroje_wlasne_blad, 'stan');
    pokazOstatnie(s.ostatnie || []);
    T.Ustawienia.ustawZakresy(s.zakresy);
    T.Ustawienia.ustawSilnik(s.ustawienia);
    T.okladka.przygotuj(s);
    requestAnimationFrame(dopasujListy);
  }

  // A list whose longest choice does not fit a column of its grid takes the whole row, so the
  // choice shown is not cut; measured again when the window changes size.
  const miara = document.createElement('canvas').getContext('2d');
  function dopasujListy() {
    for (const siatka of $$('.siatka-pol')) {
      const kolumna = parseFloat(getComputedStyle(siatka).gridTemplateColumns.split(' ')[0]);
      if (!kolumna) continue;
      for (const lista of $$(':scope > label > select', siatka)) {
        const st = getComputedStyle(lista);
        miara.font = `${st.fontSize} ${st.fontFamily}`;
        const naj = Math.max(0, ...[...lista.options].map((o) => miara.measureText(o.textContent).width));
        // Room for the padding, the border and the arrow.
        lista.classList.toggle('dlugie', naj + parseFloat(st.paddingLeft) + parseFloat(st.paddingRight) + 28 > kolumna);
      }
    }
  }
  let zegarList = null;
  window.addEventListener('resize', () => { clearTimeout(zegarList); zegarList = setTimeout(dopasujListy, 100); });

  function opisFormatu(f) {
    const m = /^(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)(in)?$/.exec(f);
    if (!m) return f;
    return m[3] ? `${m[1].replace('.', ',')} × ${m[2].replace('.', ',')} cali` : `${m[1]} × ${m[2]} mm`;
  }

  function wypelnijKroje() {
    const pole = $('#poleKroj');
    const wybrany = ust.d.font;
    clear(pole);
    for (const [grupa, rodziny] of stan.kroje || []) {
      pole.appendChild(el('optgroup', { label: grupa },
        rodziny.map(([r, uwaga]) => el('option', { value: r }, uwaga ? `${r} — ${uwaga}` : r))));
    }
    if ((stan.kroje_wlasne || []).length) {
      pole.appendChild(el('optgroup', { label: 'Twoje kroje' }, stan.kroje_wlasne.map((r) => el('option', { value: r }, r))));
    }
    const tytulowe = $('#poleKrojTytulow');
    clear(tytulowe);
    tytulowe.appendChild(el('option', { value: '' }, 'jak tekst główny'));
    tytulowe.appendChild(el('optgroup', { label: 'Tylko do tytułów' }, (stan.kroje_tytulow || []).map((r) => el('option', { value: r }, r))));
    tytulowe.appendChild(el('optgroup', { label: 'Kroje tekstu' },
      (stan.kroje || []).flatMap(([, rodziny]) => rodziny.map(([r]) => el('option', { value: r }, r)))));
    zapewnijOpcje(pole, wybrany);
  }

  // A saved project may name a typeface this computer lacks; keep it selectable rather than lose it.
  function zapewnijOpcje(pole, wartosc) {
    if (wartosc === undefined || wartosc === null) return;
    const v = String(wartosc);
    if (![...pole.options].some((o) => o.value === v)) pole.appendChild(el('option', { value: v }, v));
    pole.value = v;
  }

  function pokazOstatnie(lista) {
    const ul = $('#listaOstatnich');
    fill(ul, lista.map((p) => el('li', null, el('button', {
      type: 'button', class: 'projekt', onclick: () => otworzProjekt(p.sciezka),
    }, el('span', { class: 'projekt-nazwa' }, p.nazwa), el('span', { class: 'projekt-plik' }, p.rekopis),
    el('span', { class: 'projekt-czas' }, czas(p.zmieniony))))));
    $('#brakOstatnich').hidden = lista.length > 0;
  }
  // The list changes whenever a typesetting or the cover saves the project.
  async function odswiezOstatnie() {
    try { pokazOstatnie(await most.wywolaj('ostatnie') || []); } catch (e) { log(`ostatnie: ${e && e.message}`); }
  }
  document.addEventListener('tarvo-projekt-zapisany', odswiezOstatnie);

  function czas(t) {
    const d = new Date(t);
    return Number.isNaN(d.getTime()) ? String(t || '') : d.toLocaleString('pl-PL', { dateStyle: 'medium', timeStyle: 'short' });
  }

  const bladStart = $('#bladStart');
  const stanStartu = $('#stanStartu');

  async function wybierzPlik() {
    if (pracuje) return;
    let p;
    try { p = await most.wywolaj('wybierz_plik'); } catch (e) {
      most.pokazBlad(bladStart, 'Nie udało się otworzyć okna wyboru pliku.', e, 'wybierz_plik'); return;
    }
    if (p) analizuj(p);
  }

  async function przyklad() {
    if (pracuje) return;
    text(stanStartu, 'Przygotowuję przykładowy rękopis…');
    const w = await most.akcja({ miejsce: bladStart, co: 'Nie udało się przygotować przykładu.' }, 'przyklad');
    text(stanStartu, '');
    if (w) analizuj(w.sciezka);
  }

  async function otworzProjekt(sciezka) {
    if (pracuje) return;
    const w = await most.akcja({ miejsce: bladStart, co: 'Nie udało się otworzyć projektu.' }, 'otworz_projekt', sciezka);
    if (w) analizuj(w.rekopis);
  }

  function czytajBase64(plik) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result).replace(/^data:[^,]*,/, ''));
      r.onerror = () => reject(r.error || new Error('Nie udało się odczytać pliku.'));
      r.readAsDataURL(plik);
    });
  }

  async function upuszczony(plik) {
    if (pracuje) return;
    text(stanStartu, `Wczytuję „${plik.name}”…`);
    let b64;
    try { b64 = await czytajBase64(plik); } catch (e) {
      text(stanStartu, '');
      most.pokazBlad(bladStart, 'Nie udało się wczytać upuszczonego pliku.', e, 'zapisz_upuszczony'); return;
    }
    const w = await most.akcja({ miejsce: bladStart, co: 'Nie udało się wczytać upuszczonego pliku.' },
      'zapisz_upuszczony', plik.name, b64);
    text(stanStartu, '');
    if (w) analizuj(w.sciezka);
  }

  const strefa = $('#strefaUpuszczania');
  // Entering the zone's own title leaves the zone itself: the highlight goes out only when the
  // pointer has left everything inside it (an enter comes before the leave it pairs with).
  let wewnatrz = 0;
  const zgasStrefe = () => { wewnatrz = 0; strefa.classList.remove('nad'); };
  // A file dropped anywhere on the window must not make the web view navigate away.
  for (const typ of ['dragover', 'drop']) window.addEventListener(typ, (ev) => ev.preventDefault());
  const RADA_UPUSZCZENIA = 'Upuść plik rękopisu (DOCX, ODT, RTF, PDF, TXT lub Markdown) albo wskaż go przyciskiem „Wybierz rękopis…”.';
  function bezPliku(powody) {
    pokazWidok('start');
    most.pokazBlad(bladStart, 'Nie udało się wczytać upuszczonego pliku.',
      { blad: powody[0], rada: RADA_UPUSZCZENIA, szczegoly: powody.join('\n') }, 'upuszczenie');
  }
  // Drags the page starts itself (a picture, a link) are not drops of a manuscript.
  let wlasnePrzeciaganie = false;
  window.addEventListener('dragstart', () => { wlasnePrzeciaganie = true; });
  window.addEventListener('dragend', () => { wlasnePrzeciaganie = false; });
  window.addEventListener('drop', (ev) => {
    const plik = ev.dataTransfer && ev.dataTransfer.files && ev.dataTransfer.files[0];
    zgasStrefe();
    if (pracuje || wlasnePrzeciaganie) return;
    if (plik) { pokazWidok('start'); upuszczony(plik); } else bezPliku(['Upuszczony element nie jest plikiem.']);
  });
  // A drop from the desktop: the window hands over the paths, taken as if chosen in the dialog.
  window.addEventListener('tarvo-upuszczone', (ev) => {
    const d = ev.detail || {};
    const sciezki = Array.isArray(d.sciezki) ? d.sciezki.map(String) : [];
    const odrzucone = Array.isArray(d.odrzucone) ? d.odrzucone.map(String) : [];
    zgasStrefe();
    if (pracuje) return;
    if (sciezki.length) { pokazWidok('start'); analizuj(sciezki[0]); } else bezPliku(odrzucone.length ? odrzucone : ['Upuszczony element nie wskazuje żadnego pliku.']);
  });
  strefa.addEventListener('dragenter', () => { wewnatrz += 1; strefa.classList.add('nad'); });
  strefa.addEventListener('dragleave', () => { wewnatrz -= 1; if (wewnatrz <= 0) zgasStrefe(); });
  strefa.addEventListener('click', wybierzPlik);
  strefa.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); wybierzPlik(); } });
  $('#przyciskWybierz').addEventListener('click', wybierzPlik);
  $('#przyciskPrzyklad').addEventListener('click', przyklad);

  // ---- analysis --------------------------------------------------------------------------------
  function nazwaPliku(sciezka) { return String(sciezka).split(/[\\/]/).pop(); }

  async function analizuj(sciezka) {
    const aktualny = most.bilet('analiza');
    pracuje = true;
    document.body.classList.add('pracuje');
    text(stanStartu, `Analizuję „${nazwaPliku(sciezka)}”…`);
    const co = (b) => `Nie udało się wczytać „${(b && b.plik) || nazwaPliku(sciezka)}”.`;
    const w = await most.akcja({ miejsce: bladStart, co, aktualny }, 'analiza', sciezka);
    if (w === undefined) return;
    pracuje = false;
    document.body.classList.remove('pracuje');
    text(stanStartu, '');
    if (!w) { pokazWidok('start'); return; }
    log(`analiza: ${w.nazwa_pliku}`);
    const inna = ust.d.sciezka !== sciezka;
    if (inna) {
      // Another book starts at the top of every step and at its first page.
      przewiniecia.clear();
      for (const e of $$('#tresc .podglad, #tresc .tabela-przewijana')) e.scrollTop = 0;
      podglad.nowaKsiazka();
    }
    analiza = w;
    ust.zacznij(w, sciezka);
    wpiszUstawienia();
    pokazAnalize(w);
    odblokuj();
    pokazWidok('analiza');
    $('#podsumowanie').hidden = true;
    clear($('#bladSkladu'));
    literowki(aktualny);
    if (inna) T.okladka.nowaKsiazka(); else T.okladka.poSkladzie();
    podglad.odswiez();
    wartosciAuto();
  }

  function karta(wartosc, etykieta) {
    return el('div', { class: 'liczba' }, el('span', { class: 'wartosc' }, wartosc), el('span', { class: 'etykieta' }, etykieta));
  }

  function pokazAnalize(w) {
    text($('#analizaTytul'), w.tytul ? `„${w.tytul}”` : w.nazwa_pliku);
    // A title taken from the file's name is a stand-in: the user is asked for the real one.
    const podp = $('#analizaTytulPodpowiedz');
    if (podp) {
      podp.hidden = !w.tytul_z_nazwy_pliku;
      text(podp, w.tytul_z_nazwy_pliku ? 'Tytuł wzięty z nazwy pliku — wpisz właściwy w ustawieniach książki.' : '');
    }
    const stron = Math.max(40, Math.floor((Number(w.znakow) || 0) / 1800));
    fill($('#statystyki'),
      karta(liczba(w.znakow), 'znaków'), karta(liczba(w.slow), 'słów'),
      karta(liczba(w.arkuszy, 2), 'arkuszy wydawniczych'),
      karta(liczba((Number(w.dialogi) || 0) * 100, 0) + ' %', 'dialogów'),
      karta(liczba(w.rozdzialow), odmiana(Number(w.rozdzialow), 'rozdział', 'rozdziały', 'rozdziałów')),
      karta('ok. ' + liczba(stron), odmiana(stron, 'strona', 'strony', 'stron')));
    const ostrz = w.ostrzezenia || [];
    fill($('#listaOstrzezen'), ostrz.length ? ostrz.map((o) => el('li', { class: 'uwaga' }, o)) : el('li', { class: 'ok' }, 'Bez ostrzeżeń.'));
    const kontrola = w.kontrola || [];
    // A check that failed says so: its silence would read as a clean manuscript.
    if (!Array.isArray(kontrola)) most.pokazBlad($('#listaKontroli'), 'Nie udało się sprawdzić rękopisu.', kontrola, 'kontrola');
    else fill($('#listaKontroli'), kontrola.length ? kontrola.map(notatka) : el('p', { class: 'ok' }, 'Nic nie zwróciło uwagi.'));
    pokazStrukture(w.struktura || {});
    fill($('#listaLiterowek'), el('p', { class: 'stan' }, 'Sprawdzam pisownię…'));
  }

  // A note of the manuscript checks: what, how many, and the places, each linked to its passage.
  function notatka(n) {
    const miejsca = n.miejsca || [];
    return el('div', { class: 'notatka' },
      el('p', null, el('span', { class: 'licznik' }, liczba(n.liczba)), ' ', n.opis),
      miejsca.length ? el('ul', { class: 'miejsca' }, miejsca.map(miejsce)) : null);
  }
  function miejsce(m) {
    return el('li', null, el('button', {
      type: 'button', class: 'link', title: 'Pokaż ten rozdział w podglądzie',
      onclick: () => pokazFragment(m.rozdzial),
    }, m.rozdzial || 'początek książki'), ': ', el('q', null, m.fragment));
  }
  function pokazFragment(rozdzial) {
    pokazWidok('ustawienia');
    if (!podglad.pokazRozdzial(rozdzial || '') && podglad.stron) podglad.idzDo(1);
    $('#podgladStrony').focus();
  }

  async function literowki(analizaAktualna) {
    const miejsceL = $('#listaLiterowek');
    let w;
    try { w = await most.wywolaj('literowki'); } catch (e) {
      if (analizaAktualna()) most.pokazBlad(miejsceL, 'Nie udało się sprawdzić pisowni.', e, 'literowki');
      return;
    }
    if (!analizaAktualna()) return;
    if (most.czyBlad(w)) { most.pokazBlad(miejsceL, 'Nie udało się sprawdzić pisowni.', w, 'literowki'); return; }
    const k = w && w.kontrola;
    if (!k) { fill(miejsceL, el('p', { class: 'ok' }, 'Wszystkie słowa są w słowniku.')); return; }
    fill(miejsceL,
      el('p', null, el('span', { class: 'licznik' }, liczba(k.liczba)), ' ',
        odmiana(Number(k.liczba), 'słowo spoza słownika', 'słowa spoza słownika', 'słów spoza słownika')),
      el('ul', { class: 'slowa' }, (k.slowa || []).map(([s, n]) => el('li', null, s, n > 1 ? el('span', { class: 'ile' }, ` ${n}×`) : null))),
      (k.miejsca || []).length ? el('ul', { class: 'miejsca' }, k.miejsca.map(miejsce)) : null);
  }

  const TYPY = [['rozdzial', 'Rozdział'], ['tytul_rozdzialu', 'Tytuł pod numerem'], ['srodtytul', 'Śródtytuł'], ['tekst', 'Zwykły tekst']];

  function pokazStrukture(s) {
    const rozdz = Number(s.rozdzialow) || 0, srod = Number(s.srodtytulow) || 0;
    text($('#strukturaPodsumowanie'),
      `Znalazłem ${rozdz} ${odmiana(rozdz, 'rozdział', 'rozdziały', 'rozdziałów')} i ${srod} ${odmiana(srod, 'śródtytuł', 'śródtytuły', 'śródtytułów')}. `
      + 'Sprawdź zaznaczone miejsca; zmiany zobaczysz w podglądzie.');
    const ostrz = s.ostrzezenia || [];
    fill($('#strukturaOstrzezenia'), ostrz.map((o) => el('li', { class: 'uwaga' }, o)));
    const doSprawdzenia = (e) => ostrz.some((o) => e.tekst && o.includes(String(e.tekst).slice(0, 40)));
    fill($('#strukturaElementy'), (s.elementy || []).map((e) => wierszStruktury(e, doSprawdzenia(e))));
    dopasujTytuly();
  }

  function wierszStruktury(e, sprawdz) {
    const poprawka = ust.d.struktura[e.id] || {};
    const typy = TYPY.some(([k]) => k === e.typ) ? TYPY : [...TYPY, [e.typ, e.typ]];
    const wybor = select(el('select', { 'aria-label': 'Rodzaj elementu' }), typy, poprawka.typ || e.typ);
    // A title wraps in its cell, so a long one is read whole; it stays one line of text.
    const tytul = el('textarea', { rows: '1', class: 'tytul-elementu', value: poprawka.tytul || e.tekst || '', 'aria-label': 'Tytuł' });
    tytul.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); tytul.dispatchEvent(new Event('change')); } });
    tytul.addEventListener('input', () => {
      if (/[\r\n]/.test(tytul.value)) tytul.value = tytul.value.replace(/\s*[\r\n]+\s*/g, ' ');
      dopasujWysokosc(tytul);
    });
    // A chapter may have a shorter title in the table of contents (used when there is one).
    const wSpisie = el('input', { type: 'text', value: (ust.d.spis_tytuly || {})[e.id] || '', placeholder: 'jak tytuł',
      'aria-label': 'Tytuł w spisie treści', hidden: (poprawka.typ || e.typ) !== 'rozdzial' });
    const wiersz = el('tr', { class: [sprawdz ? 'sprawdz' : '', e.auto !== e.typ ? 'poprawiony' : ''].join(' ').trim() || null },
      el('td', null, wybor, sprawdz ? el('span', { class: 'znacznik-sprawdz', title: 'Do potwierdzenia' }, 'sprawdź') : null),
      el('td', null, tytul),
      el('td', null, wSpisie),
      el('td', null, el('button', { type: 'button', class: 'link', onclick: () => pokazFragment(e.tekst) }, e.podglad || '—')));
    const zapisz = () => {
      ust.d.struktura = Object.assign({}, ust.d.struktura, { [e.id]: { typ: wybor.value, tytul: tytul.value.trim() } });
      wiersz.classList.toggle('poprawiony', wybor.value !== e.auto || tytul.value.trim() !== (e.tekst || ''));
      podglad.odswiez();
    };
    wybor.addEventListener('change', () => { wSpisie.hidden = wybor.value !== 'rozdzial'; });
    wybor.addEventListener('change', zapisz);
    tytul.addEventListener('change', zapisz);
    wSpisie.addEventListener('change', () => {
      const spis = Object.assign({}, ust.d.spis_tytuly);
      if (wSpisie.value.trim()) spis[e.id] = wSpisie.value.trim(); else delete spis[e.id];
      ust.d.spis_tytuly = spis;
      podglad.odswiez(true);
    });
    return wiersz;
  }

  // Where a text box cannot size itself to its content, it takes the height of its lines.
  function dopasujWysokosc(pole) {
    if (CSS.supports('field-sizing', 'content') || !pole.offsetParent) return;
    pole.style.height = 'auto';
    pole.style.height = `${pole.scrollHeight + pole.offsetHeight - pole.clientHeight}px`;
  }
  function dopasujTytuly() { for (const t of $$('#strukturaElementy .tytul-elementu')) dopasujWysokosc(t); }
  window.addEventListener('resize', () => requestAnimationFrame(dopasujTytuly));

  let zegarSzukania = null;
  $('#szukajAkapitu').addEventListener('input', (ev) => {
    clearTimeout(zegarSzukania);
    const fraza = ev.target.value;
    zegarSzukania = setTimeout(async () => {
      const aktualny = most.bilet('szukaj');
      let hits;
      try { hits = await most.wywolaj('szukaj_akapitu', fraza); } catch (e) {
        if (aktualny()) most.pokazBlad($('#wynikiSzukania'), 'Nie udało się przeszukać rękopisu.', e, 'szukaj_akapitu');
        return;
      }
      if (!aktualny()) return;
      fill($('#wynikiSzukania'), (hits || []).length ? hits.map((h) => el('li', null, el('q', null, h.tekst), ' ',
        el('button', {
          type: 'button', onclick: (ev2) => {
            ust.d.struktura = Object.assign({}, ust.d.struktura, { [h.id]: { typ: 'rozdzial', tytul: h.tekst } });
            ev2.target.replaceWith(el('span', { class: 'ok' }, 'zrobione — sprawdź w podglądzie'));
            podglad.odswiez();
          },
        }, 'Zrób z tego rozdział'))) : (fraza.trim() ? el('li', null, 'Nic nie znalazłem.') : null));
    }, 300);
  });
  $('#przyciskDoUstawien').addEventListener('click', () => pokazWidok('ustawienia'));

  // ---- settings --------------------------------------------------------------------------------
  function wpiszUstawienia() {
    zapewnijOpcje($('#poleKroj'), ust.d.font);
    zapewnijOpcje($('#poleFormat'), ust.d.format);
    zapewnijOpcje($('#poleTektura'), String(ust.d.tektura));
    dopasujKarton();
    ust.wpisz(document);
    zapewnijOpcje($('#poleKrojTytulow'), ust.d.font_tytulow || '');
    zapewnijOpcje($('#poleKarton'), ust.d.karton);
    probka();
    sprawdzIsbn();
  }

  // Cover materials follow the binding's kind; a material of the other kind becomes its default.
  function dopasujKarton() {
    if (!stan) return;
    const oprawa = (stan.oprawy || []).find(([k]) => k === ust.d.oprawa);
    const rodzaj = oprawa && oprawa[2] ? 'twarda' : 'miekka';
    const materialy = (stan.kartony || []).filter(([, , dla]) => dla === rodzaj);
    select($('#poleKarton'), materialy.map(([k, n]) => [k, n]));
    if (!materialy.some(([k]) => k === ust.d.karton)) ust.d.karton = (stan.domyslny_material || {})[rodzaj] || (materialy[0] || [''])[0];
    $('#poleKarton').value = ust.d.karton;
    $('#etykietaTektura').hidden = rodzaj !== 'twarda';
  }

  // Why a typed value is refused, right under its field and tied to it for screen readers.
  function uwagaPola(pole, powod) {
    const id = `uwaga-${pole.dataset.klucz.replace('.', '-')}`;
    let p = document.getElementById(id);
    if (!powod) {
      pole.removeAttribute('aria-invalid');
      if (p) { p.remove(); pole.removeAttribute('aria-describedby'); }
      return;
    }
    pole.setAttribute('aria-invalid', 'true');
    if (!p) {
      p = el('span', { id, class: 'uwaga-pola', role: 'alert' });
      pole.insertAdjacentElement('afterend', p);
      pole.setAttribute('aria-describedby', id);
    }
    text(p, powod);
  }

  function zmianaPola(ev) {
    const pole = ev.target;
    if (!pole.dataset || !pole.dataset.klucz || !T.dom.wlasciweZdarzenie(ev)) return;
    const powod = ust.czytaj(pole);
    uwagaPola(pole, powod === true ? '' : powod);
    if (powod !== true) return;
    const k = pole.dataset.klucz;
    if (k === 'oprawa') dopasujKarton();
    if (k === 'odbiorca' || k === 'gatunek') {
      const p = T.ustawieniaPomoc.podpowiedz(ust.d.odbiorca, ust.d.gatunek);
      for (const [klucz, v] of Object.entries(p)) if (!ust.recznie.has(klucz)) ust.d[klucz] = v;
      ust.wpisz($('#formularz'));
      zapewnijOpcje($('#poleKroj'), ust.d.font);
      probka();
    }
    if (k === 'font') probka();
    if (k === 'isbn') { clearTimeout(zegarIsbn); zegarIsbn = setTimeout(sprawdzIsbn, 300); }
    if (k === 'tytul' && analiza) text($('#analizaTytul'), ust.d.tytul ? `„${ust.d.tytul}”` : analiza.nazwa_pliku);
    podglad.odswiez(ev.type === 'change' || pole.dataset.odRazu === '1');
    wartosciAuto();
  }
  // The automatic size and margins are asked after the preview, whose time the user waits for.
  podglad.poPodgladzie = () => { if (czekaAuto) { czekaAuto = false; pytajAuto(); } };
  for (const zdarzenie of ['input', 'change']) {
    $('#formularz').addEventListener(zdarzenie, zmianaPola);
    $('#widok-analiza').addEventListener(zdarzenie, zmianaPola);
  }
  $('#formularz').addEventListener('submit', (ev) => ev.preventDefault());

  let zegarAuto = null;
  let czekaAuto = false;
  function wartosciAuto() {
    czekaAuto = true;
    clearTimeout(zegarAuto);
    // Should no preview answer (none asked, or a slow one), ask after a while anyway.
    zegarAuto = setTimeout(() => podglad.poPodgladzie(), 1500);
  }
  function pytajAuto() {
    clearTimeout(zegarAuto);
    (async () => {
      const aktualny = most.bilet('auto');
      const d = ust.mapa();
      const [stopien, marginesy] = await Promise.all([
        most.wywolaj('stopien_auto', d).catch(() => null),
        most.wywolaj('marginesy_auto', d).catch(() => null),
      ]);
      if (!aktualny()) return;
      text($('#autoStopien'), typeof stopien === 'number' ? `auto: ${liczba(stopien, 2)} pt` : '');
      for (const s of $$('[data-auto-margines]')) {
        const v = marginesy && marginesy[s.dataset.autoMargines];
        text(s, typeof v === 'number' ? `auto: ${liczba(v, 1)}` : '');
      }
    })();
  }

  async function probka() {
    const aktualny = most.bilet('probka');
    const rodzina = ust.d.font;
    const img = $('#probkaKroju');
    text($('#probkaOpis'), 'Przygotowuję próbkę…');
    let w;
    try { w = await most.wywolaj('probka_kroju', rodzina); } catch (e) { w = { blad: e.message }; }
    if (!aktualny()) return;
    if (most.czyBlad(w)) {
      img.hidden = true; img.removeAttribute('src'); text($('#probkaOpis'), most.czytelny(String(w.blad)));
    } else if (w && typeof w.png === 'string' && w.png.startsWith('data:image/png;base64,')) {
      img.src = w.png; img.alt = `Próbka kroju ${rodzina}`; img.hidden = false; text($('#probkaOpis'), '');
    } else {
      img.hidden = true; img.removeAttribute('src'); text($('#probkaOpis'), 'Brak próbki tego kroju.');
    }
  }

  let zegarIsbn = null;
  async function sprawdzIsbn() {
    const aktualny = most.bilet('isbn');
    const t = String(ust.d.isbn || '').trim();
    const miejsceK = $('#isbnKomunikat');
    if (!t) { text(miejsceK, 'Nieobowiązkowy — bez numeru nigdzie się nie pojawi.'); miejsceK.className = 'opis'; return; }
    let w;
    try { w = await most.wywolaj('sprawdz_isbn', t); } catch (e) { w = null; }
    if (!aktualny()) return;
    if (!w) { text(miejsceK, ''); return; }
    text(miejsceK, w.komunikat || (w.ok ? 'ISBN poprawny.' : 'ISBN niepoprawny.'));
    miejsceK.className = w.ok ? 'opis ok' : 'opis zle';
    $('#poleIsbn').setAttribute('aria-invalid', String(!w.ok));
  }

  // Templates.
  async function odswiezSzablony() {
    let lista;
    try { lista = await most.wywolaj('szablony'); } catch (e) { lista = e; }
    if (lista instanceof Error || most.czyBlad(lista)) most.pokazBlad($('#bladSzablonu'), 'Nie udało się odczytać listy szablonów.', lista, 'szablony');
    select($('#poleSzablon'), [['', '— wybierz, żeby wczytać —'], ...(Array.isArray(lista) ? lista : []).map((n) => [n, n])], '');
  }
  $('#poleSzablon').addEventListener('change', async (ev) => {
    const nazwa = ev.target.value;
    if (!nazwa) return;
    const aktualny = most.bilet('szablon');
    const w = await most.akcja({ miejsce: $('#bladSzablonu'), co: `Nie udało się wczytać szablonu „${nazwa}”.`, aktualny }, 'wczytaj_szablon', nazwa);
    if (!w) return;
    ust.nalozSzablon(w);
    wpiszUstawienia();
    fill($('#bladSzablonu'), el('p', { class: 'ok' }, `Wczytano szablon „${nazwa}”.`));
    podglad.odswiez();
    wartosciAuto();
  });
  $('#przyciskZapiszSzablon').addEventListener('click', async () => {
    const nazwa = $('#nazwaSzablonu').value;
    const w = await most.akcja({ miejsce: $('#bladSzablonu'), co: 'Nie udało się zapisać szablonu.' }, 'zapisz_szablon', nazwa, ust.mapa());
    if (!w) return;
    fill($('#bladSzablonu'), el('p', { class: 'ok' }, `Zapisano szablon „${w.nazwa}”.`));
    await odswiezSzablony();
  });

  // Typefaces installed in the system.
  $('#przyciskKrojeSystemu').addEventListener('click', async () => {
    const ul = $('#listaKrojowSystemu');
    fill(ul, el('li', { class: 'stan' }, 'Szukam krojów…'));
    const lista = await most.akcja({ miejsce: $('#bladKroju'), co: 'Nie udało się przejrzeć krojów systemu.' }, 'kroje_windows');
    if (!Array.isArray(lista)) { clear(ul); return; }
    fill(ul, lista.length ? lista.map((k) => el('li', null, el('strong', null, k.rodzina), ` (${k.plikow} ${odmiana(Number(k.plikow), 'plik', 'pliki', 'plików')}) `,
      k.mozna ? el('button', { type: 'button', onclick: (ev) => dodajKroj(k.rodzina, ev.target) }, 'Dodaj')
        : el('span', { class: 'zle' }, k.powod))) : el('li', null, 'Nie znalazłem krojów, które można by dodać.'));
  });
  async function dodajKroj(rodzina, przycisk) {
    przycisk.disabled = true;
    const w = await most.akcja({ miejsce: $('#bladKroju'), co: `Nie udało się dodać kroju „${rodzina}”.` }, 'dodaj_kroj', rodzina);
    if (!w) { przycisk.disabled = false; return; }
    stan.kroje_wlasne = w.kroje_wlasne || stan.kroje_wlasne;
    wypelnijKroje();
    przycisk.replaceWith(el('span', { class: 'ok' }, 'dodany'));
  }
  $('#przyciskDoSkladu').addEventListener('click', () => pokazWidok('sklad'));

  // ---- typesetting -----------------------------------------------------------------------------
  const CELE = { druk: 'plik do drukarni', ebook: 'e-book (EPUB, MOBI, PDF na ekran)', oba: 'plik do drukarni i e-booki' };
  function opiszSklad() {
    if (!analiza) return;
    text($('#skladOpis'), `„${ust.d.tytul || analiza.nazwa_pliku}”: ${CELE[ust.d.cel] || ust.d.cel}, format ${opisFormatu(ust.d.format)}, krój ${ust.d.font}. `
      + 'Pliki trafią do folderu „gotowe” obok rękopisu.');
  }

  let zegarPostepu = null;
  async function skladaj() {
    const przycisk = $('#przyciskSkladaj');
    przycisk.disabled = true;
    $('#postepSkladu').hidden = false;
    $('#podsumowanie').hidden = true;
    const start = Date.now();
    const tyk = () => {
      const s = Math.round((Date.now() - start) / 1000);
      text($('#postepTekst'), `Składam książkę: typografia, łamanie, dociąganie wierszy i eksport plików. Minęło ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}.`);
    };
    tyk();
    zegarPostepu = setInterval(tyk, 1000);
    const w = await most.akcja({ miejsce: $('#bladSkladu'), co: 'Skład się nie udał. Ustawienia zostały bez zmian — możesz spróbować ponownie.' }, 'skladaj', ust.mapa());
    clearInterval(zegarPostepu);
    $('#postepSkladu').hidden = true;
    przycisk.disabled = false;
    if (!w) return;
    log('sklad: gotowy');
    odswiezOstatnie();
    pokazPodsumowanie(w);
    T.okladka.poSkladzie();
  }
  $('#przyciskSkladaj').addEventListener('click', skladaj);

  async function otworz(sciezka) {
    await most.akcja({ miejsce: $('#bladOtwierania'), co: 'Nie udało się otworzyć.' }, 'otworz', sciezka);
  }

  // A file name may wrap only after "_", "-" or ".", never inside a part of it.
  function lamliwa(nazwa) {
    return String(nazwa).split(/(?<=[_.\-])/).flatMap((c, i) => (i ? [el('wbr'), c] : [c]));
  }

  function pokazPodsumowanie(w) {
    $('#podsumowanie').hidden = false;
    text($('#podsumowanieKatalog'), w.katalog);
    $('#przyciskOtworzFolder').onclick = () => otworz(w.katalog);
    text($('#podsumowanieLiczby'), `Poprawek typograficznych: ${liczba(w.poprawek)} · rozdziałów w rękopisie: ${liczba(w.rozdzialow)}.`);
    fill($('#listaPlikow'), (w.pliki || []).map((p) => el('tr', null,
      el('td', null, el('span', { class: 'typ-pliku' }, p.typ), ' ', el('span', { class: 'nazwa-pliku' }, ...lamliwa(p.nazwa))),
      el('td', null, p.opis), el('td', null, p.gdzie),
      el('td', null, el('button', { type: 'button', onclick: () => otworz(p.sciezka), 'aria-label': `Otwórz ${p.nazwa}` }, 'Otwórz')))));
    const f = w.fizyczna;
    fill($('#fizyczna'), f ? [karta(liczba(f.stron), odmiana(Number(f.stron), 'strona', 'strony', 'stron')), karta(liczba(f.grzbiet_mm, 1) + ' mm', 'grzbiet'),
      karta(liczba(f.masa_g) + ' g', 'masa egzemplarza'), karta(f.papier || '—', 'papier')] : []);
    // The engine's reasons beside the block's figures: why it has more pages than the file, and the like.
    fill($('#uwagiBloku'), ((f && f.uwagi) || []).map((u) => el('li', { class: 'uwaga' }, u)));
    const uwagi = w.uwagi || [];
    fill($('#uwagiSkladu'), uwagi.length ? uwagi.map((u) => el('li', null, u)) : el('li', { class: 'ok' }, 'Bez uwag.'));
    const k = w.kontrola_skladu || [];
    fill($('#kontrolaSkladu'), k.length ? k.map((n) => el('li', { class: 'uwaga' }, el('span', { class: 'licznik' }, liczba(n.liczba)), ' ', n.opis,
      (n.strony || []).length ? ` (s. ${n.strony.join(', ')})` : '')) : el('li', { class: 'ok' }, 'Strony bez zastrzeżeń.'));
    $('#przyciskDoOkladki').focus();
  }
  $('#przyciskDoOkladki').addEventListener('click', () => pokazWidok('okladka'));

  // ---- dialogs ---------------------------------------------------------------------------------
  function otworzOkno(okno) { if (typeof okno.showModal === 'function') okno.showModal(); else okno.setAttribute('open', ''); }
  function zamknijOkno(okno) { if (typeof okno.close === 'function') okno.close(); else okno.removeAttribute('open'); }
  $$('dialog [data-zamknij]').forEach((b) => b.addEventListener('click', () => zamknijOkno(b.closest('dialog'))));

  $('#przyciskOProgramie').addEventListener('click', async () => {
    const okno = $('#oknoOProgramie');
    const miejsceO = $('#oProgramieTresc');
    otworzOkno(okno);
    let o;
    try { o = await most.wywolaj('o_programie'); } catch (e) { most.pokazBlad(miejsceO, 'Nie udało się pobrać informacji o programie.', e, 'o_programie'); return; }
    fill(miejsceO,
      el('p', { class: 'o-nazwa' }, `${o.program} ${o.wersja}`), el('p', null, o.opis),
      el('p', null, `Autor: ${o.autor} · ${o.strona} · ${o.kontakt}`),
      el('p', { class: 'opis' }, `Regulamin: ${o.regulamin}`),
      el('h3', { id: 'skladnikiTytul' }, 'Składniki'),
      // A list that scrolls must take the focus, or the keyboard cannot scroll it.
      el('ul', { class: 'skladniki', tabindex: '0', 'aria-labelledby': 'skladnikiTytul' }, (o.skladniki || []).map((s) => el('li', null, el('strong', null, s.nazwa), ` — ${s.rola} (${s.licencja})`))));
  });

  // Problem report: the user sees exactly what would be sent.
  let zgloszenie = { blad: '', krok: '' };
  function daneZgloszenia() {
    return { blad: zgloszenie.blad, krok: zgloszenie.krok, opis: $('#zgloszenieOpis').value, email: $('#zgloszenieEmail').value };
  }
  let zegarZgl = null;
  async function podgladZgloszenia() {
    const aktualny = most.bilet('zgloszenie');
    let w;
    try { w = await most.wywolaj('zgloszenie_podglad', daneZgloszenia()); } catch (e) {
      if (aktualny()) most.pokazBlad($('#zgloszenieWynik'), 'Nie udało się przygotować zgłoszenia.', e, 'zgloszenie_podglad');
      return;
    }
    if (aktualny()) text($('#zgloszeniePodglad'), w && w.tekst);
  }
  T.zglos = (dane) => {
    zgloszenie = { blad: (dane && dane.blad) || '', krok: (dane && dane.krok) || '' };
    clear($('#zgloszenieWynik'));
    $('#zgloszenieMail').hidden = true;
    $('#zgloszenieWyslij').disabled = false;
    otworzOkno($('#oknoZgloszenia'));
    podgladZgloszenia();
  };
  $('#przyciskZglos').addEventListener('click', () => T.zglos({}));
  for (const id of ['#zgloszenieOpis', '#zgloszenieEmail']) {
    $(id).addEventListener('input', () => { clearTimeout(zegarZgl); zegarZgl = setTimeout(podgladZgloszenia, 300); });
  }
  let mailto = '';
  $('#zgloszenieWyslij').addEventListener('click', async () => {
    const wynik = $('#zgloszenieWynik');
    $('#zgloszenieWyslij').disabled = true;
    fill(wynik, el('p', { class: 'stan' }, 'Wysyłam…'));
    let w;
    try { w = await most.wywolaj('zgloszenie_wyslij', daneZgloszenia()); } catch (e) {
      most.pokazBlad(wynik, 'Nie udało się wysłać zgłoszenia.', e, 'zgloszenie_wyslij');
      $('#zgloszenieWyslij').disabled = false; return;
    }
    if (w && w.ok) { fill(wynik, el('p', { class: 'ok' }, `Dziękuję! Zgłoszenie przyjęte${w.numer ? ' pod numerem ' + w.numer : ''}.`)); return; }
    $('#zgloszenieWyslij').disabled = false;
    fill(wynik, el('p', { class: 'zle' }, (w && w.blad) || 'Nie udało się wysłać zgłoszenia.'),
      w && w.zapisane ? el('p', { class: 'opis' }, `Zgłoszenie zapisałem w pliku: ${w.zapisane}`) : null);
    mailto = (w && w.mailto) || '';
    $('#zgloszenieMail').hidden = !mailto;
  });
  $('#zgloszenieMail').addEventListener('click', async () => {
    await most.akcja({ miejsce: $('#zgloszenieWynik'), co: 'Nie udało się otworzyć programu pocztowego.' }, 'zgloszenie_mail', mailto);
  });

  // ---- update notice ---------------------------------------------------------------------------
  async function sprawdzAktualizacje(proba) {
    let w;
    try { w = await most.wywolaj('aktualizacja'); } catch (e) { return; }
    if (w && w.czekam) { if (proba < 40) setTimeout(() => sprawdzAktualizacje(proba + 1), 1500); return; }
    if (!w || !w.wersja) return;
    text($('#aktualizacjaTekst'), `Jest nowa wersja ${w.wersja}${w.data ? ' z ' + w.data : ''}${w.wazna ? ' — ważna aktualizacja' : ''}.`);
    fill($('#aktualizacjaZmiany'), (w.zmiany || []).map((z) => el('li', null, z)));
    const pasek = $('#pasekAktualizacji');
    pasek.hidden = false;
    pasek.classList.toggle('wazna', !!w.wazna);
    $('#aktualizacjaPobierz').onclick = () => most.wywolaj('pobierz_aktualizacje').catch(() => null);
    $('#aktualizacjaPomin').onclick = () => { most.wywolaj('pomin_aktualizacje', w.wersja).catch(() => null); pasek.hidden = true; };
    $('#aktualizacjaZamknij').onclick = () => { pasek.hidden = true; };
  }

  // ---- start-up --------------------------------------------------------------------------------
  async function start() {
    pokazWidok('start');
    log('strona wczytana');
    try {
      await most.gotowy(20000);
      log('most dostępny');
      const s = await most.wywolaj('stan');
      if (!s || typeof s.nazwa !== 'string') throw new Error('Program nie podał swojego stanu.');
      wypelnijStan(s);
      document.documentElement.dataset.tarvo = 'gotowy';
      log('gotowy');
    } catch (e) {
      const tresc = (e && e.message) || String(e);
      text($('#trescBledu'), tresc);
      $('#bladStartu').hidden = false;
      document.documentElement.dataset.tarvo = 'blad';
      log('błąd startu: ' + tresc);
      return;
    }
    odswiezSzablony();
    sprawdzAktualizacje(0);
  }

  window.addEventListener('error', (ev) => log('błąd skryptu: ' + ev.message));
  window.addEventListener('unhandledrejection', (ev) => log('nieobsłużony błąd: ' + ((ev.reason && ev.reason.message) || ev.reason)));
  T.app = { pokazWidok, ust, podglad, otworz, opisFormatu, get stan() { return stan; } };
  start();
})(window.Tarvo);
