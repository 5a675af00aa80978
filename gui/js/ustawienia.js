// The settings of the current book: one map with the window's keys, sent whole to the preview,
// the automatic values and the typesetting. Controls carry their key in data-klucz.
'use strict';

(function (T) {
  const { $$ } = T.dom;

  const MARGINESY = ['gora', 'dol', 'wew', 'zew'];
  const TEKSTY = ['tytul', 'autor', 'isbn', 'wydawca', 'rok', 'lamacz', 'dedykacja', 'motto', 'motto_autor'];
  const PRZELACZNIKI = ['inicjal', 'ozdobnik', 'strona_tytulowa', 'strona_redakcyjna', 'bez_rozdzialow'];
  const LICZBY = ['leading', 'indent', 'odstep'];
  // Field key -> [lowest, highest] the typesetter accepts (from the engine's start-up state).
  let zakresy = {};
  const pl = (n) => String(n).replace('.', ',').replace(/^-/, '\u2212');
  function poza(klucz, n) {
    const z = zakresy[klucz];
    if (!z || (n >= z[0] && n <= z[1])) return null;
    return `${pl(n)} jest poza zakresem: dozwolone od ${pl(z[0])} do ${pl(z[1])}.`;
  }
  function nieLiczba(klucz, t) {
    const z = zakresy[klucz];
    return `„${t}” nie jest liczbą.` + (z ? ` Wpisz liczbę od ${pl(z[0])} do ${pl(z[1])}.` : ' Wpisz liczbę.');
  }

  function domyslne() {
    return {
      sciezka: '', tytul: '', autor: '', isbn: '', wydawca: '', lamacz: '', rok: '',
      cel: 'oba', gatunek: 'powiesc', odbiorca: 'dorosly', format: '145x205', pagina: 'autor_rozdzial',
      papier: 'offset-80', oprawa: 'klejona', karton: 'karton-300', tektura: 2.0,
      strona_tytulowa: false, strona_redakcyjna: false, struktura: {}, bez_rozdzialow: false,
      font: 'Literata', leading: 1.42, indent: 1.2, odstep: 0.0, stopien: null,
      marginesy: { gora: null, dol: null, wew: null, zew: null },
      dedykacja: '', motto: '', motto_autor: '', spis: 'brak', spis_tytuly: {}, otwarcie: 'tekst',
      ozdobnik: false, inicjal: false, przerwa_sceny: '* * *', font_tytulow: '', pagina_wyrownanie: '',
    };
  }

  // What the layout rules pick for an audience and genre; the page offers it while the user has
  // not set the typeface or spacing by hand (the window's values always replace the rules' ones).
  function podpowiedz(odbiorca, gatunek) {
    const p = { dziecko: ['Andika', 1.55], senior: ['Atkinson Hyperlegible', 1.55], mlodziez: ['Lora', 1.48] }[odbiorca]
      || ['Literata', 1.42];
    const w = { font: p[0], leading: p[1], indent: 1.2, odstep: 0.0 };
    if (gatunek === 'poradnik') { if (odbiorca === 'dorosly') w.font = 'Libre Baskerville'; w.indent = 0.0; w.odstep = 0.6; }
    if (gatunek === 'poezja') w.indent = 0.0;
    if (gatunek === 'naukowa') w.font = 'Source Serif 4';
    return w;
  }

  // A project stores the answers of its last typesetting under their own field names.
  function zProjektu(s) {
    const d = {};
    if (!s || typeof s !== 'object') return d;
    const proste = {
      title: 'tytul', author: 'autor', isbn: 'isbn', publisher: 'wydawca', typesetter: 'lamacz', year: 'rok',
      target: 'cel', genre: 'gatunek', audience: 'odbiorca', trim: 'format', running_head: 'pagina',
      paper_key: 'papier', binding: 'oprawa', cover_stock: 'karton', board_mm: 'tektura',
      title_page: 'strona_tytulowa', colophon: 'strona_redakcyjna', bez_rozdzialow: 'bez_rozdzialow',
      dedykacja: 'dedykacja', motto: 'motto', motto_autor: 'motto_autor', spis: 'spis', otwarcie: 'otwarcie',
      ozdobnik: 'ozdobnik', dropcap: 'inicjal', przerwa_sceny: 'przerwa_sceny',
    };
    for (const [pole, klucz] of Object.entries(proste)) if (s[pole] !== undefined && s[pole] !== null) d[klucz] = s[pole];
    if (s.struktura && typeof s.struktura === 'object') d.struktura = s.struktura;
    if (s.spis_tytuly && typeof s.spis_tytuly === 'object') d.spis_tytuly = s.spis_tytuly;
    const o = s.overrides && typeof s.overrides === 'object' ? s.overrides : {};
    if (typeof o.font === 'string') d.font = o.font;
    if (typeof o.leading === 'number') d.leading = o.leading;
    if (typeof o.indent_em === 'number') d.indent = o.indent_em;
    if (typeof o.para_spacing_em === 'number') d.odstep = o.para_spacing_em;
    if (typeof o.size_pt === 'number') d.stopien = o.size_pt;
    if (typeof o.heading_font === 'string') d.font_tytulow = o.heading_font;
    if (typeof o.running_head_align === 'string') d.pagina_wyrownanie = o.running_head_align;
    const m = { gora: 'margin_top_mm', dol: 'margin_bottom_mm', wew: 'margin_inner_mm', zew: 'margin_outer_mm' };
    d.marginesy = {};
    for (const k of MARGINESY) d.marginesy[k] = typeof o[m[k]] === 'number' ? o[m[k]] : null;
    return d;
  }

  class Ustawienia {
    constructor() {
      this.d = domyslne();
      this.recznie = new Set(); // keys the user set by hand
      this.sluchacze = [];
    }
    naZmiane(fn) { this.sluchacze.push(fn); }
    zmieniono(klucz) { for (const fn of this.sluchacze) fn(klucz); }

    // The whole map as the engine expects it; a copy, so a pending call never sees later edits.
    mapa() { return JSON.parse(JSON.stringify(this.d)); }

    // A new manuscript: defaults, then the suggested layout, then the saved project.
    zacznij(analiza, sciezka) {
      const d = domyslne();
      const u = analiza.uklad || {};
      if (typeof u.font === 'string' && u.font) d.font = u.font;
      if (typeof u.leading === 'number') d.leading = u.leading;
      if (typeof u.indent_em === 'number') d.indent = u.indent_em;
      if (typeof u.para_spacing_em === 'number') d.odstep = u.para_spacing_em;
      Object.assign(d, zProjektu(analiza.ustawienia));
      d.sciezka = sciezka;
      d.tytul = analiza.tytul || d.tytul || '';
      if (analiza.autor) d.autor = analiza.autor;
      if (analiza.isbn && !d.isbn) d.isbn = analiza.isbn;
      d.bez_rozdzialow = !!analiza.bez_rozdzialow;
      this.d = d;
      this.recznie = new Set(analiza.ustawienia ? ['font', 'leading', 'indent', 'odstep'] : []);
    }

    // Template values overlay the current map; the book's own data is never in a template.
    nalozSzablon(s) {
      for (const [k, v] of Object.entries(s || {})) {
        if (k === 'marginesy') this.d.marginesy = Object.assign({ gora: null, dol: null, wew: null, zew: null }, v || {});
        else this.d[k] = v;
        this.recznie.add(k);
      }
    }

    ustaw(klucz, wartosc) {
      if (klucz.startsWith('marginesy.')) this.d.marginesy[klucz.slice(10)] = wartosc;
      else this.d[klucz] = wartosc;
    }
    wez(klucz) {
      return klucz.startsWith('marginesy.') ? this.d.marginesy[klucz.slice(10)] : this.d[klucz];
    }

    // Reads one control into the map. Answers true, or why the value is not usable (the map then
    // keeps the last good value, so nothing typed so far is lost and nothing invalid is sent).
    czytaj(pole) {
      const klucz = pole.dataset.klucz;
      let v;
      if (pole.type === 'checkbox') v = pole.checked;
      else if (pole.type === 'radio') { if (!pole.checked) return true; v = pole.value; }
      else if (klucz === 'tektura') v = Number(pole.value);
      else if (klucz === 'stopien' || klucz.startsWith('marginesy.')) {
        const t = pole.value.trim().replace(',', '.');
        if (t === '') v = null;
        else if (!Number.isFinite(Number(t))) return nieLiczba(klucz, pole.value.trim());
        else if (poza(klucz, Number(t))) return poza(klucz, Number(t));
        else v = Number(t);
      } else if (LICZBY.includes(klucz)) {
        const t = pole.value.trim().replace(',', '.');
        if (t === '' || !Number.isFinite(Number(t))) return nieLiczba(klucz, pole.value.trim());
        v = Number(t);
        if (poza(klucz, v)) return poza(klucz, v);
      } else v = pole.value;
      this.ustaw(klucz, v);
      this.recznie.add(klucz);
      return true;
    }

    // Puts the map into the controls of a form.
    wpisz(form) {
      for (const pole of $$('[data-klucz]', form)) {
        const v = this.wez(pole.dataset.klucz);
        if (pole.type === 'checkbox') pole.checked = !!v;
        else if (pole.type === 'radio') pole.checked = pole.value === v;
        else if (v === null || v === undefined) pole.value = '';
        else if (typeof v === 'number' && pole.dataset.krok) pole.value = String(v).replace('.', ',');
        else pole.value = String(v);
        pole.removeAttribute('aria-invalid');
        const uwaga = document.getElementById(`uwaga-${pole.dataset.klucz.replace('.', '-')}`);
        if (uwaga) { uwaga.remove(); pole.removeAttribute('aria-describedby'); }
      }
    }
  }

  Ustawienia.ustawZakresy = (z) => { zakresy = z && typeof z === 'object' ? z : {}; };
  T.Ustawienia = Ustawienia;
  T.ustawieniaPomoc = { domyslne, podpowiedz, zProjektu, MARGINESY, TEKSTY, PRZELACZNIKI };
})(window.Tarvo);
