/*
 * Puts a creator text into a finished PDF twice, as /Creator in the document information and as
 * xmp:CreatorTool in the XMP packet. qpdf reads the file and finds both objects; the result goes
 * to a newly created file in the same folder, as the old bytes plus an appended update where the
 * PDF allows it, else as a full rewrite by qpdf. A rename then puts that file in the place of the
 * original. An exception before the rename leaves the original as it was, and the caller gets no
 * sign of whether the stamp was made.
 */
#include "core/sklad/stempel.hpp"
#include "core/sklad/stempel_detail.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <pugixml.hpp>
// qpdf's smart-pointer transition: use std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/druk/qpdf_plik.hpp"
#include "util/xmp.hpp"
#include "util/wersja.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

namespace {

// All threads share one generator, so each draw is made under the mutex. The buffer holds 16
// hexadecimal digits of a 64-bit number and the closing null.
std::string random_tag() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(m);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

// Compares namespace and local name, not the written prefix, so a packet that binds another prefix
// to the XMP namespace matches too.
bool is_creator_tool(pugi::xml_node context, const char* qname) {
  return util::xmp::expanded_name(context, qname) ==
         std::pair<std::string, std::string>(util::xmp::NS_XMP, "CreatorTool");
}

// The description the program adds where a packet names no creator tool.
util::xmp::Description creator_tool(const std::string& tekst) {
  return {{{"xmp", util::xmp::NS_XMP}}, {{util::xmp::Property::Kind::text, "xmp:CreatorTool", tekst}}};
}

// Sets xmp:CreatorTool in an XMP packet; answers the new packet, or nullopt when it is not XML.
std::optional<std::string> stamp_xmp(const std::string& xmp, const std::string& tekst) {
  pugi::xml_document doc;
  // By default pugixml drops processing instructions, and with them the packet's xpacket wrapper,
  // as well as text of white space alone; the two extra flags keep the first, and the second where
  // it is an element's only content.
  auto parsed = doc.load_buffer(
      xmp.data(), xmp.size(), pugi::parse_default | pugi::parse_pi | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  bool done = false;
  // An explicit stack in place of recursion: deep nesting costs heap, not call stack. The walk
  // goes on after a hit, so every occurrence gets the same text.
  std::vector<pugi::xml_node> stack{doc};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_attribute a : n.attributes())
      if (is_creator_tool(n, a.name())) {
        // RDF lets a simple property stand as an attribute of its description or as a child
        // element; this is the first form, the loop below handles the second.
        a.set_value(tekst.c_str());
        done = true;
      }
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (is_creator_tool(c, c.name())) {
        while (c.first_child()) c.remove_child(c.first_child());
        // The element's whole old content is gone by now, nested elements included, so it is not
        // pushed for a further visit.
        c.append_child(pugi::node_pcdata).set_value(tekst.c_str());
        done = true;
      } else {
        stack.push_back(c);
      }
    }
  }
  if (!done) {
    // Without an rdf:RDF element there is nowhere to add the property; the answer is then the same
    // as for a packet that does not parse.
    pugi::xml_node rdf = doc.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "rdf:RDF"; });
    if (!rdf) return std::nullopt;
    util::xmp::append(rdf, creator_tool(tekst));
  }
  return util::xmp::save(doc);
}

std::string minimal_xmp(const std::string& tekst) { return util::xmp::packet(creator_tool(tekst)); }

// A fresh name beside `pdf`, created exclusively; empty when none could be made.
fs::path exclusive_sibling(const fs::path& pdf) {
  // O_EXCL makes the test for a free name and the creation one step. Only a taken name is worth
  // another draw; another error, such as a folder without write permission, would just repeat.
  for (int i = 0; i < 16; ++i) {
    fs::path candidate = pdf.parent_path() / ("_tarvo-stamp-" + random_tag() + ".pdf");
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("read");
  return ss.str();
}

std::string ref_text(int id, int gen) { return std::to_string(id) + " " + std::to_string(gen) + " R"; }

}  // namespace

// `tmp` is non-empty only while a sibling file exists that has not yet been renamed, so the block
// at the end removes just what a failure left behind.
void _oznacz_tekstem(const fs::path& pdf, const std::string& tekst) {
  fs::path tmp;
  try {
    QPDF q;
    // Only the printing of warnings is turned off; qpdf still collects them, and anyWarnings()
    // below depends on that.
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());

    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle info = trailer.getKey("/Info");
    QPDFObjectHandle meta = root.getKey("/Metadata");
    std::optional<std::string> xmp;
    // From here `xmp` is empty in one case only: a metadata stream whose packet could not be
    // stamped. Such a stream is left alone and /Creator alone is set.
    if (meta.isStream()) {
      std::shared_ptr<Buffer> data = meta.getStreamData(qpdf_dl_generalized);
      xmp = stamp_xmp(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), tekst);
    } else {
      xmp = minimal_xmp(tekst);
    }

    tmp = exclusive_sibling(pdf);
    if (tmp.empty()) return;

    // Our own PDFs end in a classic cross-reference table: the two changed objects are appended as
    // an incremental update, which leaves every other byte of the file as Typst wrote it and costs
    // nothing like a full rewrite. Anything else goes through a full rewrite by qpdf.
    std::string bytes = read_all(pdf);
    std::optional<std::size_t> prev = core::detail::classic_xref_offset(bytes);
    // Each condition serves the append: new objects are numbered from /Size, replaced ones need an
    // object number of their own, strings in an encrypted file would need encrypting, and a
    // warning can mean that qpdf had to repair what the old table says.
    bool incremental = prev && !q.isEncrypted() && !q.isLinearized() && !q.anyWarnings() &&
                       trailer.getKey("/Size").isInteger() && trailer.getKey("/Root").isIndirect() &&
                       (info.isNull() || (info.isIndirect() && info.isDictionary())) &&
                       (meta.isNull() || meta.isIndirect());
    if (incremental) {
      long long next_id = trailer.getKey("/Size").getIntValue();
      std::map<long long, std::pair<int, std::size_t>> xref;  // object -> (generation, offset)
      std::string update = "\n";
      auto put = [&](long long id, int gen, const std::string& body) {
        // The offset must be taken before the body is appended. For a file of 1000 bytes the first
        // object lands at 1001, after the newline that opens the update.
        xref[id] = {gen, bytes.size() + update.size()};
        update += std::to_string(id) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
      };

      QPDFObjectHandle new_info = info.isDictionary() ? info.shallowCopy() : QPDFObjectHandle::newDictionary();
      new_info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(tekst));
      long long info_id = info.isDictionary() ? info.getObjectID() : next_id++;
      int info_gen = info.isDictionary() ? info.getGeneration() : 0;
      put(info_id, info_gen, new_info.unparse());

      if (xmp) {
        QPDFObjectHandle dict = meta.isStream() ? meta.getDict().shallowCopy() : QPDFObjectHandle::newDictionary();
        // The packet is written as plain bytes, so the old stream's filter entries would make
        // readers decode it wrongly, and /Length must count the new text.
        dict.removeKey("/Filter");
        dict.removeKey("/DecodeParms");
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(xmp->size())));
        long long meta_id = meta.isStream() ? meta.getObjectID() : next_id++;
        int meta_gen = meta.isStream() ? meta.getGeneration() : 0;
        put(meta_id, meta_gen, dict.unparse() + "\nstream\n" + *xmp + "\nendstream");
        if (!meta.isStream()) {
          // The catalogue gains its /Metadata entry.
          QPDFObjectHandle new_root = root.shallowCopy();
          new_root.removeKey("/Metadata");
          std::string text = new_root.unparse();
          // The last ">>" closes the catalogue itself, since nested dictionaries close earlier.
          // The reference is spliced in as text because the new metadata object exists only in
          // `update`, not in `q`.
          std::size_t close = text.rfind(">>");
          if (close == std::string::npos) throw std::runtime_error("root");
          text.insert(close, " /Metadata " + ref_text(static_cast<int>(meta_id), 0) + " ");
          put(root.getObjectID(), root.getGeneration(), text);
        }
      }

      // startxref must point at the word "xref", so the position is noted before that word is
      // added.
      std::size_t xref_at = bytes.size() + update.size();
      update += "xref\n";
      for (const auto& [id, entry] : xref) {
        char line[64];
        // A table entry has to be exactly 20 bytes, line end included: offset 1001 gives
        // "0000001001 00000 n" and CR LF. Each object forms a subsection of one, and the map keeps
        // the numbers ascending.
        std::snprintf(line, sizeof line, "%lld 1\n%010zu %05d n\r\n", id, entry.second, entry.first);
        update += line;
      }
      // /Size grows by the objects added: with 12 before and neither /Info nor /Metadata present,
      // they become 12 and 13 and /Size is 14. /Prev leads readers to the old table for everything
      // unchanged.
      update += "trailer\n<< /Size " +
                std::to_string(std::max<long long>(next_id, trailer.getKey("/Size").getIntValue())) + " /Root " +
                ref_text(root.getObjectID(), root.getGeneration()) + " /Info " +
                ref_text(static_cast<int>(info_id), info_gen) + " /Prev " + std::to_string(*prev);
      if (trailer.getKey("/ID").isArray()) update += " /ID " + trailer.getKey("/ID").unparse();
      update += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";

      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.write(update.data(), static_cast<std::streamsize>(update.size()));
      out.close();
      // Tested after close(), so a failed final flush counts too and the rename is not reached.
      if (!out) throw std::runtime_error("write");
    } else {
      if (!info.isDictionary()) {
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
      }
      info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(tekst));
      if (meta.isStream() && xmp) {
        // The null filter and parameters tell qpdf that the data is not encoded.
        meta.replaceStreamData(*xmp, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      } else if (!meta.isStream()) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, *xmp);
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", stream);
      }
      // qpdf may still read from the source while it writes, so the output has to be another file.
      QPDFWriter w(q, tmp.c_str());
      w.write();
    }
    fs::rename(tmp, pdf);
    tmp.clear();
  } catch (...) {
    // The stamp is a courtesy to printing houses: a PDF that cannot be stamped stays as it is.
  }
  if (!tmp.empty()) {
    std::error_code ec;
    fs::remove(tmp, ec);
  }
}

void oznacz_programem(const fs::path& pdf) { _oznacz_tekstem(pdf, "Tarvo " + util::WERSJA); }

}  // namespace tarvo::core::export_
