// The settings of the current book: one map with the window's keys, sent whole to the preview,
// the automatic values and the typesetting. Controls carry their key in data-klucz.
'use strict';

(function (T) {
  const { $$ } = T.dom;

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

  // The engine's settings map, asked once with the start-up state: a new book's values under the
  // window's keys, the stored names of those keys, and what the layout rules pick.
  let silnik = { domyslne: {}, nazwy: { odpowiedzi: {}, uklad: {} }, reguly: {} };
  const kopia = (v) => JSON.parse(JSON.stringify(v));

  function domyslne() {
    const d = Object.assign({ sciezka: '' }, kopia(silnik.domyslne));
    d.marginesy = Object.assign({}, d.marginesy);
    return d;
  }

  // The fields the layout rules pick, under the window's keys.
  function kluczeRegul() {
    const z = Object.values(silnik.reguly)[0];
    return Object.keys((z && Object.values(z)[0]) || {});
  }

  // What the layout rules pick for an audience and genre; the page offers it while the user has
  // not set the typeface or spacing by hand (the window's values always replace the rules' ones).
  function podpowiedz(odbiorca, gatunek) {
    const w = (silnik.reguly[odbiorca] || {})[gatunek];
    if (w) return Object.assign({}, w);
    const d = domyslne();
    return Object.fromEntries(kluczeRegul().map((k) => [k, d[k]]));
  }

  // A value of the window's key from a stored one: kept when it is of the kind the key holds
  // (a number where the default is automatic).
  function pasuje(v, domyslna) {
    if (v === undefined || v === null) return false;
    if (domyslna === null || domyslna === undefined) return typeof v === 'number';
    if (typeof domyslna === 'object') return typeof v === 'object' && !Array.isArray(v);
    return typeof v === typeof domyslna;
  }
  function wstaw(d, klucz, v) {
    if (klucz.startsWith('marginesy.')) d.marginesy[klucz.slice(10)] = v;
    else d[klucz] = v;
  }
  function wezZ(d, klucz) {
    return klucz.startsWith('marginesy.') ? (d.marginesy || {})[klucz.slice(10)] : d[klucz];
  }

  // A project stores the answers of its last typesetting under their own field names, the
  // layout's among its fine-tuning.
  function zProjektu(s) {
    const d = {};
    if (!s || typeof s !== 'object') return d;
    const wzor = domyslne();
    for (const [pole, klucz] of Object.entries(silnik.nazwy.odpowiedzi)) {
      if (pasuje(s[pole], wezZ(wzor, klucz))) wstaw(d, klucz, s[pole]);
    }
    const o = s.overrides && typeof s.overrides === 'object' ? s.overrides : {};
    d.marginesy = Object.assign({}, wzor.marginesy);
    for (const [pole, klucz] of Object.entries(silnik.nazwy.uklad)) {
      if (pasuje(o[pole], wezZ(wzor, klucz))) wstaw(d, klucz, o[pole]);
    }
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
      // The book's suggested layout: the rules' fields under their stored names.
      const u = analiza.uklad || {};
      const regul = kluczeRegul();
      for (const [pole, klucz] of Object.entries(silnik.nazwy.uklad)) {
        if (regul.includes(klucz) && pasuje(u[pole], d[klucz]) && u[pole] !== '') d[klucz] = u[pole];
      }
      Object.assign(d, zProjektu(analiza.ustawienia));
      d.sciezka = sciezka;
      d.tytul = analiza.tytul || d.tytul || '';
      if (analiza.autor) d.autor = analiza.autor;
      if (analiza.isbn && !d.isbn) d.isbn = analiza.isbn;
      d.bez_rozdzialow = !!analiza.bez_rozdzialow;
      this.d = d;
      this.recznie = new Set(analiza.ustawienia ? kluczeRegul() : []);
    }

    // Template values overlay the current map; the book's own data is never in a template.
    nalozSzablon(s) {
      for (const [k, v] of Object.entries(s || {})) {
        if (k === 'marginesy') this.d.marginesy = Object.assign(domyslne().marginesy, v || {});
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
  Ustawienia.ustawSilnik = (u) => {
    if (!u || typeof u !== 'object') return;
    silnik = {
      domyslne: u.domyslne && typeof u.domyslne === 'object' ? u.domyslne : {},
      nazwy: { odpowiedzi: (u.nazwy && u.nazwy.odpowiedzi) || {}, uklad: (u.nazwy && u.nazwy.uklad) || {} },
      reguly: u.reguly && typeof u.reguly === 'object' ? u.reguly : {},
    };
  };
  T.Ustawienia = Ustawienia;
  T.ustawieniaPomoc = { domyslne, podpowiedz, zProjektu };
})(window.Tarvo);
