// Cover panel: the wrap drawn to scale over the engine's preview, artwork moved and scaled by
// dragging (the crop frame), the barcode placed on the back, the checks, and the three files.
'use strict';

(function (T) {
  const { $, $$, el, fill, clear, text, liczba, select } = T.dom;
  const most = T.most;
  const SVG = 'http://www.w3.org/2000/svg';
  const SLOTY = { rozkladowka: 'Cała rozkładówka', przod: 'Przód', tyl: 'Tył', grzbiet_grafika: 'Grzbiet' };
  const POZIOMY = { blad: 'Błąd', uwaga: 'Uwaga', info: 'Informacja' };
  const SKALA_MIN = 0.1, SKALA_MAX = 8.0;

  function s(tag, attrs, ...dzieci) {
    const n = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null) continue;
      if (k.startsWith('on') && typeof v === 'function') n.addEventListener(k.slice(2), v);
      else n.setAttribute(k, String(v));
    }
    for (const d of dzieci) if (d !== null && d !== undefined) n.appendChild(d instanceof Node ? d : document.createTextNode(String(d)));
    return n;
  }
  const prost = (r, klasa, extra) => s('rect', Object.assign({ x: r.x, y: r.y, width: Math.max(0, r.w), height: Math.max(0, r.h), class: klasa }, extra || {}));

  function normujKadr(k) {
    const n = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
    k = k && typeof k === 'object' ? k : {};
    return {
      skala: Math.min(Math.max(n(k.skala, 1), SKALA_MIN), SKALA_MAX),
      dx: Math.min(Math.max(n(k.dx, 0), -2000), 2000),
      dy: Math.min(Math.max(n(k.dy, 0), -2000), 2000),
    };
  }

  // The whole picture placed in its field under a crop frame: cover the field, magnify, centre, shift.
  function umiesc(pole, proporcje, kadr) {
    let w, h;
    if (proporcje > pole.w / pole.h) { h = pole.h; w = h * proporcje; } else { w = pole.w; h = w / proporcje; }
    w *= kadr.skala; h *= kadr.skala;
    return { x: pole.x + (pole.w - w) / 2 + kadr.dx, y: pole.y + (pole.h - h) / 2 + kadr.dy, w, h };
  }

  class Okladka {
    constructor() {
      this.o = null;            // cover settings as the engine's map
      this.wynik = null;        // last preview answer
      this.nieaktualny = true;  // the engine's starting values should be read again
      this.zegar = null;
      this.slot = '';           // slot whose crop frame the slider edits
      this.e = {
        form: $('#formularzOkladki'), rysunek: $('#okRysunek'), stan: $('#stanOkladki'), blad: $('#bladOkladki'),
        kontrola: $('#okKontrola'), wymiary: $('#okWymiary'), zrodlo: $('#okladkaZrodlo'), wynik: $('#okWynik'),
        bladZapisu: $('#bladZapisuOkladki'), slot: $('#okSlotKadru'), skala: $('#okSkala'), skalaW: $('#okSkalaWartosc'),
      };
      this.e.form.addEventListener('input', (ev) => this.zmiana(ev));
      this.e.form.addEventListener('change', (ev) => this.zmiana(ev));
      this.e.form.addEventListener('submit', (ev) => ev.preventDefault());
      $$('[data-wybierz]', this.e.form).forEach((b) => b.addEventListener('click', () => this.wybierz(b.dataset.wybierz)));
      $$('[data-usun]', this.e.form).forEach((b) => b.addEventListener('click', () => this.ustawGrafike(b.dataset.usun, '')));
      this.e.slot.addEventListener('change', () => { this.slot = this.e.slot.value; this.pokazSkale(); });
      this.e.skala.addEventListener('input', () => {
        if (!this.slot) return;
        const k = this.kadr(this.slot);
        k.skala = Number(this.e.skala.value);
        this.ustawKadr(this.slot, k);
      });
      $('#okKadrZeruj').addEventListener('click', () => { if (this.slot) this.ustawKadr(this.slot, { skala: 1, dx: 0, dy: 0 }); });
      $('#okZapisz').addEventListener('click', () => this.zapisz('okladka_zapisz', 'Nie udało się zapisać okładki.'));
      $('#okSzablon').addEventListener('click', () => this.zapisz('okladka_szablon', 'Nie udało się zapisać szablonu dla grafika.'));
      $('#okKod').addEventListener('click', () => this.zapisz('okladka_kod', 'Nie udało się zapisać kodu kreskowego.'));
    }

    przygotuj(stan) {
      this.stan = stan;
      select($('#okFormat'), (stan.formaty || []).map((f) => [f, T.app ? T.app.opisFormatu(f) : f]));
      select($('#okPapier'), stan.papiery || []);
      select($('#okOprawa'), (stan.oprawy || []).map(([k, l]) => [k, l]));
      select($('#okTektura'), (stan.tektury || []).map((t) => [String(t), liczba(t, 1) + ' mm']));
    }

    // Typesetting or a new analysis changes where the cover's starting values come from.
    poSkladzie() { this.nieaktualny = true; if (document.documentElement.dataset.widok === 'okladka') this.wejdz(); }
    // Another manuscript: its own project's cover, nothing of the previous book's.
    nowaKsiazka() { this.o = null; this.wynik = null; clear(this.e.rysunek); clear(this.e.wynik); this.poSkladzie(); }

    async wejdz() {
      if (!this.nieaktualny) return;
      this.nieaktualny = false;
      const w = await most.akcja({ miejsce: this.e.blad, co: 'Nie udało się odczytać ustawień okładki.' }, 'okladka_stan');
      if (!w) { this.nieaktualny = true; return; }
      const nowe = w.okladka || {};
      if (!this.o) this.o = nowe;
      else if (w.z_skladu) {
        // Keep what the user has set here; take only what the typesetting knows better.
        for (const k of ['format', 'szer', 'wys', 'stron', 'papier', 'oprawa', 'tektura', 'material', 'isbn', 'tytul']) {
          if (k in nowe) this.o[k] = nowe[k];
        }
      }
      text(this.e.zrodlo, w.z_skladu
        ? 'Format, papier, oprawę i liczbę stron wziąłem z ostatniego składu — grzbiet pasuje do prawdziwej objętości.'
        : 'Liczba stron jest szacunkowa; po złożeniu książki grzbiet wyliczę z prawdziwej objętości.');
      this.wpisz();
      this.odswiez();
    }

    rodzaj() {
      const b = ((this.stan && this.stan.oprawy) || []).find(([k]) => k === this.o.oprawa);
      return b && b[2] ? 'twarda' : 'miekka';
    }

    wpisz() {
      const o = this.o;
      const materialy = ((this.stan && this.stan.kartony) || []).filter(([, , dla]) => dla === this.rodzaj());
      select($('#okMaterial'), [['', 'domyślny dla oprawy'], ...materialy.map(([k, n]) => [k, n])]);
      for (const pole of $$('[data-ok]', this.e.form)) {
        const k = pole.dataset.ok, v = o[k];
        if (pole.type === 'checkbox') pole.checked = !!v;
        else if (k === 'grzbiet_drukarni') pole.value = v ? String(v) : '';
        else if (pole.tagName === 'SELECT') {
          const t = v === null || v === undefined ? '' : String(v);
          if (![...pole.options].some((op) => op.value === t)) pole.appendChild(el('option', { value: t }, t));
          pole.value = t;
        } else if (typeof v === 'number' && pole.dataset.krok) pole.value = String(v).replace('.', ',');
        else pole.value = v === null || v === undefined ? '' : String(v);
      }
      for (const n of $$('[data-tylko]', this.e.form)) n.hidden = n.dataset.tylko !== this.rodzaj();
      for (const slot of Object.keys(SLOTY)) {
        const miejsce = $(`[data-slot="${slot}"] .plik-grafiki`, this.e.form);
        text(miejsce, o[slot] ? String(o[slot]).split(/[\\/]/).pop() : 'brak');
        miejsce.title = o[slot] || '';
      }
      const uzyte = Object.keys(SLOTY).filter((k) => o[k]);
      if (!uzyte.includes(this.slot)) this.slot = uzyte[0] || '';
      select(this.e.slot, uzyte.length ? uzyte.map((k) => [k, SLOTY[k]]) : [['', 'brak grafiki']], this.slot);
      this.pokazSkale();
    }

    kadr(slot) { return normujKadr(((this.o && this.o.kadr) || {})[slot]); }
    pokazSkale() {
      const k = this.slot ? this.kadr(this.slot) : { skala: 1 };
      this.e.skala.value = String(k.skala);
      this.e.skala.disabled = !this.slot;
      text(this.e.skalaW, `${liczba(k.skala * 100)} %`);
    }

    zmiana(ev) {
      const pole = ev.target;
      const k = pole.dataset && pole.dataset.ok;
      if (!k || !this.o || !T.dom.wlasciweZdarzenie(ev)) return;
      let v;
      if (pole.type === 'checkbox') v = pole.checked;
      else if (pole.dataset.krok || pole.type === 'range' || k === 'tektura') {
        const t = pole.value.trim().replace(',', '.');
        if (t === '' && k === 'grzbiet_drukarni') v = 0.0;
        else if (t === '' || !Number.isFinite(Number(t))) { pole.setAttribute('aria-invalid', 'true'); return; }
        else v = k === 'stron' ? Math.round(Number(t)) : Number(t);
      } else v = pole.value;
      pole.removeAttribute('aria-invalid');
      this.o[k] = v;
      if (k === 'oprawa') { this.o.material = ''; this.wpisz(); }
      this.odswiez();
    }

    async wybierz(slot) {
      let p;
      try { p = await most.wywolaj('wybierz_grafike'); } catch (e) {
        most.pokazBlad(this.e.blad, 'Nie udało się otworzyć okna wyboru grafiki.', e, 'wybierz_grafike'); return;
      }
      if (p) this.ustawGrafike(slot, p);
    }
    ustawGrafike(slot, sciezka) {
      if (!this.o) return;
      this.o[slot] = sciezka;
      if (sciezka) this.slot = slot;
      this.wpisz();
      this.odswiez();
    }

    ustawKadr(slot, k) {
      this.o.kadr = Object.assign({}, this.o.kadr || {}, { [slot]: normujKadr(k) });
      this.pokazSkale();
      // Until the new preview arrives, the thumbnail shows where the picture goes.
      if (this.svg) this.svg.classList.add('ciagnie');
      this.przesunObraz(slot);
      this.odswiez();
    }

    odswiez() {
      clearTimeout(this.zegar);
      this.zegar = setTimeout(() => this.podglad(), 200);
    }

    async podglad() {
      if (!this.o) return;
      const aktualny = most.bilet('okladka');
      text(this.e.stan, 'Odświeżam podgląd okładki…');
      const w = await most.akcja({ miejsce: this.e.blad, co: 'Nie udało się odświeżyć podglądu okładki.', aktualny },
        'okladka_podglad', JSON.parse(JSON.stringify(this.o)));
      if (w === undefined || most.czyPominiety(w)) return;
      if (w === null) { text(this.e.stan, this.wynik ? 'Podgląd pokazuje poprzednie ustawienia.' : ''); return; }
      text(this.e.stan, '');
      this.wynik = w;
      this.rysuj();
      this.pokazKontrole(w.kontrola || []);
      const gz = w.grzbiet || {};
      const u = w.uklad || {};
      text(this.e.wymiary, `Grzbiet ${liczba(gz.mm, 1)} mm · rozkładówka netto ${liczba(u.netto && u.netto.w, 1)} × ${liczba(u.netto && u.netto.h, 1)} mm · `
        + `ze spadem ${liczba(u.spad && u.spad.w, 1)} × ${liczba(u.spad && u.spad.h, 1)} mm`);
      text($('#okKodUwaga'), w.kod_mozliwy ? '' : 'Kod kreskowy wymaga poprawnego ISBN.');
    }

    pokazKontrole(lista) {
      fill(this.e.kontrola, lista.length ? lista.map((k) => el('li', { class: `poziom-${k.poziom}` },
        el('span', { class: 'poziom' }, POZIOMY[k.poziom] || k.poziom), ' ', k.tekst)) : el('li', { class: 'ok' }, 'Bez zastrzeżeń.'));
    }

    rysuj() {
      const w = this.wynik, u = w.uklad;
      if (!u || !u.strona) return;
      const svg = s('svg', { viewBox: `0 0 ${u.strona.w} ${u.strona.h}`, class: 'okladka-svg', role: 'img',
        'aria-label': `Okładka w skali: ${liczba(u.strona.w, 1)} na ${liczba(u.strona.h, 1)} mm` });
      this.svg = svg;
      if (typeof w.png === 'string' && w.png.startsWith('data:image/png;base64,')) {
        svg.appendChild(s('image', { href: w.png, x: 0, y: 0, width: u.strona.w, height: u.strona.h, preserveAspectRatio: 'none' }));
      }
      const warstwa = s('g', { class: 'miniatury' });
      svg.appendChild(warstwa);
      this.warstwa = warstwa;
      svg.appendChild(prost(u.spad, 'spad'));
      svg.appendChild(prost(u.netto, 'ciecie'));
      for (const sk of u.skrzydla || []) svg.appendChild(prost(sk, 'skrzydlo'));
      svg.appendChild(prost(u.grzbiet, 'grzbiet'));
      svg.appendChild(prost(u.bezpieczna_tyl, 'bezpieczna'));
      svg.appendChild(prost(u.bezpieczna_przod, 'bezpieczna'));
      for (const x of u.zagiecia || []) svg.appendChild(s('line', { x1: x, x2: x, y1: u.spad.y, y2: u.spad.y + u.spad.h, class: 'zagiecie' }));
      const rozmiar = Math.max(4, u.strona.h / 30);
      const etykieta = (r, t) => svg.appendChild(s('text', { x: r.x + r.w / 2, y: u.netto.y + rozmiar * 1.3, class: 'etykieta', 'font-size': rozmiar }, t));
      etykieta(u.tyl, 'tył'); etykieta(u.przod, 'przód');
      if (u.grzbiet.w > 0) this.etykietaGrzbietu(svg, u, rozmiar);
      (u.skrzydla || []).forEach((sk) => etykieta(sk, 'skrzydełko'));
      for (const [slot, g] of Object.entries(w.grafiki || {})) this.uchwyt(svg, slot, g);
      if (this.o.kod && w.kod_mozliwy) this.kod(svg, w, u);
      fill(this.e.rysunek, svg);
    }

    // The spine's label runs along the spine between its folds, as a spine's title does; a spine
    // too narrow for a legible label gets it above the drawing, with a leader down to the spine.
    etykietaGrzbietu(svg, u, rozmiar) {
      const g = u.grzbiet, tresc = `grzbiet ${liczba(g.w, 1)}`, x = g.x + g.w / 2;
      const stopien = Math.min(rozmiar, g.w * 0.6);
      if (stopien >= rozmiar * 0.6) {
        const y = g.y + g.h / 2;
        svg.appendChild(s('text', { x, y, class: 'etykieta etykieta-grzbietu', 'font-size': stopien, 'dominant-baseline': 'central',
          transform: `rotate(90 ${x} ${y})` }, tresc));
        return;
      }
      const nad = rozmiar * 2;
      svg.setAttribute('viewBox', `0 ${-nad} ${u.strona.w} ${u.strona.h + nad}`);
      svg.appendChild(s('text', { x, y: -nad + rozmiar, class: 'etykieta etykieta-grzbietu', 'font-size': rozmiar }, tresc));
      svg.appendChild(s('line', { x1: x, x2: x, y1: -nad + rozmiar * 1.3, y2: g.y, class: 'odnosnik' }));
    }

    // A field the user can drag, scroll or steer with the keyboard to set the slot's crop frame.
    uchwyt(svg, slot, g) {
      const pole = g.pole;
      const grupa = s('g', { class: 'uchwyt', tabindex: 0, role: 'button', 'data-slot': slot,
        'aria-label': `${SLOTY[slot] || slot}: przeciągnij, żeby przesunąć; kółko albo + i − zmieniają wielkość; strzałki przesuwają` });
      const clipId = `klip-${slot}`;
      svg.appendChild(s('clipPath', { id: clipId }, prost(pole, '')));
      if (g.miniatura && String(g.miniatura).startsWith('data:image/jpeg;base64,')) {
        const obraz = s('image', { href: g.miniatura, 'clip-path': `url(#${clipId})`, preserveAspectRatio: 'none', class: 'miniatura', 'data-slot': slot });
        this.warstwa.appendChild(obraz);
      }
      grupa.appendChild(prost(pole, 'pole'));
      grupa.appendChild(s('rect', { class: 'obraz', 'data-slot': slot }));
      svg.appendChild(grupa);
      this.przesunObraz(slot);

      let chwyt = null;
      grupa.addEventListener('pointerdown', (ev) => {
        const p = this.punkt(ev);
        chwyt = { p, k: this.kadr(slot) };
        this.slot = slot; this.e.slot.value = slot; this.pokazSkale();
        grupa.setPointerCapture(ev.pointerId);
        grupa.classList.add('ciagnie');
        this.svg.classList.add('ciagnie');
      });
      grupa.addEventListener('pointermove', (ev) => {
        if (!chwyt) return;
        const p = this.punkt(ev);
        const k = { skala: chwyt.k.skala, dx: chwyt.k.dx + p.x - chwyt.p.x, dy: chwyt.k.dy + p.y - chwyt.p.y };
        this.o.kadr = Object.assign({}, this.o.kadr || {}, { [slot]: normujKadr(k) });
        this.przesunObraz(slot);
      });
      const pusc = () => { if (chwyt) { chwyt = null; grupa.classList.remove('ciagnie'); this.odswiez(); } };
      grupa.addEventListener('pointerup', pusc);
      grupa.addEventListener('pointercancel', pusc);
      grupa.addEventListener('wheel', (ev) => {
        ev.preventDefault();
        const k = this.kadr(slot);
        k.skala *= ev.deltaY < 0 ? 1.05 : 1 / 1.05;
        this.slot = slot; this.e.slot.value = slot;
        this.ustawKadr(slot, k);
      }, { passive: false });
      grupa.addEventListener('keydown', (ev) => {
        const k = this.kadr(slot), krok = ev.shiftKey ? 10 : 1;
        const ruch = { ArrowLeft: [-krok, 0], ArrowRight: [krok, 0], ArrowUp: [0, -krok], ArrowDown: [0, krok] }[ev.key];
        if (ruch) { k.dx += ruch[0]; k.dy += ruch[1]; }
        else if (ev.key === '+' || ev.key === '=') k.skala *= 1.05;
        else if (ev.key === '-') k.skala /= 1.05;
        else return;
        ev.preventDefault();
        this.slot = slot; this.e.slot.value = slot;
        this.ustawKadr(slot, k);
      });
    }

    // Moves the slot's thumbnail and outline to where the current crop frame puts the picture.
    przesunObraz(slot) {
      const g = this.wynik && this.wynik.grafiki && this.wynik.grafiki[slot];
      if (!g || !this.svg || !(g.proporcje > 0)) return;
      const r = umiesc(g.pole_obrazu || g.pole, g.proporcje, this.kadr(slot));
      for (const n of this.svg.querySelectorAll(`[data-slot="${slot}"].obraz, image[data-slot="${slot}"]`)) {
        n.setAttribute('x', r.x); n.setAttribute('y', r.y); n.setAttribute('width', r.w); n.setAttribute('height', r.h);
      }
    }

    punkt(ev) {
      const m = this.svg.getScreenCTM();
      if (!m) return { x: 0, y: 0 };
      const p = new DOMPoint(ev.clientX, ev.clientY).matrixTransform(m.inverse());
      return { x: p.x, y: p.y };
    }

    // The barcode: dragged within the back; stored as distances from the back's left and bottom cut edges.
    kod(svg, w, u) {
      const [kw, kh] = w.kod_mm || [0, 0];
      let [kx, ky] = w.kod_poz || [0, 0];
      const r = s('rect', { x: kx, y: ky, width: kw, height: kh, class: 'kod', tabindex: 0, role: 'button',
        'aria-label': 'Kod kreskowy: przeciągnij albo przesuń strzałkami' });
      svg.appendChild(r);
      const zapisz = () => {
        this.o.kod_x = Math.round((kx - u.tyl.x) * 10) / 10;
        this.o.kod_y = Math.round((u.tyl.y + u.tyl.h - (ky + kh)) * 10) / 10;
        this.odswiez();
      };
      let chwyt = null;
      r.addEventListener('pointerdown', (ev) => { chwyt = { p: this.punkt(ev), x: kx, y: ky }; r.setPointerCapture(ev.pointerId); });
      r.addEventListener('pointermove', (ev) => {
        if (!chwyt) return;
        const p = this.punkt(ev);
        kx = chwyt.x + p.x - chwyt.p.x; ky = chwyt.y + p.y - chwyt.p.y;
        r.setAttribute('x', kx); r.setAttribute('y', ky);
      });
      r.addEventListener('pointerup', () => { if (chwyt) { chwyt = null; zapisz(); } });
      r.addEventListener('keydown', (ev) => {
        const ruch = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[ev.key];
        if (!ruch) return;
        ev.preventDefault();
        kx += ruch[0]; ky += ruch[1];
        r.setAttribute('x', kx); r.setAttribute('y', ky);
        zapisz();
      });
    }

    async zapisz(metoda, co) {
      if (!this.o) return;
      const przyciski = $$('#okZapisz, #okSzablon, #okKod');
      przyciski.forEach((b) => { b.disabled = true; });
      fill(this.e.wynik, el('p', { class: 'stan' }, 'Zapisuję…'));
      const w = await most.akcja({ miejsce: this.e.bladZapisu, co }, metoda, JSON.parse(JSON.stringify(this.o)));
      przyciski.forEach((b) => { b.disabled = false; });
      clear(this.e.wynik);
      if (!w) return;
      if (metoda === 'okladka_zapisz') document.dispatchEvent(new CustomEvent('tarvo-projekt-zapisany'));
      const otworz = (p) => el('button', { type: 'button', class: 'cichy', onclick: () => this.otworz(p) }, 'Otwórz');
      const plik = w.plik || w.pdf;
      const wiersze = [el('p', { class: 'ok' }, 'Zapisano: ', el('span', { class: 'sciezka' }, plik), ' ', otworz(plik))];
      if (w.png) wiersze.push(el('p', null, 'Podgląd szablonu: ', el('span', { class: 'sciezka' }, w.png), ' ', otworz(w.png)));
      if (w.px_300dpi) wiersze.push(el('p', { class: 'opis' }, `Grafika ze spadem przy 300 dpi: ${w.px_300dpi[0]} × ${w.px_300dpi[1]} px; grzbiet ${liczba(w.grzbiet_mm, 1)} mm.`));
      if (w.rozkladowka_mm) wiersze.push(el('p', { class: 'opis' }, `Rozkładówka ${liczba(w.rozkladowka_mm[0], 1)} × ${liczba(w.rozkladowka_mm[1], 1)} mm, grzbiet ${liczba(w.grzbiet_mm, 1)} mm, ${liczba(w.rozmiar_kb, 1)} KB.`));
      if (w.ean) wiersze.push(el('p', { class: 'opis' }, `EAN ${w.ean}, pole ${liczba(w.mm[0], 2)} × ${liczba(w.mm[1], 2)} mm.`));
      if (w.odrzuci) wiersze.push(el('p', { class: 'zle' }, 'Uwaga: drukarnia prawdopodobnie odrzuci ten plik — zobacz błędy w kontroli.'));
      if (w.katalog) wiersze.push(el('p', null, 'Folder: ', el('span', { class: 'sciezka' }, w.katalog), ' ', otworz(w.katalog)));
      if (w.uwaga) wiersze.push(el('p', { class: 'zle' }, w.uwaga));
      fill(this.e.wynik, wiersze);
      if (w.kontrola) this.pokazKontrole(w.kontrola);
    }

    async otworz(sciezka) {
      await most.akcja({ miejsce: this.e.bladZapisu, co: 'Nie udało się otworzyć.' }, 'otworz', sciezka);
    }
  }

  T.okladka = new Okladka();
  T.okladkaPomoc = { umiesc, normujKadr };
})(window.Tarvo);
