// Live page preview: a new preview after each settings change, pages shown as spreads, chapter
// jumps. Overtaken requests are dropped on both sides (the bridge answers them as skipped, the
// page ignores answers to anything but its newest request).
'use strict';

(function (T) {
  const { $, el, fill, clear, text, select } = T.dom;
  const most = T.most;
  const ZWLOKA_MS = 200;   // typing coalesces; a choice in a list or a switch refreshes at once

  function normuj(s) { return String(s || '').toLocaleLowerCase('pl').replace(/\s+/g, ' ').trim(); }

  class Podglad {
    constructor(ust) {
      this.ust = ust;
      this.stron = 0;
      this.rozdzialy = [];
      this.strona = 1;           // first page of the spread shown
      this.obrazy = new Map();   // page number → data URL, of the current preview only
      this.nieudane = new Map(); // pages the engine could not draw -> why (asked again when shown again)
      this.zadanie = 0;          // page-image request number, grows with every request
      this.zegar = null;
      this.czekaNaSkok = null;
      this.pomiar = null;
      this.poPodgladzie = null;  // runs once a preview has answered, so lighter calls do not slow it
      this.powiekszona = false;  // one page across the whole preview instead of a spread
      this.szerObrazow = 0;      // device pixels the images at hand were asked at (0: none asked)
      this.czekaNaWidok = false; // pages were wanted while the preview was hidden
      this.zegarRozmiaru = null;
      this.e = {
        strony: $('#podgladStrony'), opis: $('#stronyOpis'), stan: $('#stanPodgladu'),
        uwagi: $('#uwagiPodgladu'), blad: $('#bladPodgladu'), skok: $('#skokRozdzial'),
        wstecz: $('#stronyWstecz'), dalej: $('#stronyDalej'), powieksz: $('#stronyPowieksz'),
      };
      this.e.powieksz.addEventListener('click', () => this.powieksz(!this.powiekszona));
      this.e.wstecz.addEventListener('click', () => this.przesun(-1));
      this.e.dalej.addEventListener('click', () => this.przesun(1));
      this.e.skok.addEventListener('change', () => {
        const nr = Number(this.e.skok.value);
        if (nr) this.idzDo(nr);
      });
      this.e.strony.addEventListener('keydown', (ev) => {
        const ruch = { ArrowLeft: -1, PageUp: -1, ArrowRight: 1, PageDown: 1 }[ev.key];
        if (ruch) { ev.preventDefault(); this.przesun(ruch); }
        else if (ev.key === 'Home') { ev.preventDefault(); this.idzDo(1); }
        else if (ev.key === 'End') { ev.preventDefault(); this.idzDo(this.stron); }
      });
      window.__tarvoPomiary = window.__tarvoPomiary || [];
      // A preview built while its step was hidden has no width yet: its images are asked once it
      // is shown, and again whenever the shown width or the pixel density changes.
      if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.zmianaRozmiaru()).observe(this.e.strony);
      window.addEventListener('resize', () => this.zmianaRozmiaru());
      this.sledzGestosc();
    }

    sledzGestosc() {
      const mq = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
      mq.addEventListener('change', () => { this.sledzGestosc(); this.zmianaRozmiaru(); }, { once: true });
    }

    zmianaRozmiaru() {
      clearTimeout(this.zegarRozmiaru);
      if (!this.stron) return;
      const szer = this.szerokosc();
      if (!szer) {
        // Shown but not laid out yet (a busy machine): looked at again shortly, as no size change
        // may follow to ask.
        if (this.czekaNaWidok && document.documentElement.dataset.widok === 'ustawienia')
          this.zegarRozmiaru = setTimeout(() => this.zmianaRozmiaru(), 100);
        return;
      }
      if (szer === this.szerObrazow && !this.czekaNaWidok) return;
      // Nothing drawn yet: at once; a window being dragged wider: once it settles.
      this.zegarRozmiaru = setTimeout(() => {
        if (this.szerokosc() !== szer || (szer === this.szerObrazow && !this.czekaNaWidok)) return;
        this.obrazy = new Map();
        this.nieudane = new Map();
        this.pobierz();
      }, this.obrazy.size ? 150 : 0);
    }

    // Another book: its preview opens at the first page, the old book's pages gone at once.
    nowaKsiazka() {
      this.strona = 1;
      this.stron = 0;
      this.rozdzialy = [];
      this.czekaNaSkok = null;
      this.obrazy = new Map();
      this.nieudane = new Map();
      select(this.e.skok, [['', '—']], '');
      clear(this.e.uwagi);
      this.rysuj([]);
    }

    // A settings change: a new preview, shortly after typing stops or at once for a choice.
    odswiez(odRazu) {
      if (!this.pomiar) this.pomiar = { zmiana: performance.now() };
      clearTimeout(this.zegar);
      this.zegar = setTimeout(() => this.zbuduj(), odRazu ? 0 : ZWLOKA_MS);
    }

    async zbuduj() {
      const aktualny = most.bilet('podglad');
      const pomiar = this.pomiar || { zmiana: performance.now() };
      this.pomiar = null;
      text(this.e.stan, 'Odświeżam podgląd…');
      this.e.strony.setAttribute('aria-busy', 'true');
      const t0 = performance.now();
      const w = await most.akcja({ miejsce: this.e.blad, co: 'Nie udało się odświeżyć podglądu.', aktualny },
        'podglad', this.ust.mapa());
      if (w === undefined || most.czyPominiety(w)) return;
      this.e.strony.removeAttribute('aria-busy');
      if (w === null) {
        text(this.e.stan, this.stron ? 'Podgląd pokazuje poprzednie ustawienia.' : '');
        this.gotowy();
        return;
      }
      pomiar.podglad_ms = performance.now() - t0;
      this.stron = Number(w.stron) || 0;
      this.rozdzialy = Array.isArray(w.rozdzialy) ? w.rozdzialy : [];
      this.obrazy = new Map();
      this.nieudane = new Map();
      select(this.e.skok, [['', this.rozdzialy.length ? 'skocz do…' : 'brak rozdziałów'],
        ...this.rozdzialy.map(([t, nr]) => [String(nr), `${t} — s. ${nr}`])], '');
      fill(this.e.uwagi, (w.uwagi || []).map((u) => el('li', null, u)));
      text(this.e.stan, '');
      if (this.czekaNaSkok) { const t = this.czekaNaSkok; this.czekaNaSkok = null; if (this.pokazRozdzial(t)) return; }
      this.strona = Math.min(Math.max(1, this.strona), Math.max(1, this.stron));
      await this.pobierz(pomiar);
      if (w.dopasowanie) this.dopasowane(aktualny);
    }

    // The same preview with line fitting, when the engine has it: its pages replace the shown ones.
    async dopasowane(aktualny) {
      const w = await most.akcja({ miejsce: this.e.blad, co: 'Nie udało się dociągnąć wierszy w podglądzie.', aktualny },
        'podglad_dopasowany');
      if (!w || most.czyPominiety(w) || !('stron' in w)) return;
      this.stron = Number(w.stron) || 0;
      this.rozdzialy = Array.isArray(w.rozdzialy) ? w.rozdzialy : [];
      this.obrazy = new Map();
      this.nieudane = new Map();
      select(this.e.skok, [['', this.rozdzialy.length ? 'skocz do…' : 'brak rozdziałów'],
        ...this.rozdzialy.map(([t, nr]) => [String(nr), `${t} — s. ${nr}`])], '');
      fill(this.e.uwagi, (w.uwagi || []).map((u) => el('li', null, u)));
      this.strona = Math.min(Math.max(1, this.strona), Math.max(1, this.stron));
      await this.pobierz();
    }

    // One page across the preview, or the spread back; the images are drawn again at the new size.
    powieksz(wlacz) {
      this.powiekszona = wlacz;
      this.e.powieksz.setAttribute('aria-pressed', String(wlacz));
      text(this.e.powieksz, wlacz ? 'Pokaż rozkładówkę' : 'Powiększ stronę');
      this.e.strony.classList.toggle('jedna', wlacz);
      this.obrazy = new Map();
      this.nieudane = new Map();
      if (this.stron) this.pobierz();
    }

    // The width in device pixels a page is shown at now, so the image is neither blurred nor wasted;
    // 0 while the preview is hidden.
    szerokosc() {
      const strona = this.e.strony.querySelector('.strona:not(.pusta)') || this.e.strony.querySelector('.strona');
      const w = strona ? strona.getBoundingClientRect().width : 0;
      return w > 0 ? Math.round(w * (window.devicePixelRatio || 1)) : 0;
    }

    // Pages of the spread that holds page p: page 1 alone on the right, then even–odd pairs; one
    // page when enlarged.
    rozkladowka(p) {
      if (this.powiekszona) return [Math.min(Math.max(1, p), Math.max(1, this.stron))];
      if (p <= 1) return [1];
      const lewa = p % 2 === 0 ? p : p - 1;
      return [lewa, lewa + 1].filter((n) => n <= this.stron);
    }

    przesun(kierunek) {
      if (!this.stron) return;
      const obecna = this.rozkladowka(this.strona);
      const nastepna = kierunek > 0 ? obecna[obecna.length - 1] + 1 : obecna[0] - 1;
      if (nastepna < 1 || nastepna > this.stron) return;
      this.idzDo(nastepna);
    }

    idzDo(nr) {
      if (!this.stron) return;
      this.strona = Math.min(Math.max(1, nr), this.stron);
      this.pobierz();
    }

    // Jumps to a chapter by its title (the analysis links its passages this way).
    pokazRozdzial(tytul) {
      const szukany = normuj(tytul);
      if (!this.stron) { this.czekaNaSkok = tytul; return false; }
      const r = this.rozdzialy.find(([t]) => normuj(t) === szukany)
        || this.rozdzialy.find(([t]) => szukany && (normuj(t).includes(szukany) || szukany.includes(normuj(t))));
      if (!r) return false;
      this.e.skok.value = String(r[1]);
      this.idzDo(Number(r[1]));
      return true;
    }

    // The spread shown first, then the next one ahead of time, so turning a page is instant.
    async pobierz(pomiar) {
      const widoczne = this.rozkladowka(this.strona);
      this.rysuj(widoczne);
      const dalsze = this.rozkladowka(widoczne[widoczne.length - 1] + 1).filter((n) => n > widoczne[widoczne.length - 1]);
      const ok = await this.zamow(widoczne, pomiar);
      this.gotowy();
      if (ok) this.zamow(dalsze);
    }

    gotowy() { if (this.poPodgladzie) setTimeout(this.poPodgladzie, 0); }

    // Asks for the pages not yet at hand; answers false when a newer request took over.
    async zamow(nry, pomiar) {
      const brak = nry.filter((n) => n >= 1 && n <= this.stron && !this.obrazy.has(n)).slice(0, 8);
      if (!brak.length) { this.zmierz(pomiar); return true; }
      const szer = this.szerokosc();
      if (!szer) {
        // Hidden: asked when shown.
        this.czekaNaWidok = true;
        this.zmianaRozmiaru();
        return false;
      }
      this.czekaNaWidok = false;
      if (!this.obrazy.size) this.szerObrazow = szer;
      const zadanie = ++this.zadanie;
      const obrazy = this.obrazy;
      let w;
      try { w = await most.wywolaj('podglad_strony', brak, zadanie, this.szerObrazow); } catch (e) {
        if (zadanie === this.zadanie) most.pokazBlad(this.e.blad, 'Nie udało się pokazać stron podglądu.', e, 'podglad_strony');
        return false;
      }
      if (zadanie !== this.zadanie || obrazy !== this.obrazy || most.czyPominiety(w)) return false;
      for (const [nr, url] of Object.entries((w && w.strony) || {})) {
        if (typeof url === 'string' && url.startsWith('data:image/jpeg;base64,')) obrazy.set(Number(nr), url);
      }
      const bledy = (w && w.bledy) || {};
      for (const n of brak) {
        if (obrazy.has(n)) { this.nieudane.delete(n); continue; }
        this.nieudane.set(n, typeof bledy[n] === 'string' ? bledy[n] : `Nie udało się pokazać strony ${n}.`);
      }
      this.rysuj(this.rozkladowka(this.strona));
      this.zmierz(pomiar);
      return true;
    }

    zmierz(pomiar) {
      if (!pomiar || !this.obrazy.size) return;
      pomiar.obraz = performance.now();
      window.__tarvoPomiary.push({ od_zmiany_ms: pomiar.obraz - pomiar.zmiana, podglad_ms: pomiar.podglad_ms });
    }

    rysuj(strony) {
      clear(this.e.strony);
      if (!this.stron) { text(this.e.opis, ''); return; }
      if (!this.powiekszona && strony.length === 1 && strony[0] === 1) this.e.strony.appendChild(el('div', { class: 'strona pusta', 'aria-hidden': 'true' }));
      for (const nr of strony) {
        const url = this.obrazy.get(nr);
        this.e.strony.appendChild(url
          ? el('img', { class: 'strona', src: url, alt: `Strona ${nr}`, dataset: { nr: String(nr) } })
          : this.nieudane.has(nr)
            ? el('div', { class: 'strona nieudana', role: 'img' }, this.nieudane.get(nr))
            : el('div', { class: 'strona laduje', role: 'img', 'aria-label': `Strona ${nr} — wczytuję` }));
      }
      text(this.e.opis, `${strony.length > 1 ? 'Strony ' + strony.join('–') : 'Strona ' + strony[0]} z ${this.stron}`);
      this.e.wstecz.disabled = strony[0] <= 1;
      this.e.dalej.disabled = strony[strony.length - 1] >= this.stron;
    }
  }

  T.Podglad = Podglad;
})(window.Tarvo);
