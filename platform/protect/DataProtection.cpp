#include "platform/protect/DataProtection.h"

#include "platform/runtime/NoFollowFiles.h"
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

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        rt::Raise(rt::ErrOutOfMemory);
    return ctx;
}

// Creates the key file with owner-only rights; O_EXCL keeps two programs
// starting together from each writing a key of their own.
void createKeyFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    unsigned char key[KeySize];
    if (RAND_bytes(key, KeySize) != 1)
        rt::Raise(rt::ErrDeviceIO, "No random source for the machine key");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return; // made meanwhile by another program, or not makeable: the read tells
    const ssize_t written = ::write(fd, key, KeySize);
    const int error = written < 0 ? errno : ENOSPC; // a write cut short: no room
    ::close(fd);
    if (written == KeySize)
        return;
    QFile::remove(path);
    rt::RaiseWriteFailure(error, "Machine key could not be written");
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
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + QFile::encodeName(path) + " can't be read");
    refuseUnsafeKey(file);
    const QByteArray key = file.read(KeySize + 1);
    if (key.size() != KeySize)
        rt::Raise(rt::ErrBadRecord, "Machine key " + QFile::encodeName(path) + " is damaged");
    return key;
}

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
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
