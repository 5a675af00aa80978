#include "core/znaki/watermark.hpp"
#include "core/znaki/watermark_detail.hpp"

#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

// Five characters carry two bits each: every character stands for the step from the one before it
// (1 to 4 places further round the five), so no character ever follows itself. PDF text
// extraction drops a glyph repeated at the same place (it takes it for fake bold), and the
// carrier glyphs have no width. The zero-width set is what the book's text carries; the
// private-use set is the same mark as the carrier font draws it in a PDF.
constexpr int SYMBOLS = 5;
constexpr std::array<char32_t, SYMBOLS> ZERO_WIDTH = {U'\u200B', U'\u200C', U'\u200D', U'\u2060', U'\u2063'};
constexpr char32_t PUA_BASE = U'\uE7A0';

// A mark: MAGIC, the code's length, the code's characters, then a CRC-8 over all of these; four
// characters a byte, most significant bits first.
constexpr unsigned char MAGIC = 0x7A;
constexpr int MAX_CODE = 64;

int symbol_of(char32_t cp) {
  for (int i = 0; i < SYMBOLS; ++i)
    if (ZERO_WIDTH[i] == cp) return i;
  if (cp >= PUA_BASE && cp < PUA_BASE + SYMBOLS) return static_cast<int>(cp - PUA_BASE);
  return -1;
}

bool is_zero_width_symbol(char32_t cp) {
  for (char32_t z : ZERO_WIDTH)
    if (z == cp) return true;
  return false;
}

unsigned char crc8(const std::vector<unsigned char>& bytes) {
  unsigned char crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x80) ? static_cast<unsigned char>((crc << 1) ^ 0x07) : static_cast<unsigned char>(crc << 1);
  }
  return crc;
}

bool in_alphabet(char c) { return ALFABET_KODU.find(c) != std::string_view::npos; }

bool valid_code(std::string_view code) {
  if (code.empty() || code.size() > static_cast<std::size_t>(MAX_CODE)) return false;
  for (char c : code)
    if (!in_alphabet(c)) return false;
  return true;
}

std::vector<unsigned char> frame_bytes(std::string_view code) {
  std::vector<unsigned char> bytes;
  bytes.push_back(MAGIC);
  bytes.push_back(static_cast<unsigned char>(code.size()));
  for (char c : code) bytes.push_back(static_cast<unsigned char>(c));
  bytes.push_back(crc8(bytes));
  return bytes;
}

// The two bits of symbol j of a frame starting at `start` (the step from the symbol before; the
// first one counts from symbol 0); -1 for a repeated symbol, which no mark holds.
int bits_at(const std::vector<int>& sym, std::size_t start, std::size_t j) {
  int prev = j == start ? 0 : sym[j - 1];
  int d = ((sym[j] - prev - 1) % SYMBOLS + SYMBOLS) % SYMBOLS;
  return d == SYMBOLS - 1 ? -1 : d;
}

// The byte of four symbols from j; -1 when one of them is no valid step.
int byte_at(const std::vector<int>& sym, std::size_t start, std::size_t j) {
  int b = 0;
  for (std::size_t k = j; k < j + 4; ++k) {
    int d = bits_at(sym, start, k);
    if (d < 0) return -1;
    b = (b << 2) | d;
  }
  return b;
}

struct Frame {
  std::size_t begin, end;  // symbol positions within the run
  std::string code;
};

std::optional<Frame> frame_at(const std::vector<int>& sym, std::size_t i) {
  if (i + 12 > sym.size() || byte_at(sym, i, i) != MAGIC) return std::nullopt;
  int n = byte_at(sym, i, i + 4);
  if (n < 1 || n > MAX_CODE) return std::nullopt;
  std::size_t len = 4 * (static_cast<std::size_t>(n) + 3);
  if (i + len > sym.size()) return std::nullopt;
  std::vector<unsigned char> bytes{MAGIC, static_cast<unsigned char>(n)};
  std::string code;
  for (int k = 0; k < n; ++k) {
    int b = byte_at(sym, i, i + 8 + 4 * k);
    if (b < 0 || !in_alphabet(static_cast<char>(b))) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(b));
    code.push_back(static_cast<char>(b));
  }
  if (byte_at(sym, i, i + 8 + 4 * n) != crc8(bytes)) return std::nullopt;
  return Frame{i, i + len, std::move(code)};
}

// Every intact frame in a run of symbols. A frame can start anywhere, so a stray zero-width
// character of the manuscript beside a mark does not hide it.
std::vector<Frame> frames_in(const std::vector<int>& sym) {
  std::vector<Frame> found;
  std::size_t i = 0;
  while (i + 12 <= sym.size()) {
    if (auto f = frame_at(sym, i)) {
      i = f->end;
      found.push_back(std::move(*f));
    } else {
      ++i;
    }
  }
  return found;
}

// A maximal run of mark characters in a text: its symbols and the byte offset of each.
struct Run {
  std::vector<int> sym;
  std::vector<std::size_t> offset;  // one more entry than sym: the end of the last character
};

template <typename Fn>
void for_each_run(std::string_view text, Fn&& fn) {
  Run run;
  std::size_t pos = 0;
  auto flush = [&](std::size_t end) {
    if (!run.sym.empty()) {
      run.offset.push_back(end);
      fn(run);
    }
    run.sym.clear();
    run.offset.clear();
  };
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = util::next_cp(text, pos);
    int s = symbol_of(cp);
    if (s < 0) {
      flush(start);
      continue;
    }
    run.sym.push_back(s);
    run.offset.push_back(start);
  }
  flush(text.size());
}

bool is_boundary_space(char32_t cp) { return cp == U' ' || cp == U'\n'; }

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string teraz_utc() { return util::format_utc_now("%Y-%m-%dT%H:%M:%SZ"); }

Copy::Copy(std::string code_, std::string buyer_, std::string email_, std::string order_id_, std::string title_,
           std::string issued_)
    : code(std::move(code_)),
      buyer(std::move(buyer_)),
      email(std::move(email_)),
      order_id(std::move(order_id_)),
      title(std::move(title_)),
      issued(issued_.empty() ? teraz_utc() : std::move(issued_)) {}

util::ojson Copy::as_dict() const {
  util::ojson d = util::ojson::object();
  d["code"] = code;
  d["buyer"] = buyer;
  d["email"] = email;
  d["order_id"] = order_id;
  d["title"] = title;
  d["issued"] = issued;
  return d;
}

std::optional<std::string> klucz_znakowania(const std::optional<std::string>& opcja) {
  if (opcja && !opcja->empty()) return opcja;
  const char* env = std::getenv("TARVO_KLUCZ");
  if (env && *env) return std::string(env);
  return std::nullopt;
}

std::string make_code(std::string_view buyer, std::string_view order_id, std::string_view key, int length) {
  if (key.empty()) throw std::invalid_argument("Brak klucza znakowania egzemplarzy.");
  if (length < 1 || length > MAX_CODE)
    throw std::invalid_argument("Długość kodu egzemplarza musi wynosić od 1 do 64 znaków.");
  // Each text with its length in front, so ("ab", "c") and ("a", "bc") never meet.
  std::string msg;
  auto put = [&msg](std::string_view s) {
    std::uint64_t n = s.size();
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    msg.append(s);
  };
  put(buyer);
  put(order_id);

  std::string code;
  for (std::uint32_t block = 0; static_cast<int>(code.size()) < length; ++block) {
    std::string input;
    for (int i = 3; i >= 0; --i) input.push_back(static_cast<char>((block >> (8 * i)) & 0xFF));
    input += msg;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest, &digest_len))
      throw std::runtime_error("Nie udało się policzyć kodu egzemplarza (HMAC-SHA256).");
    // Bytes from 248 up are skipped so that every character of the alphabet is equally likely.
    const unsigned limit = 256 - 256 % ALFABET_KODU.size();
    for (unsigned i = 0; i < digest_len && static_cast<int>(code.size()) < length; ++i)
      if (digest[i] < limit) code.push_back(ALFABET_KODU[digest[i] % ALFABET_KODU.size()]);
  }
  return code;
}

std::string apply_visible(Book& book, std::string_view template_, const Copy& copy, bool page) {
  const std::pair<std::string_view, std::string> values[] = {
      {"{buyer}", copy.buyer},
      {"{code}", copy.code},
      {"{email}", copy.email},
      {"{title}", copy.title},
      {"{date}", util::cp_substr(copy.issued, 0, 10)},
  };
  std::string note;
  std::size_t i = 0;
  while (i < template_.size()) {
    bool replaced = false;
    if (template_[i] == '{') {
      for (const auto& [name, value] : values) {
        if (template_.substr(i, name.size()) == name) {
          note += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) note.push_back(template_[i++]);
  }
  if (page) book.back_matter.emplace_back(BlockType::PAGE_BREAK);
  book.back_matter.emplace_back(BlockType::PARAGRAPH, note);
  book.back_matter.emplace_back(BlockType::PARAGRAPH, std::string(UWAGA_EGZEMPLARZA));
  return note;
}

std::string _mark(std::string_view code) {
  if (!valid_code(code))
    throw std::invalid_argument("Kod egzemplarza musi mieć od 1 do 64 znaków spośród " + std::string(ALFABET_KODU) +
                                ".");
  std::string out;
  int prev = 0;
  for (unsigned char b : frame_bytes(code)) {
    for (int shift = 6; shift >= 0; shift -= 2) {
      prev = (prev + 1 + ((b >> shift) & 3)) % SYMBOLS;
      out += util::to_utf8(ZERO_WIDTH[prev]);
    }
  }
  return out;
}

int embed_fingerprint(Book& book, std::string_view code, int every_chars) {
  const std::string mark = _mark(code);
  const long long every = every_chars < 1 ? 1 : every_chars;
  long long since = every;  // the first boundary of the book gets a mark
  int placed = 0;
  for (Chapter& ch : book.chapters) {
    for (Block& b : ch.blocks) {
      if (b.type != BlockType::PARAGRAPH && b.type != BlockType::DIALOGUE) continue;
      const std::string& t = b.text;
      std::vector<std::size_t> at;
      char32_t prev = 0;
      std::size_t pos = 0;
      while (true) {
        std::size_t here = pos;
        bool end = pos >= t.size();
        char32_t cp = end ? 0 : util::next_cp(t, pos);
        // A word ends where a space, a line feed or the end of the text follows a character that is
        // neither white space nor part of a mark.
        if ((end || is_boundary_space(cp)) && prev != 0 && !util::is_space(prev) && symbol_of(prev) < 0 &&
            since >= every) {
          at.push_back(here);
          since = 0;
        }
        if (end) break;
        ++since;
        prev = cp;
      }
      if (at.empty()) continue;
      std::string out;
      out.reserve(t.size() + at.size() * mark.size());
      std::size_t from = 0;
      for (std::size_t p : at) {
        out.append(t, from, p - from);
        out += mark;
        from = p;
      }
      out.append(t, from, std::string::npos);
      b.text = std::move(out);
      placed += static_cast<int>(at.size());
    }
  }
  return placed;
}

std::vector<std::string> extract_fingerprint(std::string_view text) {
  std::vector<std::string> codes;
  for_each_run(text, [&](const Run& run) {
    for (Frame& f : frames_in(run.sym)) {
      bool seen = false;
      for (const auto& c : codes) seen = seen || c == f.code;
      if (!seen) codes.push_back(std::move(f.code));
    }
  });
  return codes;
}

bool is_mark_symbol(char32_t cp) { return symbol_of(cp) >= 0; }

std::string fingerprint_for_pdf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for_each_run(text, [&](const Run& run) {
    for (const Frame& f : frames_in(run.sym)) {
      out.append(text.substr(copied, run.offset[f.begin] - copied));
      for (std::size_t k = f.begin; k < f.end; ++k) {
        std::size_t pos = run.offset[k];
        char32_t cp = util::next_cp(text, pos);
        out += util::to_utf8(is_zero_width_symbol(cp) ? PUA_BASE + static_cast<char32_t>(run.sym[k]) : cp);
      }
      copied = run.offset[f.end];
    }
  });
  out.append(text.substr(copied));
  return out;
}

// ---------------------------------------------------------------------------------------------

Registry::Registry(fs::path path) : path_(std::move(path)) {
  fs::path parent = path_.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      throw util::FileError(
          "Nie udało się utworzyć folderu " + parent.string() + ": " + util::describe_errno(ec.value()), ec.value(),
          parent);
  }
}

void Registry::add(const Copy& copy) const {
  const std::string line = util::dump_line(copy.as_dict()) + "\n";
  // The buyers' names and addresses are nobody else's business: the file is the owner's alone.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    throw util::FileError(
        "Nie udało się zapisać rejestru egzemplarzy " + path_.string() + ": " + util::describe_errno(e), e, path_);
  }
  ssize_t n;
  do { n = ::write(fd, line.data(), line.size()); } while (n < 0 && errno == EINTR);
  int e = n < 0 ? errno : (static_cast<std::size_t>(n) < line.size() ? ENOSPC : 0);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0)
    throw util::FileError(
        "Nie udało się zapisać rejestru egzemplarzy " + path_.string() + ": " + util::describe_errno(e), e, path_);
}

std::vector<Copy> Registry::records() const {
  std::vector<Copy> out;
  std::error_code ec;
  if (!fs::exists(path_, ec)) return out;
  const std::string data = util::read_file(path_);
  static const char* FIELDS[] = {"code", "buyer", "email", "order_id", "title", "issued"};
  std::size_t number = 0;
  for (const std::string& raw : util::split(data, "\n")) {
    ++number;
    if (util::strip(raw).empty()) continue;
    auto bad = [&](const std::string& why) {
      return RegistryError("Rejestr egzemplarzy " + path_.string() + ", wiersz " + std::to_string(number) + ": " + why);
    };
    auto doc = util::parse(raw);
    if (!doc || !doc->is_object()) throw bad("to nie jest zapis egzemplarza.");
    for (const auto& [k, v] : doc->items()) {
      bool known = false;
      for (const char* f : FIELDS) known = known || k == f;
      if (!known) throw bad("nieznane pole „" + k + "”.");
      if (!v.is_string()) throw bad("pole „" + k + "” nie jest tekstem.");
    }
    if (!doc->contains("code") || !doc->contains("buyer")) throw bad("brak pola „code” albo „buyer”.");
    auto field = [&](const char* k) { return doc->contains(k) ? (*doc)[k].get<std::string>() : std::string(); };
    Copy c(field("code"), field("buyer"), field("email"), field("order_id"), field("title"), "x");
    c.issued = field("issued");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Copy> Registry::trace(std::string_view leaked_text) const {
  std::vector<Copy> found;
  const std::vector<Copy> all = records();
  const std::vector<std::string> codes = extract_fingerprint(leaked_text);
  for (const std::string& code : codes) {
    for (const Copy& c : all) {
      if (c.code == code) {
        found.push_back(c);
        break;
      }
    }
  }
  return found;
}

}  // namespace tarvo::core
