#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QSslCertificate>
#include <QSslServer>
#include <QTcpServer>

#include "support/helpers.h"
#include "update/executable_kind.h"

namespace tesserin::testing {

// A minisign key pair made with libsodium, writing the same files as the minisign tool.
class TestSigningKey {
  public:
    TestSigningKey();

    // The base64 text of the public-key file, as the build setting carries it.
    std::string public_key_setting() const;
    const std::array<std::uint8_t, 8> &key_id() const { return key_id_; }
    void set_key_id(const std::array<std::uint8_t, 8> &key_id) { key_id_ = key_id; }

    // The text of a minisign signature file over `data`.
    std::string sign(std::string_view data, const std::string &trusted_comment, bool prehashed = true) const;

  private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

struct PackageEntry {
    std::string path;
    std::string content;
    int mode = 0644;
    enum class Kind { File, Symlink, Folder } kind = Kind::File;
};

// Kinds of program files the tests name, whatever machine they run on.
inline constexpr ExecutableKind kElfX86_64{ExecutableKind::Format::Elf, 62};
inline constexpr ExecutableKind kElfAArch64{ExecutableKind::Format::Elf, 183};
inline constexpr ExecutableKind kMachX86_64{ExecutableKind::Format::MachO, 0x01000007};
inline constexpr ExecutableKind kMachArm64{ExecutableKind::Format::MachO, 0x0100000c};

// A program file of `kind`: the header a linker writes, then `text` so that versions differ.
std::string program_file(const ExecutableKind &kind, std::string_view text);
// A Mach-O universal file with one part per kind (each made by program_file).
std::string universal_program(const std::vector<ExecutableKind> &kinds, std::string_view text);

// A gzip-compressed tar in the form the packaging writes.
std::string make_package(const std::vector<PackageEntry> &entries);

// A self-signed certificate for 127.0.0.1 and localhost, made once per test program with the
// openssl tool; trusted only where a test hands it to the updater.
struct TestCertificate {
    QSslCertificate certificate;
    QByteArray private_key_pem;
};
const TestCertificate &test_certificate();

struct CannedResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool send_length = true;
    bool never_answer = false;
    // When set, the body goes out a few bytes at a time with this pause between the pieces.
    std::optional<std::chrono::milliseconds> trickle_every;
};

// A small HTTP/1.1 server on loopback, over TLS or plain, answering canned responses by path.
class CannedServer {
  public:
    explicit CannedServer(bool tls);
    ~CannedServer();

    void serve(const std::string &path, CannedResponse response) { routes_[path] = std::move(response); }
    std::string url(const std::string &path) const;
    int requests_for(const std::string &path) const;

  private:
    void answer(QTcpSocket *socket);

    bool tls_;
    std::unique_ptr<QTcpServer> server_;
    std::map<std::string, CannedResponse> routes_;
    std::map<std::string, int> counts_;
};

// An installed tree as `cmake --install` lays it out, with known old contents.
struct InstalledTree {
    explicit InstalledTree(const std::filesystem::path &prefix);
    std::filesystem::path prefix;
    // Every regular file below the prefix with its content, to compare before and after.
    std::map<std::string, std::string> snapshot() const;
};

} // namespace tesserin::testing
