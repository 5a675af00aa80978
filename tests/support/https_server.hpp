/*
 * Runs a Python script as a child process behind an object that lives for one test. Certificates
 * are made once per build folder and shared by later calls, while each server gets its own
 * temporary folder: the routes go in as a file, the received requests come back as a log. The
 * constructor returns only after the child has printed its port, so `port()` and `url()` are
 * usable at once. The destructor stops the child before it deletes the folder.
 */
#pragma once
// A local HTTPS server for the network tests (127.0.0.1 only, a port the system chooses), with
// certificates made by openssl in the build folder: a test CA that test builds trust, a server
// certificate for 127.0.0.1 signed by it, and the bad ones (self-signed, another CA, wrong name).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "text_files.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

namespace tarvo::test_support {

namespace fs = std::filesystem;

// The marker `gotowe` stands for a complete set: it is written last in a temporary folder, which
// then takes its final name in one rename. Finding it is therefore enough to skip the lock.
inline fs::path certyfikaty_testowe() {
  const fs::path dir = fs::path(TARVO_BUILD_DIR) / "test-ca";
  if (fs::exists(dir / "gotowe")) return dir;
  fs::create_directories(fs::path(TARVO_BUILD_DIR));
  // Several test processes may ask at once: one makes them, the others wait on the lock.
  const std::string zamek = (fs::path(TARVO_BUILD_DIR) / "test-ca.lock").string();
  const int fd = ::open(zamek.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ::flock(fd, LOCK_EX);
  // Asked again under the lock, since a process that waited here usually finds the set already
  // made.
  if (!fs::exists(dir / "gotowe")) {
    // A sibling of the final folder, so the rename stays within one filesystem.
    const fs::path tmp = fs::path(TARVO_BUILD_DIR) / ("test-ca.tmp" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const auto openssl = util::find_program("openssl").string();
    // Runs in `tmp`, so the bare file names below land there; a failed step throws before the
    // marker is written.
    auto run = [&](std::vector<std::string> argv) {
      argv.insert(argv.begin(), openssl);
      util::RunOptions o;
      o.cwd = tmp;
      const auto r = util::run_process(argv, o);
      if (!r.ok()) throw std::runtime_error("openssl: " + r.err);
    };
    auto ext = [&](const std::string& nazwa, const std::string& san) {
      write_text(tmp / nazwa, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n");
    };
    for (const std::string ca : {"ca", "obce-ca"}) {
      run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-keyout", ca + ".key", "-out",
           ca + ".pem", "-subj", "/CN=Tarvo test " + ca, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
    }
    ext("san-ok.ext", "IP:127.0.0.1,DNS:localhost");
    ext("san-zla.ext", "DNS:nie-ten.example");
    struct Cert {
      std::string nazwa, ca, ext;
    };
    // Each bad certificate differs from `serwer` in one respect: `zla-nazwa` in its
    // subjectAltName, `obcy` in its signer. A refusal thus points to a single cause.
    for (const Cert& c : {Cert{"serwer", "ca", "san-ok.ext"}, Cert{"zla-nazwa", "ca", "san-zla.ext"},
                          Cert{"obcy", "obce-ca", "san-ok.ext"}}) {
      run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.nazwa + ".key", "-out", c.nazwa + ".csr", "-subj",
           "/CN=127.0.0.1"});
      run({"x509", "-req", "-in", c.nazwa + ".csr", "-CA", c.ca + ".pem", "-CAkey", c.ca + ".key", "-CAcreateserial",
           "-days", "3650", "-out", c.nazwa + ".pem", "-extfile", c.ext});
    }
    run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-keyout", "samopodpisany.key", "-out",
         "samopodpisany.pem", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    write_text(tmp / "gotowe", "");
    // A rename cannot replace a folder that has content, so a leftover without the marker goes
    // first.
    fs::remove_all(dir);
    fs::rename(tmp, dir);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return dir;
}

// One server process for one test; it stops itself after `zycie_s` and is killed when the object goes.
class SerwerHttps {
 public:
  // `trasy`: path -> answer (see https_server.py); `certyfikat`: "serwer", "zla-nazwa", "obcy",
  // "samopodpisany".
  explicit SerwerHttps(const util::ojson& trasy, const std::string& certyfikat = "serwer", int zycie_s = 60) {
    const fs::path certs = certyfikaty_testowe();
    // The process id separates parallel test processes, the object's address separates servers
    // alive in the same one.
    katalog_ = fs::temp_directory_path() / ("tarvo-https-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(katalog_);
    write_text(katalog_ / "trasy.json", trasy.dump());
    const std::string python = util::find_program("python3").string();
    const std::string skrypt = std::string(TARVO_SOURCE_DIR) + "/tests/support/https_server.py";
    const std::vector<std::string> argv = {python,
                                           skrypt,
                                           (certs / (certyfikat + ".pem")).string(),
                                           (certs / (certyfikat + ".key")).string(),
                                           (katalog_ / "trasy.json").string(),
                                           (katalog_ / "odebrane.jsonl").string(),
                                           std::to_string(zycie_s)};
    int rura[2];
    // Both ends close at exec, but the copy that `dup2` puts on descriptor 1 stays open and
    // becomes the script's standard output.
    if (::pipe2(rura, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(rura[1], 1);
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    ::close(rura[1]);
    // The parent's write end is already closed, so a child that dies early ends this loop with an
    // empty line instead of blocking it. "43127\n" gives port 43127.
    std::string linia;
    char c;
    while (::read(rura[0], &c, 1) == 1 && c != '\n') linia += c;
    ::close(rura[0]);
    if (linia.empty()) throw std::runtime_error("serwer testowy nie ruszył");
    port_ = std::stoi(linia);
  }
  ~SerwerHttps() {
    // `kill` with -1 would signal every process it may reach, hence the test; `waitpid` then reaps
    // the child, which can no longer write to the folder.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(katalog_, ec);
  }
  // A copy would kill the same child and delete the same folder a second time.
  SerwerHttps(const SerwerHttps&) = delete;
  SerwerHttps& operator=(const SerwerHttps&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& sciezka) const { return "https://127.0.0.1:" + std::to_string(port_) + sciezka; }
  // What the server received, one JSON object a request ({"method", "path", "headers", "body_hex"}).
  std::vector<util::ojson> odebrane() const {
    std::vector<util::ojson> wynik;
    const std::string t = read_text(katalog_ / "odebrane.jsonl");
    std::size_t p = 0;
    while (p < t.size()) {
      const auto k = t.find('\n', p);
      // For a last line without a line break `k` is npos, and `substr` stops at the end of the
      // text. A line that does not parse is left out.
      if (auto v = util::parse(t.substr(p, k - p))) wynik.push_back(*v);
      if (k == std::string::npos) break;
      p = k + 1;
    }
    return wynik;
  }
  // Two digits make one byte: "4f4b" gives "OK". An odd last digit is dropped, so "4f4" gives "O".
  static std::string z_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }

 private:
  fs::path katalog_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tarvo::test_support
