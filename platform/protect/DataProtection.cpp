#include "platform/protect/DataProtection.h"

#include "platform/durability/DurableReplace.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

// What this process knows to be on disk: the key of that path, that file
// and those bytes, synced with its name. A key found in another state is
// synced before anything is sealed with it.
struct KeyOnDisk {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray bytes;
};

std::mutex knownMutex;
std::optional<KeyOnDisk> knownKey;

// The key at its name, read and checked, its file still open.
struct FoundKey {
    std::shared_ptr<QFile> file;
    QByteArray bytes;
    struct stat st {};
};

bool isKnown(const QString& path, const FoundKey& found)
{
    const std::lock_guard lock(knownMutex);
    return knownKey && knownKey->path == path && knownKey->device == found.st.st_dev
        && knownKey->inode == found.st.st_ino && knownKey->bytes == found.bytes;
}

void remember(const QString& path, const FoundKey& found)
{
    const std::lock_guard lock(knownMutex);
    knownKey = KeyOnDisk{path, found.st.st_dev, found.st.st_ino, found.bytes};
}

// Made beside its name with owner-only rights, so that the name holds a
// whole key or none. It takes the name only while the name is free, so
// two programs starting together keep one key: the second uses the
// first's. The key is made ready for its name here, where the caller
// chooses how it is put in place.
struct NewKey {
    std::shared_ptr<rt::PreparedFile> file;
    QByteArray bytes;
    // Set on whichever thread renames: true once this key has the name.
    std::shared_ptr<std::atomic<bool>> named = std::make_shared<std::atomic<bool>>(false);

    rt::NewFile ToPlace(const QString& path) const
    {
        return {rt::PathBytes(path), file->fd(), rt::Written::Of(bytes), [file = file, named = named] {
                    const int error = file->RenameIfFree();
                    *named = error == 0;
                    // Another's key has the name: that one is used, synced first.
                    return error == EEXIST ? 0 : error;
                }};
    }
};

NewKey prepareKey(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    NewKey key{nullptr, QByteArray(KeySize, '\0')};
    if (RAND_bytes(bytes(key.bytes), KeySize) != 1)
        rt::Raise(rt::ErrDeviceIO, "No random source for the machine key");
    try {
        key.file = std::make_shared<rt::PreparedFile>(path, S_IRUSR | S_IWUSR);
        key.file->Fill(key.bytes);
    } catch (const rt::RuntimeError& e) {
        rt::Raise(e.number(), "Machine key could not be written: " + e.description());
    }
    return key;
}

// A key that others may read could have been copied; one that another
// user owns, or others may change, could have been put there: neither is
// used. Checked on the open file, so it is the file that is read.
void refuseUnsafeKey(const QFile& file, struct stat& st)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    if (::fstat(file.handle(), &st) != 0)
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + path + " can't be read");
    if (st.st_uid != ::geteuid())
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + path + " belongs to another user: not used");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        rt::Raise(rt::ErrPermissionDenied, "Machine key " + path + " may be read or changed by others (mode "
                                               + QByteArray::number(st.st_mode & 07777, 8).rightJustified(4, '0')
                                               + "): not used");
}

FoundKey openKey(const QString& path)
{
    FoundKey found{std::make_shared<QFile>(path)};
    if (!found.file->open(QIODevice::ReadOnly))
        rt::RaiseDiskFailure(errno, QFile::encodeName(path), rt::Missing::File,
                             "Machine key " + QFile::encodeName(path) + " can't be read");
    refuseUnsafeKey(*found.file, found.st);
    found.bytes = found.file->read(KeySize + 1);
    if (found.bytes.size() != KeySize)
        rt::Raise(rt::ErrBadRecord, "Machine key " + QFile::encodeName(path) + " is damaged");
    return found;
}

// A key shorter than a key whose maker is gone (it ended as it copied the
// key under its name, where the file system has neither the rename that
// keeps a taken name nor links) is removed, for a new one to take the
// name: nothing can have been sealed with it. One still being copied is
// left to its maker; a whole one is never removed.
bool cutShortKeyRemoved(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isSymLink() && info.size() < KeySize && rt::RemoveCutShortCopy(path, KeySize);
}

// A key found at its name is put in place again: its bytes synced and
// read back, its folder synced. Its maker's sync may have failed or not be
// back yet; the name stays whatever becomes of this.
rt::NewFile toConfirm(const QString& path, const FoundKey& found)
{
    return {rt::PathBytes(path), found.file->handle(), rt::Written::Of(found.bytes), [] { return 0; }};
}

QByteArray notOnDisk(const QString& path, const QByteArray& reason)
{
    return "Machine key " + QFile::encodeName(path) + " may not be on disk: " + reason;
}

// The key to seal with, on a thread that may wait: made when there is
// none, and on disk with its name before it is used. A key whose folder's
// sync failed keeps its name: another program may have sealed with it
// meanwhile, and the next seal syncs it again.
QByteArray keyToSealWith()
{
    const QString path = MachineKeyFile();
    std::optional<QByteArray> made;
    if (!QFileInfo::exists(path) || cutShortKeyRemoved(path)) {
        NewKey key = prepareKey(path);
        try {
            rt::PutInPlaceNow(key.ToPlace(path));
        } catch (const rt::RuntimeError& e) {
            rt::Raise(e.number(), "Machine key could not be written: " + e.description());
        }
        if (*key.named)
            made = key.bytes;
    }
    const FoundKey found = openKey(path);
    if (isKnown(path, found))
        return found.bytes;
    if (made != found.bytes) {
        try {
            rt::PutInPlaceNow(toConfirm(path, found));
        } catch (const rt::RuntimeError& e) {
            rt::Raise(e.number(), notOnDisk(path, e.description()));
        }
    }
    remember(path, found);
    return found.bytes;
}

QByteArray seal(const QByteArray& key, const QByteArray& secret, const QByteArray& purpose)
{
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

// The background road's steps, each coming back on the loop.
void confirmInBackground(const QString& path, const FoundKey& found, QObject* context, const KeyPlaced& done)
{
    rt::PutInPlaceInBackground(toConfirm(path, found), found.file, context,
                               [path, found, done](const rt::PlaceFailure& failure) {
                                   if (failure.number != 0)
                                       return done(notOnDisk(path, failure.words));
                                   remember(path, found);
                                   done({});
                               });
}

// What the name holds once a key was put there or found taken: ours is
// on disk, another's is synced first.
void useKeyAtName(const QString& path, const std::optional<QByteArray>& made, QObject* context, const KeyPlaced& done)
{
    FoundKey found;
    try {
        found = openKey(path);
    } catch (const rt::RuntimeError& e) {
        return done(e.description());
    }
    if (isKnown(path, found))
        return done({});
    if (made == found.bytes) {
        remember(path, found);
        return done({});
    }
    confirmInBackground(path, found, context, done);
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
    return seal(keyToSealWith(), secret, purpose);
}

std::optional<QByteArray> ProtectWithKeyInPlace(const QByteArray& secret, const QByteArray& purpose)
{
    const QString path = MachineKeyFile();
    const QFileInfo info(path);
    // One cut short is made anew first (PutMachineKeyInPlace).
    if (!info.exists() || (!info.isSymLink() && info.size() < KeySize))
        return std::nullopt;
    const FoundKey found = openKey(path);
    if (!isKnown(path, found))
        return std::nullopt;
    return seal(found.bytes, secret, purpose);
}

void PutMachineKeyInPlace(QObject* context, KeyPlaced done)
{
    // Every answer comes through the loop, never within this call.
    const KeyPlaced answer = [context, done](const QByteArray& failure) {
        QMetaObject::invokeMethod(context, [done, failure] { done(failure); }, Qt::QueuedConnection);
    };
    const QString path = MachineKeyFile();
    if (QFileInfo::exists(path) && !cutShortKeyRemoved(path))
        return useKeyAtName(path, std::nullopt, context, answer);
    NewKey key;
    try {
        key = prepareKey(path);
    } catch (const rt::RuntimeError& e) {
        return answer(e.description());
    }
    rt::PutInPlaceInBackground(key.ToPlace(path), key.file, context,
                               [path, key, context, done](const rt::PlaceFailure& failure) {
                                   if (failure.number != 0)
                                       return done("Machine key could not be written: " + failure.words);
                                   useKeyAtName(path, *key.named ? std::optional(key.bytes) : std::nullopt, context,
                                                done);
                               });
}

QByteArray Unprotect(const QByteArray& text, const QByteArray& purpose)
{
    const QByteArray raw = QByteArray::fromBase64(text);
    if (raw.size() < NonceSize + TagSize)
        rt::Raise(rt::ErrBadRecord, "Not a sealed value");
    const QByteArray key = openKey(MachineKeyFile()).bytes;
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
