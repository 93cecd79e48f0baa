#pragma once
// The machine's data protection for secrets kept in settings files: a value
// is sealed with AES-256-GCM under a random key that belongs to the machine,
// so the settings file alone never reveals it and a changed value fails to
// open instead of yielding something else.
//
// The machine key is 32 random bytes in a file only its owner may read; a
// key file of another user, or one others may read or change, is refused:
// ZEK1_MACHINE_KEY names it; otherwise /var/lib/zek1/machine.key for root
// and <user data folder>/zek1/machine.key for anyone else. It is made on
// the first seal. Whoever can read it can open every sealed value of the
// machine, as with the operating system's own machine-scope protection.
//
// Nothing is sealed with a key until it is on disk with its name (the
// durable replace, DurableReplace.h): a key lost to a power cut would leave
// every value sealed with it unopenable. A key found at its name is synced
// so too before this process first seals with it, for its maker's sync may
// not be back, or may have failed. A key under its name is never removed:
// another program may have sealed with it already. Only one shorter than a
// key, left by a maker that ended as it copied it there (on a file system
// with neither links nor the rename that keeps a taken name), is made
// anew: nothing can have been sealed with it.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace protect {

// The machine key file in use.
QString MachineKeyFile();

// The sealed form of the secret, bound to a purpose text (the setting's
// section and key), as base64 text. Fails the step (rt::RuntimeError) when
// the machine key can't be read or made.
QByteArray Protect(const QByteArray& secret, const QByteArray& purpose);

// For the loop, which never waits for the disk. The sealed form, when the
// key at its name is one this process has put in place; nothing when it
// must be made or synced first (PutMachineKeyInPlace). Fails the step as
// Protect does when the key can't be read.
std::optional<QByteArray> ProtectWithKeyInPlace(const QByteArray& secret, const QByteArray& purpose);

// Called on the loop: makes the machine key, or syncs the one found, on
// the sync threads. `done` runs on the loop while `context` lives, with an
// empty reason once a key is in place, else why not; a key made meanwhile
// by another program is the one put in place.
using KeyPlaced = std::function<void(const QByteArray& failure)>;
void PutMachineKeyInPlace(QObject* context, KeyPlaced done);

// The secret back from its sealed form. Fails the step when the key is
// missing, or when the text is not a sealed value of this machine for this
// purpose (Invalid file format).
QByteArray Unprotect(const QByteArray& sealed, const QByteArray& purpose);

} // namespace protect
