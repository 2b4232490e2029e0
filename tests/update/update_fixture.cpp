/*
 * Builds fake release material for the updater tests: executable headers, minisign-style keys and
 * signatures, gzip tar packages, a loopback HTTP or HTTPS server with canned replies, and an
 * installed tree with known old files. The byte helpers `put` and `program_file` feed
 * `universal_program`. `base64` and the signing key produce the text that the manifest and the
 * updater's settings carry. `test_certificate` is created once and shared by every TLS
 * `CannedServer`. Each server keeps its routes and per-path request counts in its own maps, and
 * tests fill these in through `serve` before the updater connects.
 */
#include "update_fixture.h"

#include <fstream>

#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <gtest/gtest.h>

namespace tesserin::testing {

namespace {

// Writes the 8-byte key id as 16 uppercase hex digits, last byte first, so it reads as the hex of
// the id taken as a little-endian 64-bit number.
std::string key_id_hex(const std::array<std::uint8_t, 8> &key_id)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Reverse iteration: for example, an id whose first byte is 0x01 and last byte is 0xAB starts
    // with "AB" and ends with "01".
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += kHex[*byte >> 4];
        text += kHex[*byte & 0x0F];
    }
    return text;
}

std::string bytes_of(const void *data, std::size_t size)
{
    return std::string(static_cast<const char *>(data), size);
}

// `value` as `width` bytes in `order`, appended to `bytes`.
void put(std::string &bytes, std::uint64_t value, std::size_t width, std::endian order)
{
    // Writes the low `width` bytes of `value`, and ignores any higher bytes. For example, 0x0102
    // with width 2 becomes 0x02 0x01 in little-endian order and 0x01 0x02 in big-endian order.
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (order == std::endian::little ? i : width - 1 - i);
        bytes += char((value >> shift) & 0xFF);
    }
}

} // namespace

// Returns only a fixed-size header followed by `text`, with no sections or code. It is just enough
// for a reader that checks format, byte order and machine.
std::string program_file(const ExecutableKind &kind, std::string_view text)
{
    std::string bytes;
    if (kind.format == ExecutableKind::Format::Elf) {
        // e_ident: magic, 64-bit, byte order, version 1; then e_type ET_DYN and e_machine.
        bytes = "\177ELF";
        bytes += '\x02';
        // The e_ident data byte: 1 for little-endian, 2 for big-endian, matching the order used by
        // every `put` below.
        bytes += char(kind.byte_order == std::endian::little ? 1 : 2);
        bytes += '\x01';
        // Zero-pads the rest of the 16-byte e_ident, so e_type lands at offset 16 and e_machine at
        // offset 18.
        bytes.resize(16, '\0');
        put(bytes, 3, 2, kind.byte_order);
        put(bytes, kind.machine, 2, kind.byte_order);
        // Pads to the 64-byte ELF64 header size, leaving entry point, offsets and counts zero.
        bytes.resize(64, '\0');
    } else {
        // mach_header_64: magic, cputype, cpusubtype, filetype MH_EXECUTE, then zeros.
        put(bytes, 0xfeedfacf, 4, kind.byte_order);
        put(bytes, kind.machine, 4, kind.byte_order);
        put(bytes, 3, 4, kind.byte_order);
        put(bytes, 2, 4, kind.byte_order);
        // Pads to the 32-byte size of mach_header_64. Command count and size stay zero.
        bytes.resize(32, '\0');
    }
    return bytes + std::string(text);
}

// The whole header block is one 4096-byte page: the magic and count (8 bytes), then 20 bytes per
// kind. Each part follows on its own page boundary.
std::string universal_program(const std::vector<ExecutableKind> &kinds, std::string_view text)
{
    constexpr std::size_t kPartAlignment = 4096;
    std::string head;
    std::string parts;
    // The universal header and its table are always big-endian, whatever byte order each part
    // uses.
    put(head, 0xcafebabe, 4, std::endian::big);
    put(head, kinds.size(), 4, std::endian::big);
    for (const ExecutableKind &kind : kinds) {
        const std::string part = program_file(kind, text);
        // Parts start on page boundaries after the page that holds the table.
        const std::size_t offset = kPartAlignment * (1 + (parts.size() + kPartAlignment - 1) / kPartAlignment);
        put(head, kind.machine, 4, std::endian::big);
        put(head, 3, 4, std::endian::big);
        put(head, offset, 4, std::endian::big);
        put(head, part.size(), 4, std::endian::big);
        // The alignment field is a power-of-two exponent: 2^12 = 4096, matching kPartAlignment.
        put(head, 12, 4, std::endian::big);
        // `parts` begins at file offset 4096, after `head`, so padding it to offset − 4096 puts
        // the part exactly at `offset` in the final file.
        parts.resize(offset - kPartAlignment, '\0');
        parts += part;
    }
    // The table must fit in this page. With 8 + 20n bytes, that holds for up to 204 kinds.
    head.resize(kPartAlignment, '\0');
    return head + parts;
}

std::string base64(std::string_view bytes)
{
    // The encoded length libsodium reports includes room for a terminating NUL, so an empty input
    // still gets a 1-byte buffer.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

// Each key gets a fresh random id and key pair, so two instances differ in both. The "wrong key
// id" refusal relies on this.
TestSigningKey::TestSigningKey()
{
    // sodium_init returns 0 on first success, 1 when already initialised and −1 on failure, so
    // only failure trips this check.
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(key_id_.data(), key_id_.size());
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

std::string TestSigningKey::public_key_setting() const
{
    // The inner line is the base64 of the algorithm tag "Ed", the 8-byte id and the 32-byte public
    // key, which makes 42 bytes.
    const std::string key_line = base64("Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_key_.data(), 32));
    // The whole public-key file text is then base64-encoded once more, because the setting carries
    // the file rather than the key line alone.
    return base64("untrusted comment: minisign public key " + key_id_hex(key_id_) + "\n" + key_line + "\n");
}

// Produces a file of four lines: untrusted comment, base64 of tag + key id + signature, trusted
// comment, and base64 of the global signature.
std::string TestSigningKey::sign(std::string_view data, const std::string &trusted_comment, bool prehashed) const
{
    std::array<unsigned char, 64> signature{};
    // Prehashed mode signs the 64-byte BLAKE2b digest of the data and is tagged "ED". Otherwise
    // the raw data is signed and tagged "Ed".
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char *>(data.data()),
                           data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char *>(data.data()),
                             data.size(), secret_key_.data());
    }
    // The global signature covers the data signature followed by the trusted comment. Editing the
    // comment line therefore breaks it even though the data signature still matches.
    const std::string signed_comment = bytes_of(signature.data(), 64) + trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char *>(signed_comment.data()),
                         signed_comment.size(), secret_key_.data());
    return "untrusted comment: signature from tesserin test key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), 8) + bytes_of(signature.data(), 64)) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(bytes_of(global.data(), 64)) + "\n";
}

// Writes every entry, in order, into a 16 MiB in-memory gzip pax tar. Only `File` entries carry
// data: a symlink's `content` is its target, and folders have neither size nor data.
std::string make_package(const std::vector<PackageEntry> &entries)
{
    std::vector<char> buffer(16 << 20);
    std::size_t used = 0;
    archive *writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // `used` is updated by libarchive as compressed bytes land in `buffer`. It is the length
    // returned at the end.
    EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const PackageEntry &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        // Permissions come from `mode` for every kind. The filetype and size must be set before
        // the header is written.
        switch (item.kind) {
        case PackageEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, la_int64_t(item.content.size()));
            break;
        case PackageEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case PackageEntry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        }
        archive_write_header(writer, entry);
        if (item.kind == PackageEntry::Kind::File)
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

// The certificate and key are made on first call and reused by every server for the rest of the
// test program. The openssl tool must be on PATH.
const TestCertificate &test_certificate()
{
    static const TestCertificate made = [] {
        // Static so the folder holding the PEM files lives until the program ends, not just until
        // the lambda returns.
        static TempDir folder;
        const QString key = QString::fromStdString((folder / "key.pem").string());
        const QString cert = QString::fromStdString((folder / "cert.pem").string());
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                                  "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        EXPECT_TRUE(openssl.waitForFinished(30000)) << "openssl did not finish";
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        TestCertificate result;
        const auto certificates = QSslCertificate::fromPath(cert);
        EXPECT_EQ(certificates.size(), 1);
        // If openssl failed, the certificate stays default-constructed, and the EXPECTs above have
        // already recorded the failure.
        if (!certificates.isEmpty())
            result.certificate = certificates.first();
        result.private_key_pem = QByteArray::fromStdString(read_file(key.toStdString()));
        return result;
    }();
    return made;
}

// A TLS server is a QSslServer, which derives from QTcpServer. The same connection handler below
// therefore serves both kinds through `server_`.
CannedServer::CannedServer(bool tls) : tls_(tls)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(test_certificate().certificate);
        configuration.setPrivateKey(QSslKey(test_certificate().private_key_pem, QSsl::Ec));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // Port 0 lets the system pick a free loopback port, which `url` reads back through serverPort.
    EXPECT_TRUE(server_->listen(QHostAddress::LocalHost, 0));
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
        while (QTcpSocket *socket = server_->nextPendingConnection()) {
            // Each connection gets its own heap buffer, freed when the socket object is destroyed.
            auto *request = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                *request += socket->readAll();
                // Data can arrive in pieces, so bytes accumulate until the blank line ending the
                // headers. Any request body is ignored, and the "answered" flag keeps later data
                // from answering twice.
                if (!request->contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // The path is the second word of the request line: "GET /latest.json HTTP/1.1"
                // gives "/latest.json". Any query string stays part of it.
                const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
                socket->setProperty("path", words.size() > 1 ? words[1] : QByteArray());
                answer(socket);
            });
            // Every reply ends by closing, so the socket deletes itself once the peer is gone.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

CannedServer::~CannedServer() = default;

std::string CannedServer::url(const std::string &path) const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->serverPort()) + path;
}

// Uses find rather than operator[], so asking about an unseen path returns 0 without adding it.
int CannedServer::requests_for(const std::string &path) const
{
    const auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
}

void CannedServer::answer(QTcpSocket *socket)
{
    const std::string path = socket->property("path").toByteArray().toStdString();
    // Counted before `never_answer` is checked, so requests left unanswered still count.
    ++counts_[path];
    const auto found = routes_.find(path);
    // Paths that were never served get a 404 with body "not found".
    const CannedResponse response = found != routes_.end() ? found->second : CannedResponse{404, "not found"};
    // The socket stays open with no reply, which lets a client's own timeout be tested.
    if (response.never_answer)
        return;
    // "Connection: close" tells the client the body ends when the socket closes. Without
    // Content-Length, that close is the only end marker.
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Canned\r\nConnection: close\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.send_length)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    // Trickling sends the headers at once, then 100 body bytes per tick. A 1 MiB body at 50 ms per
    // tick takes about 10,486 ticks, roughly 524 seconds.
    if (response.trickle_every) {
        constexpr qsizetype kTrickleBytes = 100;
        socket->write(QByteArray::fromStdString(head));
        // Parented to the socket, so the timer stops with it. `rest` is shared so the lambda can
        // consume it across ticks.
        auto *timer = new QTimer(socket);
        auto rest = std::make_shared<QByteArray>(QByteArray::fromStdString(response.body));
        QObject::connect(timer, &QTimer::timeout, socket, [socket, rest] {
            socket->write(rest->left(kTrickleBytes));
            rest->remove(0, kTrickleBytes);
            if (rest->isEmpty())
                socket->disconnectFromHost();
        });
        timer->start(*response.trickle_every);
        return;
    }
    // The untrickled reply goes out in a single write, then is flushed before the disconnect.
    socket->write(QByteArray::fromStdString(head + response.body));
    socket->flush();
    socket->disconnectFromHost();
}

// Creates the installed layout with the program, desktop entry and icon holding "old ..." texts.
// Constructing it again over the same prefix rewrites those files, because ofstream truncates
// them.
InstalledTree::InstalledTree(const std::filesystem::path &root) : prefix(root)
{
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/applications");
    std::filesystem::create_directories(prefix / "share/icons/hicolor/256x256/apps");
    std::ofstream(prefix / "bin/tesserin") << "old program";
    // 0755 marks the old program executable, as an install would.
    std::filesystem::permissions(prefix / "bin/tesserin", std::filesystem::perms(0755));
    std::ofstream(prefix / "share/applications/tesserin.desktop") << "old entry";
    std::ofstream(prefix / "share/icons/hicolor/256x256/apps/tesserin.png") << "old icon";
    // A file outside every package, so tests can check that installing leaves unrelated files
    // alone.
    std::ofstream(prefix / "share/notes.txt") << "not part of any package";
}

// Maps each regular file and symlink to its content, keyed by path relative to the prefix.
// Directories are skipped, so an added empty folder does not change the snapshot.
std::map<std::string, std::string> InstalledTree::snapshot() const
{
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix))
        if (entry.is_regular_file() || entry.is_symlink())
            files[std::filesystem::relative(entry.path(), prefix).string()] = read_file(entry.path());
    return files;
}

} // namespace tesserin::testing
