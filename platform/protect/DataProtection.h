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
// the first Protect. Whoever can read it can open every sealed value of the
// machine, as with the operating system's own machine-scope protection.
#include <QByteArray>
#include <QString>

namespace protect {

// The machine key file in use.
QString MachineKeyFile();

// The sealed form of the secret, bound to a purpose text (the setting's
// section and key), as base64 text. Fails the step (rt::RuntimeError) when
// the machine key can't be read or made.
QByteArray Protect(const QByteArray& secret, const QByteArray& purpose);

// The secret back from its sealed form. Fails the step when the key is
// missing, or when the text is not a sealed value of this machine for this
// purpose (Invalid file format).
QByteArray Unprotect(const QByteArray& sealed, const QByteArray& purpose);

} // namespace protect
