// The window module: a GTK 3 window with a WebKitGTK web view showing the local page, the bridge
// object injected into the page, calls answered through a script message handler with replies.
// Built as its own shared library so that the program links neither GTK nor WebKit.
//
// Threads: every GTK and WebKit call happens on the loop's thread. Calls from the page start a
// thread each; their answers, dialogs, script evaluation and closing from other threads are
// handed to the loop with g_main_context_invoke.
#include <glib-unix.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gui/okno.hpp"

namespace tarvo::gui {
namespace {

// Runs `f` on the loop's thread (at once when called there).
void na_glownym(std::function<void()> f) {
  // The caller gets no result and may return before `f` runs, so callers capture by value, and
  // those that need an answer wait on a future. The heap copy crosses GLib's C interface as a
  // plain pointer, and the destroy callback frees it after the run. `f` must not throw, since the
  // exception would unwind through C frames.
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

std::string js_tekst(const std::string& s) {
  // A JSON string literal is a valid JavaScript string literal once U+2028/U+2029 are escaped.
  std::string out = "\"";
  // Unsigned, so that the bytes of multi-byte UTF-8 characters (0x80 and up) do not compare as
  // below 0x20 and are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Keeps a raw "<" out of the script, so the text cannot form a tag; the script still reads
      // the same character.
      case '<': out += "\\u003c"; break;
      default:
        if (c < 0x20) {
          // Six characters and the terminating NUL fit in the eight bytes.
          char buf[8];
          g_snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  std::string safe;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9. The closing quote is already in `out`,
    // so a separator at the very end of the text still passes the bounds check.
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

// The bridge object the page sees as window.tarvo: one method per callable name, each answering a
// promise of the parsed JSON answer. Frozen, so page scripts cannot swap a method.
std::string skrypt_mostu(const std::vector<std::string>& nazwy) {
  std::string lista = "[";
  // The names become a JavaScript array literal: a and b give ["a","b"], no names give [].
  for (std::size_t i = 0; i < nazwy.size(); ++i) lista += (i ? "," : "") + js_tekst(nazwy[i]);
  lista += "]";
  // The handler name here must match the one registered in `utworz`. Each method forwards to
  // `wywolaj`, which sends the JSON text that `Obsluga` receives. The answer goes through
  // JSON.parse, so a successful `Odpowiedz` must hold valid JSON or the page's promise is
  // rejected.
  return "(function(){\n"
         "  'use strict';\n"
         "  const h = window.webkit.messageHandlers.tarvo;\n"
         "  const nazwy = Object.freeze(" +
         lista +
         ");\n"
         "  function wywolaj(nazwa, argumenty) {\n"
         "    const a = Array.isArray(argumenty) ? argumenty : [];\n"
         "    return h.postMessage(JSON.stringify({nazwa: String(nazwa), argumenty: a}))\n"
         "      .then(function (t) { return JSON.parse(t); });\n"
         "  }\n"
         "  const most = {wywolaj: wywolaj, nazwy: nazwy};\n"
         "  nazwy.forEach(function (n) { most[n] = function () { return wywolaj(n, "
         "Array.prototype.slice.call(arguments)); }; });\n"
         "  Object.defineProperty(window, 'tarvo', {value: Object.freeze(most), writable: false, configurable: "
         "false});\n"
         "})();\n";
}

// `utworz` comes first, then `petla`. `okno_` and `widok_` are null before creation and again
// after the window is destroyed, so work handed to the loop checks them when it runs, not when it
// is queued. That work holds a bare `this`, so the object must outlive it.
class OknoGtk final : public Okno {
 public:
  ~OknoGtk() override = default;

  void utworz(const ParametryOkna& p) override {
    // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
    // gets an exception.
    if (!gtk_init_check(nullptr, nullptr))
      throw std::runtime_error("nie można otworzyć ekranu (brak serwera grafiki albo zmiennej DISPLAY)");
    // The callbacks read the handlers from this copy long after the caller's parameters may be
    // gone.
    p_ = p;
    gchar* uri = g_filename_to_uri(p.strona.c_str(), nullptr, nullptr);
    uri_ = uri ? uri : "";
    g_free(uri);

    okno_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(okno_), p.tytul.c_str());
    gtk_window_set_default_size(GTK_WINDOW(okno_), p.szer, p.wys);
    GdkGeometry g{};
    g.min_width = p.min_szer;
    g.min_height = p.min_wys;
    gtk_window_set_geometry_hints(GTK_WINDOW(okno_), nullptr, &g, GDK_HINT_MIN_SIZE);
    GdkRGBA tlo{};
    // A colour GDK cannot parse falls back to white for the web view's background.
    if (!gdk_rgba_parse(&tlo, p.tlo.c_str())) gdk_rgba_parse(&tlo, "#FFFFFF");
    GtkCssProvider* css = gtk_css_provider_new();
    std::string reg = "window { background-color: " + p.tlo + "; }";
    gtk_css_provider_load_from_data(css, reg.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(okno_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference, so only the local one is dropped.
    g_object_unref(css);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Injected at document start, so `window.tarvo` exists before the page's own scripts run. Only
    // the top frame gets it; embedded frames do not.
    WebKitUserScript* most = webkit_user_script_new(skrypt_mostu(p.nazwy).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, most);
    webkit_user_script_unref(most);
    // Selection is switched off for all elements and then given back to fields the user types in,
    // which would otherwise be awkward to edit.
    if (!p.zaznaczanie) {
      WebKitUserStyleSheet* ss = webkit_user_style_sheet_new(
          "* { -webkit-user-select: none; user-select: none; } "
          "input, textarea, [contenteditable] { -webkit-user-select: text; user-select: text; }",
          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(ucm, ss);
      webkit_user_style_sheet_unref(ss);
    }
    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // signal detail, the registered name and the name used in `skrypt_mostu` must stay the same.
    g_signal_connect(ucm, "script-message-with-reply-received::tarvo", G_CALLBACK(&OknoGtk::na_wiadomosc), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tarvo", nullptr);

    WebKitSettings* ust = webkit_settings_new();
    webkit_settings_set_allow_file_access_from_file_urls(ust, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(ust, FALSE);
    webkit_settings_set_enable_developer_extras(ust, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(ust, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ust, FALSE);

    // Built with g_object_new because the content manager and the security policy can be set only
    // at construction. An empty `csp` is passed as null, meaning no default policy.
    widok_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings", ust,
                                          "default-content-security-policy", p.csp.empty() ? nullptr : p.csp.c_str(),
                                          nullptr));
    g_object_unref(ucm);
    g_object_unref(ust);
    webkit_web_view_set_background_color(widok_, &tlo);
    // All signals are connected before the page is loaded at the end, so the first load also goes
    // through `na_decyzje` and is let in because it equals `uri_`.
    g_signal_connect(widok_, "decide-policy", G_CALLBACK(&OknoGtk::na_decyzje), this);
    g_signal_connect(widok_, "create", G_CALLBACK(&OknoGtk::na_nowe_okno), this);
    // The web view hands the page no file for a drop from the desktop; a uri-list from outside
    // the page is taken here and given to the page as paths, as the file dialog would.
    g_signal_connect(widok_, "drag-drop", G_CALLBACK(&OknoGtk::na_upuszczenie), this);
    g_signal_connect(widok_, "drag-data-received", G_CALLBACK(&OknoGtk::na_dane_upuszczenia), this);
    gtk_container_add(GTK_CONTAINER(okno_), GTK_WIDGET(widok_));
    g_signal_connect(okno_, "destroy", G_CALLBACK(&OknoGtk::na_zamkniecie), this);
    webkit_web_view_load_uri(widok_, uri_.c_str());
  }

  void petla(std::function<void()> po_starcie) override {
    // Also refuses a second run after the window was closed, because `na_zamkniecie` clears the
    // pointer.
    if (!okno_) throw std::runtime_error("okno nie zostało utworzone");
    gtk_widget_show_all(okno_);
    // SIGINT and SIGTERM close the window, so the loop returns and the normal clean-up runs.
    guint s1 = g_unix_signal_add(SIGINT, &OknoGtk::na_sygnal, this);
    guint s2 = g_unix_signal_add(SIGTERM, &OknoGtk::na_sygnal, this);
    // The idle source fires once, from inside the running loop, and only starts the thread.
    // std::thread takes its own copy of the function, so the heap one can be freed right after.
    // The thread is detached, so `petla` does not wait for it to finish.
    if (po_starcie) {
      auto* f = new std::function<void()>(std::move(po_starcie));
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer d) -> gboolean {
            std::thread(*static_cast<std::function<void()>*>(d)).detach();
            return G_SOURCE_REMOVE;
          },
          f, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    }
    // Returns once `na_zamkniecie` calls gtk_main_quit, whether the user, `zamknij` or a signal
    // destroyed the window.
    gtk_main();
    g_source_remove(s1);
    g_source_remove(s2);
  }

  std::optional<std::vector<std::string>> dialog(bool wiele, const std::vector<std::string>& filtry) override {
    // Shared because std::function requires a copyable callable and a promise can only be moved.
    auto obietnica = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto wynik = obietnica->get_future();
    na_glownym([this, wiele, filtry, obietnica] {
      // A window already closed gives the same answer as a cancelled dialog, and the waiting
      // thread is released.
      if (!okno_) {
        obietnica->set_value(std::nullopt);
        return;
      }
      GtkWidget* d =
          gtk_file_chooser_dialog_new("Wybierz plik", GTK_WINDOW(okno_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Anuluj",
                                      GTK_RESPONSE_CANCEL, "_Otwórz", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), wiele);
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
      for (const auto& f : filtry) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.c_str());
        // The filter owns its copy of the text and frees it through the last callback. `pasuje`
        // gets that copy back as its data pointer and is given the file's display name.
        gtk_file_filter_add_custom(ff, GTK_FILE_FILTER_DISPLAY_NAME, &OknoGtk::pasuje, new std::string(f),
                                   [](gpointer w) { delete static_cast<std::string*>(w); });
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), ff);
      }
      std::optional<std::vector<std::string>> out;
      // Runs a nested main loop, so calls from the page are still answered while the dialog is
      // open.
      if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        // Both the list and every name in it belong to the caller, hence the free per item and the
        // one for the list.
        GSList* lista = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        for (GSList* it = lista; it; it = it->next) {
          paths.emplace_back(static_cast<char*>(it->data));
          g_free(it->data);
        }
        g_slist_free(lista);
        out = std::move(paths);
      }
      gtk_widget_destroy(d);
      obietnica->set_value(std::move(out));
    });
    return wynik.get();
  }

  std::string wykonaj_js(const std::string& skrypt) override {
    struct Stan {
      std::promise<std::string> p;
    };
    // Freed by whichever path fulfils the promise: the branch for a closed window or the
    // completion callback. The waiting thread holds only the future, whose shared state outlives
    // the promise.
    auto* stan = new Stan;
    auto wynik = stan->p.get_future();
    na_glownym([this, skrypt, stan] {
      if (!widok_) {
        stan->p.set_exception(std::make_exception_ptr(std::runtime_error("okno jest już zamknięte")));
        delete stan;
        return;
      }
      // Only starts the evaluation; the result arrives later in the callback, through the loop.
      // The null world name selects the page's own script world, so the script sees the page's
      // globals.
      webkit_web_view_evaluate_javascript(
          widok_, skrypt.c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* zrodlo, GAsyncResult* res, gpointer d) {
            auto* st = static_cast<Stan*>(d);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(zrodlo), res, &err);
            if (!v) {
              std::string msg = err ? err->message : "nieznany błąd";
              if (err) g_error_free(err);
              st->p.set_exception(std::make_exception_ptr(std::runtime_error(msg)));
            } else {
              // The string "ok" comes back as ok without quotes, and an object {a: 1} as {"a":1}.
              // A value with no JSON form, such as undefined, gives a null pointer and is answered
              // as "null".
              char* t = jsc_value_is_string(v) ? jsc_value_to_string(v) : jsc_value_to_json(v, 0);
              st->p.set_value(t ? t : "null");
              g_free(t);
              g_object_unref(v);
            }
            delete st;
          },
          stan);
    });
    // Rethrows an exception stored in the promise. On the loop's thread this wait would block the
    // very loop that has to deliver the callback.
    return wynik.get();
  }

  void zamknij() override {
    na_glownym([this] {
      // Destroying the window triggers `na_zamkniecie`, which ends the loop. A repeated call finds
      // null and does nothing.
      if (okno_) gtk_widget_destroy(okno_);
    });
  }

 private:
  static gboolean pasuje(const GtkFileFilterInfo* info, gpointer d) {
    return info->display_name && pasuje_do_filtra(*static_cast<const std::string*>(d), info->display_name);
  }

  // Only the page itself may be shown; the fragment may change.
  bool nasza_strona(const char* uri) const {
    if (!uri) return false;
    std::string u = uri;
    auto hash = u.find('#');
    if (hash != std::string::npos) u.resize(hash);
    return u == uri_;
  }

  static gboolean na_decyzje(WebKitWebView*, WebKitPolicyDecision* decyzja, WebKitPolicyDecisionType typ, gpointer d) {
    auto* self = static_cast<const OknoGtk*>(d);
    // Must come before the cast below, which is valid only for navigation and new-window
    // decisions.
    if (typ == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decyzja);
      return TRUE;
    }
    WebKitNavigationAction* akcja =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decyzja));
    WebKitURIRequest* req = webkit_navigation_action_get_request(akcja);
    const char* uri = webkit_uri_request_get_uri(req);
    // A request for a new window does not pass here even for the page's own address; it falls
    // through and is ignored.
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->nasza_strona(uri)) {
      webkit_policy_decision_use(decyzja);
      return TRUE;
    }
    // Anything else: a web or mail link the user clicked goes to the system's handler; the page stays.
    if (uri && webkit_navigation_action_is_user_gesture(akcja) &&
        (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "mailto:"))) {
      // The handler runs on its own thread so a slow one cannot stall the window. Function and
      // address are copied, since `uri` belongs to the request.
      if (self->p_.otworz_link)
        std::thread([f = self->p_.otworz_link, adres = std::string(uri)] { f(adres); }).detach();
      else
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    }
    // Reached by links that were handed over as well, so the view stays on its page. Returning
    // TRUE tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decyzja);
    return TRUE;
  }

  // Finds out whether the drag offers a URI list. Atoms are interned, so equal names compare equal
  // as values.
  static GdkAtom cel_uri(GdkDragContext* kontekst) {
    const GdkAtom uri = gdk_atom_intern_static_string("text/uri-list");
    for (GList* it = gdk_drag_context_list_targets(kontekst); it; it = it->next)
      if (GDK_POINTER_TO_ATOM(it->data) == uri) return uri;
    return GDK_NONE;
  }

  static gboolean na_upuszczenie(GtkWidget* w, GdkDragContext* kontekst, gint, gint, guint czas, gpointer d) {
    auto* self = static_cast<OknoGtk*>(d);
    // A drag the page itself started stays the page's.
    if (gtk_drag_get_source_widget(kontekst) == w) return FALSE;
    const GdkAtom uri = cel_uri(kontekst);
    if (uri == GDK_NONE) return FALSE;
    // Set before the data is requested, so that `na_dane_upuszczenia` can tell this delivery from
    // data the web view asked for itself.
    self->upuszczenie_ = kontekst;
    // Keeps the web view's own drop handling from running on the same drop. Returning TRUE accepts
    // the drop, which then has to be ended with gtk_drag_finish.
    g_signal_stop_emission_by_name(w, "drag-drop");
    gtk_drag_get_data(w, kontekst, uri, czas);
    return TRUE;
  }

  static void na_dane_upuszczenia(GtkWidget* w, GdkDragContext* kontekst, gint, gint, GtkSelectionData* dane, guint,
                                  guint czas, gpointer d) {
    auto* self = static_cast<OknoGtk*>(d);
    // Data for another request is left to the web view. Clearing the pointer next means one drop
    // is taken once.
    if (self->upuszczenie_ != kontekst) return;
    self->upuszczenie_ = nullptr;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    const guchar* bajty = gtk_selection_data_get_data(dane);
    // The length is negative when the transfer failed; the list is then empty and the page is told
    // that the drop names no file.
    const gint ile = gtk_selection_data_get_length(dane);
    const std::string lista =
        bajty && ile > 0 ? std::string(reinterpret_cast<const char*>(bajty), std::size_t(ile)) : "";
    // Reports success without asking the source to delete its data, so the dragged files stay
    // where they are.
    gtk_drag_finish(kontekst, TRUE, FALSE, czas);
    self->podaj_upuszczone(sciezki_z_uri(lista));
  }

  // Hands the page the readable files of a drop, and for each refused item why, as the event
  // "tarvo-upuszczone" with {sciezki: [...], odrzucone: [...]}.
  void podaj_upuszczone(const UpuszczoneUri& u) {
    // Each collects comma-separated JavaScript string literals, for example "/a","/b", which are
    // placed between brackets in the script below. Every path and message passes through
    // `js_tekst`, so quotes in a file name cannot end the literal.
    std::string sciezki, odrzucone;
    auto dodaj = [](std::string& do_listy, const std::string& tekst) {
      do_listy += (do_listy.empty() ? "" : ",") + js_tekst(tekst);
    };
    for (const auto& s : u.sciezki) {
      // The display form is valid UTF-8 even when the name on disk is not; it is used only in
      // messages, while the page receives the path itself.
      gchar* nazwa = g_filename_display_basename(s.c_str());
      const std::string n = nazwa ? nazwa : s;
      g_free(nazwa);
      // Folders are tested first to get their own message; otherwise they would fail the
      // regular-file test and be reported as unreadable. Pipes and devices do end up in that
      // second case.
      if (g_file_test(s.c_str(), G_FILE_TEST_IS_DIR))
        dodaj(odrzucone, "„" + n + "” to folder, a nie plik.");
      else if (!g_file_test(s.c_str(), G_FILE_TEST_IS_REGULAR) || access(s.c_str(), R_OK) != 0)
        dodaj(odrzucone, "Nie można odczytać pliku „" + n + "”.");
      else
        dodaj(sciezki, s);
    }
    for (const auto& o : u.obce) dodaj(odrzucone, "„" + o + "” nie jest plikiem na tym komputerze.");
    // A drop with no usable entry still produces an event, so the page can tell the user
    // something.
    if (u.sciezki.empty() && u.obce.empty()) dodaj(odrzucone, "Upuszczony element nie wskazuje żadnego pliku.");
    if (!widok_) return;
    const std::string skrypt = "window.dispatchEvent(new CustomEvent('tarvo-upuszczone', {detail: {sciezki: [" +
                               sciezki + "], odrzucone: [" + odrzucone + "]}})); 'ok'";
    // No callback is given, so the script's value and any error in it are dropped.
    webkit_web_view_evaluate_javascript(widok_, skrypt.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Returning null refuses to open another window for the page.
  static GtkWidget* na_nowe_okno(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void na_zamkniecie(GtkWidget*, gpointer d) {
    auto* self = static_cast<OknoGtk*>(d);
    // Cleared before the loop is asked to stop, so closures that run later see null instead of a
    // destroyed widget.
    self->okno_ = nullptr;
    self->widok_ = nullptr;
    gtk_main_quit();
  }

  static gboolean na_sygnal(gpointer d) {
    auto* self = static_cast<OknoGtk*>(d);
    // GLib calls this from the main loop and not from inside the signal handler, so GTK calls are
    // allowed here.
    if (self->okno_) gtk_widget_destroy(self->okno_);
    // The source stays installed because `petla` removes it by its id after the loop. A second
    // signal finds no window and does nothing.
    return G_SOURCE_CONTINUE;
  }

  static gboolean na_wiadomosc(WebKitUserContentManager*, JSCValue* wartosc, WebKitScriptMessageReply* odp,
                               gpointer d) {
    auto* self = static_cast<OknoGtk*>(d);
    // The bridge answers only the page itself, never a page it was navigated to.
    if (!self->widok_ || !self->nasza_strona(webkit_web_view_get_uri(self->widok_)) || !jsc_value_is_string(wartosc)) {
      // Rejects the page's promise. TRUE marks the message as handled, so every message gets an
      // answer of one kind or the other.
      webkit_script_message_reply_return_error_message(odp, "odmowa: wywołanie spoza strony programu");
      return TRUE;
    }
    char* t = jsc_value_to_string(wartosc);
    std::string tekst = t ? t : "";
    g_free(t);
    JSCContext* ctx = jsc_value_get_context(wartosc);
    // The answer is sent after this function has returned, so the context and the reply are kept
    // alive until the closure on the loop's thread releases both.
    g_object_ref(ctx);
    webkit_script_message_reply_ref(odp);
    // Copied so that the thread never touches `self`; the call may still be running when the
    // window is gone.
    Obsluga obsluga = self->p_.obsluga;
    std::thread([obsluga, tekst, ctx, odp] {
      Odpowiedz o;
      try {
        // An exception leaving a thread would terminate the process, so each one is turned into a
        // failed answer with its message.
        o = obsluga ? obsluga(tekst) : Odpowiedz{false, "brak obsługi wywołań"};
      } catch (const std::exception& e) { o = Odpowiedz{false, e.what()}; } catch (...) {
        o = Odpowiedz{false, "nieznany błąd"};
      }
      na_glownym([o, ctx, odp] {
        if (o.ok) {
          // Passed as a string, not as an object; the bridge script parses it in the page.
          JSCValue* v = jsc_value_new_string(ctx, o.tekst.c_str());
          webkit_script_message_reply_return_value(odp, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(odp, o.tekst.c_str());
        }
        webkit_script_message_reply_unref(odp);
        g_object_unref(ctx);
      });
    }).detach();
    return TRUE;
  }

  ParametryOkna p_;
  // The page's address without a fragment, the only one `nasza_strona` accepts.
  std::string uri_;
  GtkWidget* okno_ = nullptr;
  WebKitWebView* widok_ = nullptr;
  GdkDragContext* upuszczenie_ = nullptr;  // the drop whose uri-list is awaited
};

}  // namespace
}  // namespace tarvo::gui

extern "C" {

// Explicit visibility keeps the symbol exported even if the library is built with hidden symbols,
// so the host can look it up after dlopen. Creating the object touches no GTK; that starts in
// `utworz`.
__attribute__((visibility("default"))) tarvo::gui::Okno* tarvo_okno_nowe() { return new tarvo::gui::OknoGtk(); }

__attribute__((visibility("default"))) bool tarvo_okno_komunikat(const char* tytul, const char* tekst) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // The text goes in through "%s", so a percent sign in the message is shown and not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", tekst);
  gtk_window_set_title(GTK_WINDOW(d), tytul);
  gtk_dialog_run(GTK_DIALOG(d));
  // No main loop follows, so the pending events are handled here to make the box vanish from the
  // screen before returning.
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}
}
