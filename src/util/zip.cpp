/*
 * Unpacks ZIP entries into strings under size caps and builds archives in memory, both through
 * libzip. Opening a reader sets its limits, opens the libzip handle and then indexes the names;
 * queries go through `lookup` to an entry index, and `read_entry` unpacks under the mutex while
 * adding to a total kept for the reader's whole life. `read` is `try_read` with the reason turned
 * into an exception. On the writing side `add` only queues entries, `bytes` builds the whole
 * archive from them, and `save` hands that result to `write_atomic`.
 */
#include "util/zip.hpp"

#include <zip.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "util/files.hpp"

namespace tarvo::util {

namespace {

// The text from `zip_error_strerror` belongs to `e`, so it is copied into `s` before
// `zip_error_fini` releases it.
std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Folds A to Z only. Bytes of multi-byte UTF-8 letters pass unchanged, so "Ż" and "ż" remain
// different names.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

struct ZipReader::Impl {
  // libzip reads straight from this buffer, so it must stay unchanged and in place while `za` is
  // open. Impl sits behind a unique_ptr, so moving the ZipReader does not move the string, and
  // ~Impl discards `za` before the members are destroyed.
  std::string memory;  // backing bytes when opened from memory
  zip_t* za = nullptr;
  ZipLimits limits;
  std::vector<std::string> names;
  std::unordered_map<std::string, zip_uint64_t> index;        // exact name -> index
  std::unordered_map<std::string, zip_uint64_t> index_lower;  // lower-cased name -> first index
  mutable std::mutex mu;                                      // libzip archives are not safe for concurrent reads
  // Guarded by `mu`. Reading the same entry twice counts twice.
  mutable std::uint64_t total_read = 0;

  ~Impl() {
    if (za) zip_discard(za);
  }

  void load_names() {
    zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0) throw ZipError("Archiwum ZIP jest uszkodzone.");
    // Checked before anything is reserved or indexed, so the cap also bounds the memory spent on
    // names.
    if (static_cast<std::uint64_t>(n) > limits.max_entries)
      throw ZipError("Archiwum ZIP ma za dużo elementów (" + std::to_string(n) + ").");
    names.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* nm = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
      // An entry without a readable name is kept as "", so position i in `names` stays equal to
      // archive index i, which `find` relies on.
      std::string name = nm ? nm : "";
      // `emplace` keeps the first of equal names: with "a.xml" at 0 and 3, lookups give 0 while
      // `names` lists both. The name is moved away only after both maps have used it.
      index.emplace(name, static_cast<zip_uint64_t>(i));
      index_lower.emplace(ascii_lower(name), static_cast<zip_uint64_t>(i));
      names.push_back(std::move(name));
    }
  }

  std::optional<zip_uint64_t> lookup(std::string_view name) const {
    // An exact match wins over an earlier one that differs in case: with "A.xml" at 0 and "a.xml"
    // at 1, asking for "a.xml" gives 1 and "A.XML" gives 0.
    if (auto it = index.find(std::string(name)); it != index.end()) return it->second;
    if (auto it = index_lower.find(ascii_lower(name)); it != index_lower.end()) return it->second;
    return std::nullopt;
  }

  // Reads entry `idx`; returns false with `error` set instead of throwing.
  bool read_entry(zip_uint64_t idx, std::string_view name, std::string& out, std::string& error) const {
    // Held until the end, so checking `total_read` against the cap and raising it later cannot
    // interleave with another read.
    std::lock_guard lock(mu);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, idx, 0, &st) != 0) {
      error = "nie można odczytać elementu " + std::string(name) + " archiwum ZIP";
      return false;
    }
    // An entry with no recorded size counts as 0 bytes; if it does hold data, the one-byte probe
    // after the loop rejects it.
    std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    std::uint64_t comp = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // The caps are tested on the declared size, before `out` is allocated to that size.
    if (declared > limits.max_entry_size) {
      error = "element " + std::string(name) + " archiwum ZIP jest za duży";
      return false;
    }
    // With the default limits, 100 MiB packed into 1 MiB passes (100 times), 100 MiB packed into
    // 0.4 MiB is refused (250 times), and a 3 MiB entry skips the test. A compressed size of 0 is
    // taken as 1, so a large entry claiming it is refused.
    if (declared > limits.ratio_free_size &&
        static_cast<double>(declared) > limits.max_ratio * static_cast<double>(comp == 0 ? 1 : comp)) {
      error = "element " + std::string(name) + " archiwum ZIP rozpakowuje się podejrzanie mocno";
      return false;
    }
    // By default four entries of exactly 256 MiB fill the 1 GiB total, and one more byte is
    // refused.
    if (total_read + declared > limits.max_total_size) {
      error = "archiwum ZIP rozpakowuje się do zbyt wielu danych";
      return false;
    }
    zip_file_t* f = zip_fopen_index(za, idx, 0);
    if (!f) {
      error = "nie można rozpakować elementu " + std::string(name) + " (" + zip_strerror(za) + ")";
      return false;
    }
    out.clear();
    out.resize(static_cast<std::size_t>(declared));
    std::size_t got = 0;
    bool ok = true;
    // The declared size may lie: read it, then make sure the stream really ends there.
    while (got < out.size()) {
      // A read may return fewer bytes than asked, hence the loop; a 0 before the buffer is full
      // means the entry is shorter than declared.
      zip_int64_t r = zip_fread(f, out.data() + got, out.size() - got);
      if (r < 0) {
        error = "element " + std::string(name) + " archiwum ZIP jest uszkodzony (" + zip_file_strerror(f) + ")";
        ok = false;
        break;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (ok && got < out.size()) {
      error = "element " + std::string(name) + " archiwum ZIP jest ucięty";
      ok = false;
    }
    if (ok) {
      char probe[1];
      // One read past the declared end must give 0. A 1 means the entry is longer than declared; a
      // negative result is a read error, such as the checksum mismatch libzip reports at the end
      // of the data.
      zip_int64_t r = zip_fread(f, probe, 1);
      if (r != 0) {
        error = "element " + std::string(name) + " archiwum ZIP jest uszkodzony";
        ok = false;
      }
    }
    zip_fclose(f);
    if (!ok) {
      // Partly unpacked data is dropped, so a failed read leaves `out` empty.
      out.clear();
      return false;
    }
    // Failed reads return earlier and do not use up the total.
    total_read += got;
    return true;
  }
};

ZipReader::ZipReader() : impl_(std::make_unique<Impl>()) {}

// Once the delegated constructor has finished, the object counts as constructed, so a throw from
// this body still runs the destructor and releases Impl.
ZipReader::ZipReader(const std::filesystem::path& path, ZipLimits limits) : ZipReader() {
  impl_->limits = limits;
  std::error_code ec;
  // libzip takes an empty file for an empty archive; for us it is no archive at all.
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec)
    throw ZipError("To nie jest poprawne archiwum ZIP (pusty plik): " + path.string());
  int err = 0;
  impl_->za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!impl_->za) {
    if (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS)
      throw ZipError("To nie jest poprawne archiwum ZIP: " + path.string());
    throw ZipError("Nie można otworzyć archiwum ZIP " + path.string() + ": " + zip_error_text(err));
  }
  impl_->load_names();
}

ZipReader ZipReader::from_bytes(std::string bytes, ZipLimits limits) {
  if (bytes.empty()) throw ZipError("To nie jest poprawne archiwum ZIP (puste dane).");
  ZipReader r;
  r.impl_->limits = limits;
  r.impl_->memory = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  // The source points into `memory` without copying, and the 0 tells libzip not to free it; that
  // is why the bytes are moved into Impl first.
  zip_source_t* src = zip_source_buffer_create(r.impl_->memory.data(), r.impl_->memory.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    throw ZipError("Nie można otworzyć archiwum ZIP z pamięci.");
  }
  r.impl_->za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!r.impl_->za) {
    // After a failed open the source still belongs to the caller; after a successful one it
    // belongs to `za`.
    zip_source_free(src);
    zip_error_fini(&error);
    throw ZipError("To nie jest poprawne archiwum ZIP.");
  }
  zip_error_fini(&error);
  r.impl_->load_names();
  return r;
}

ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

const std::vector<std::string>& ZipReader::names() const { return impl_->names; }

bool ZipReader::contains(std::string_view name) const { return impl_->lookup(name).has_value(); }

std::optional<std::string> ZipReader::find(std::string_view name) const {
  // Returns the spelling stored in the archive, which may differ in case from `name`.
  if (auto i = impl_->lookup(name)) return impl_->names[static_cast<std::size_t>(*i)];
  return std::nullopt;
}

std::optional<std::uint64_t> ZipReader::declared_size(std::string_view name) const {
  auto i = impl_->lookup(name);
  if (!i) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  zip_stat_t st;
  zip_stat_init(&st);
  // An entry that exists but records no size also gives nullopt.
  if (zip_stat_index(impl_->za, *i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

std::optional<std::string> ZipReader::try_read(std::string_view name, std::string* error) const {
  std::string err;
  auto i = impl_->lookup(name);
  if (!i) {
    if (error) *error = "brak elementu " + std::string(name) + " w archiwum ZIP";
    return std::nullopt;
  }
  std::string out;
  if (!impl_->read_entry(*i, name, out, err)) {
    if (error) *error = err;
    return std::nullopt;
  }
  return out;
}

std::string ZipReader::read(std::string_view name) const {
  std::string err;
  auto r = try_read(name, &err);
  if (!r) {
    std::string msg = err.empty() ? std::string("błąd archiwum ZIP") : err;
    // The reasons from `read_entry` and `try_read` are clauses starting with an ASCII letter, so
    // raising one byte is enough: "brak elementu x w archiwum ZIP" becomes "Brak elementu x w
    // archiwum ZIP."
    msg[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(msg[0])));
    throw ZipError(msg + ".");
  }
  return std::move(*r);
}

void ZipWriter::add(std::string name, std::string bytes, ZipMethod method) {
  entries_.push_back({std::move(name), std::move(bytes), method});
}

std::string ZipWriter::bytes() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) {
    zip_error_fini(&error);
    throw ZipError("Nie można utworzyć archiwum ZIP.");
  }
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE | ZIP_CREATE, &error);
  if (!za) {
    zip_source_free(out);
    zip_error_fini(&error);
    throw ZipError("Nie można utworzyć archiwum ZIP.");
  }
  zip_error_fini(&error);
  // Takes a second reference, because a successful `zip_close` drops the archive's own and the
  // result is read from `out` afterwards.
  zip_source_keep(out);
  // Usable only while `za` is open. The message is built first because `zip_strerror` reads from
  // `za`; then the archive and the extra reference to `out` are released.
  auto fail = [&](const std::string& what) {
    std::string msg = "Nie można zapisać archiwum ZIP (" + what + "): " + zip_strerror(za);
    zip_discard(za);
    zip_source_free(out);
    throw ZipError(msg);
  };
  for (const Entry& e : entries_) {
    // The entry's bytes are borrowed, not copied, so `entries_` must not change before `zip_close`
    // has read them.
    zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (!s) fail(e.name);
    // With the overwrite flag, a name added twice leaves one entry: the later data at the earlier
    // position.
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      // A source that was not added still belongs to this function; once added, the archive frees
      // it.
      zip_source_free(s);
      fail(e.name);
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, i, e.method == ZipMethod::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 e.method == ZipMethod::Store ? 0 : 6) != 0)
      fail(e.name);
    // 1980-01-01 00:00, the DOS epoch: identical input gives identical archives.
    if (zip_file_set_dostime(za, i, 0, (0 << 9) | (1 << 5) | 1, 0) != 0) fail(e.name);
  }
  // Compression and writing happen here, so errors in entry data can surface this late. Success
  // frees `za`, so the code below must not call `fail` and releases `out` itself.
  if (zip_close(za) != 0) fail("zamknięcie");

  std::string result;
  if (zip_source_open(out) != 0) {
    zip_source_free(out);
    throw ZipError("Nie można odczytać zapisanego archiwum ZIP.");
  }
  // The finished size is found by seeking to the end; the position must go back to the start
  // before reading.
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  if (size > 0) {
    result.resize(static_cast<std::size_t>(size));
    zip_int64_t got = zip_source_read(out, result.data(), result.size());
    if (got != size) {
      zip_source_close(out);
      zip_source_free(out);
      throw ZipError("Nie można odczytać zapisanego archiwum ZIP.");
    }
  }
  zip_source_close(out);
  zip_source_free(out);
  return result;
}

void ZipWriter::save(const std::filesystem::path& path) const { write_atomic(path, bytes()); }

}  // namespace tarvo::util
