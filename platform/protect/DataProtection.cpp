#include "platform/protect/DataProtection.h"

#include "platform/durability/DurableReplace.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace protect {

namespace {
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        rt::Raise(rt::ErrOutOfMemory);
    return ctx;
}

// Made beside its name with owner-only rights and put in place by the
// durability rule (DurableReplace.h) before anything is sealed with it: a
// key lost to a power cut would leave every value sealed with it unopenable.
// It takes the name only while the name is free, so two programs starting
// together keep one key: the one that comes second reads the first's,
// whose name it syncs all the same. When the name's folder cannot be
// synced the name goes again and the step fails, so nothing is sealed with
// a key that may not be on disk; the next seal makes one afresh.
void createKeyFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key(KeySize, '\0');
    if (RAND_bytes(bytes(key), KeySize) != 1)
        rt::Raise(rt::ErrDeviceIO, "No random source for the machine key");
    try {
        rt::PreparedFile file(path, S_IRUSR | S_IWUSR);
        file.Fill(key);
        bool named = false;
        try {
            rt::PutInPlaceNow({rt::PathBytes(path), file.fd(), rt::Written::Of(key), [&] {
                                   const int error = file.RenameIfFree();
                                   named = error == 0;
                                   return error == EEXIST ? 0 : error;
                               }});
        } catch (const rt::RuntimeError&) {
            if (named)
                ::unlink(rt::PathBytes(path).constData());
            throw;
        }
    } catch (const rt::RuntimeError& e) {
        rt::Raise(e.number(), "Machine key could not be written: " + e.description());
    }
}

// A key that others may read could have been copied; one that another
// user owns, or others may change, could have been put there: neither is
// used. Checked on the open file, so it is the file that is read.
void refuseUnsafeKey(const QFile& file)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + path + " can't be read");
    if (st.st_uid != ::geteuid())
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + path + " belongs to another user: not used");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + path + " may be read or changed by others (mode "
                                               + QByteArray::number(st.st_mode & 07777, 8).rightJustified(4, '0')
                                               + "): not used");
}

QByteArray machineKey(bool create)
{
    const QString path = MachineKeyFile();
    if (create && !QFileInfo::exists(path))
        createKeyFile(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        rt::RaiseDiskFailure(errno, QFile::encodeName(path), rt::Missing::File,
                             "Machine key " + QFile::encodeName(path) + " can't be read");
    refuseUnsafeKey(file);
    const QByteArray key = file.read(KeySize + 1);
    if (key.size() != KeySize)
        rt::Raise(rt::ErrBadRecord, "Machine key " + QFile::encodeName(path) + " is damaged");
    return key;
}

} // namespace

QString MachineKeyFile()
{
    const QByteArray named = qgetenv("ZEK1_MACHINE_KEY");
    if (!named.isEmpty())
        return QFile::decodeName(named);
    if (::geteuid() == 0)
        return "/var/lib/zek1/machine.key";
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/zek1/machine.key";
}

QByteArray Protect(const QByteArray& secret, const QByteArray& purpose)
{
    const QByteArray key = machineKey(true);
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(bytes(nonce), NonceSize) != 1)
        rt::Raise(rt::ErrDeviceIO, "No random source for sealing");
    CipherContext ctx = newContext();
    QByteArray sealed(secret.size(), '\0');
    QByteArray tag(TagSize, '\0');
    int length = 0;
    const bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(purpose), int(purpose.size())) == 1
        && EVP_EncryptUpdate(ctx.get(), bytes(sealed), &length, bytes(secret), int(secret.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), nullptr, &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) == 1;
    if (!ok)
        rt::Raise(rt::ErrDeviceIO, "Sealing failed");
    return (nonce + sealed + tag).toBase64();
}

QByteArray Unprotect(const QByteArray& text, const QByteArray& purpose)
{
    const QByteArray raw = QByteArray::fromBase64(text);
    if (raw.size() < NonceSize + TagSize)
        rt::Raise(rt::ErrBadRecord, "Not a sealed value");
    const QByteArray key = machineKey(false);
    const QByteArray nonce = raw.left(NonceSize);
    const QByteArray sealed = raw.mid(NonceSize, raw.size() - NonceSize - TagSize);
    QByteArray tag = raw.right(TagSize);
    CipherContext ctx = newContext();
    QByteArray secret(sealed.size(), '\0');
    int length = 0;
    const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(purpose), int(purpose.size())) == 1
        && EVP_DecryptUpdate(ctx.get(), bytes(secret), &length, bytes(sealed), int(sealed.size())) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), nullptr, &length) == 1;
    if (!ok)
        rt::Raise(rt::ErrBadRecord, "Sealed value does not open with this machine's key");
    return secret;
}

} // namespace protect
