#include "common/ProtectedSetting.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {
constexpr int KeyBytes = 32;
constexpr int NonceBytes = 12;
constexpr int TagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        rt::Raise(rt::ErrOutOfMemory);
    return context;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        rt::Raise(rt::ErrDeviceIO, "No random source for the settings key");
    return bytes;
}

void ownerOnly(QFile& file)
{
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        rt::Raise(rt::ErrPermissionDenied);
}

QByteArray createKey(const QString& path)
{
    rt::EnsureParentFolder(path);
    const QByteArray key = randomBytes(KeyBytes);
    QFile file(path);
    // NewOnly: two programs making the key at once must not both win.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        rt::Raise(rt::ErrPermissionDenied);
    ownerOnly(file);
    if (file.write(key) != KeyBytes || !file.flush())
        rt::Raise(rt::ErrDiskFull);
    return key;
}

QByteArray installationKey(bool createWhenMissing)
{
    const QString path = rt::ResolvePath(ProtectionKeyFile);
    if (!rt::FileExists(path)) {
        if (!createWhenMissing)
            rt::Raise(rt::ErrFileNotFound, "Settings key missing: " + path.toLocal8Bit());
        return createKey(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        rt::Raise(rt::ErrPermissionDenied);
    ownerOnly(file);
    const QByteArray key = file.readAll();
    if (key.size() != KeyBytes)
        rt::Raise(rt::ErrBadRecord, "Settings key unusable: " + path.toLocal8Bit());
    return key;
}

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
} // namespace

bool IsProtectedSetting(const QByteArray& stored) { return stored.startsWith(ProtectedMark); }

QByteArray ProtectSetting(const QByteArray& plain)
{
    if (plain.isEmpty())
        return {};
    const QByteArray key = installationKey(true);
    const QByteArray nonce = randomBytes(NonceBytes);
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(TagBytes, '\0');
    CipherContext context = newContext();
    int length = 0, finalLength = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), bytes(cipher), &length, bytes(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), bytes(cipher) + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagBytes, tag.data()) != 1)
        rt::Raise(rt::ErrInvalidCall, "Setting could not be protected");
    return ProtectedMark + (nonce + cipher + tag).toBase64();
}

QByteArray UnprotectSetting(const QByteArray& stored)
{
    if (!IsProtectedSetting(stored))
        return stored;
    const auto result = QByteArray::fromBase64Encoding(stored.mid(int(sizeof(ProtectedMark)) - 1),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& decoded = result.decoded;
    if (!result || decoded.size() < NonceBytes + TagBytes)
        rt::Raise(rt::ErrBadRecord, "Protected setting is damaged");
    const QByteArray key = installationKey(false);
    const QByteArray nonce = decoded.left(NonceBytes);
    QByteArray tag = decoded.right(TagBytes);
    const QByteArray cipher = decoded.mid(NonceBytes, decoded.size() - NonceBytes - TagBytes);
    QByteArray plain(cipher.size(), '\0');
    CipherContext context = newContext();
    int length = 0, finalLength = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), bytes(plain), &length, bytes(cipher), int(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagBytes, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &finalLength) != 1)
        rt::Raise(rt::ErrBadRecord, "Protected setting does not match this installation's key");
    return plain;
}
