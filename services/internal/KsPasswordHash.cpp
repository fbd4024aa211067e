/*
 * Seals a password digest into a salted PBKDF2 text and checks a digest against such a text. A
 * check parses the stored text, looks in a short-lived list of recent successes, and derives a key
 * only when it finds none there. That list is shared by all threads under one mutex. Sealing uses
 * the count it is passed, while a check uses the count in the stored text, so changing the
 * process-wide setting leaves existing seals verifiable.
 */
#include "services/internal/KsPasswordHash.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <atomic>

namespace {

const QByteArray kScheme = QByteArrayLiteral("pbkdf2-sha512");

std::atomic<int> iterationCount{KsPasswordHash::kDefaultIterations};

// Checks that succeeded a moment ago, so that the second check of one login (the first
// runs on the caller's thread, the second where the connection is recorded) costs no
// second derivation. Only a hash of seal and digest is kept, never the digest, and each
// entry serves one later check.
constexpr int kVerifiedEntries = 64;
constexpr qint64 kVerifiedLifetimeMs = 30000;

struct VerifiedEntry
{
    QByteArray key;
    qint64 since = 0;
};

QMutex verifiedMutex; // guards verified
QList<VerifiedEntry> verified;

// The stored text carries salt and key, so sealing a record anew makes entries of its old text
// unmatchable.
QByteArray VerifiedKey(const QByteArray& stored, const QByteArray& digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(stored);
    hash.addData("$", 1);
    hash.addData(digest);
    return hash.result();
}

// Milliseconds since the first call, from a timer rather than the date, so setting the system
// clock does not alter an entry's lifetime.
qint64 Now()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

bool TakeVerified(const QByteArray& key)
{
    QMutexLocker lock(&verifiedMutex);
    const qint64 now = Now();
    for (int i = 0; i < verified.size(); ++i) {
        if (now - verified[i].since > kVerifiedLifetimeMs) {
            // Stepping i back makes the loop's increment land on the entry that moved into the
            // gap.
            verified.removeAt(i--);
        } else if (KsPasswordHash::ConstantTimeEquals(verified[i].key, key)) {
            verified.removeAt(i);
            return true;
        }
    }
    return false;
}

void PutVerified(const QByteArray& key)
{
    QMutexLocker lock(&verifiedMutex);
    // Entries are appended in time order under the lock, so the first is the oldest.
    if (verified.size() >= kVerifiedEntries)
        verified.removeFirst();
    verified.append({key, Now()});
}

bool IsLowerHex(const QByteArray& text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

QByteArray KsPasswordHash::DigestOf(const QString& password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha512).toHex();
}

QByteArray KsPasswordHash::Derive(const QByteArray& digest, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512, digest, salt, iterations,
                                              kKeyBytes);
}

QByteArray KsPasswordHash::Seal(const QByteArray& digest, int iterations)
{
    // The clamped count is also the one written out: a request for 500 derives with 1000 and
    // stores 1000.
    iterations = qBound(kMinIterations, iterations, kMaxIterations);
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray key = Derive(digest, salt, iterations);
    return kScheme + '$' + QByteArray::number(iterations) + '$' + salt.toHex() + '$' + key.toHex();
}

bool KsPasswordHash::Parse(const QByteArray& stored, Parsed& parsed)
{
    const QList<QByteArray> parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The lower limit is 1, not kMinIterations, so a stored count of 500 still parses although
    // Seal would not write it.
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    if (parts[2].isEmpty() || parts[2].size() % 2 != 0 || !IsLowerHex(parts[2]))
        return false;
    // A 64-byte key takes 128 hex digits.
    if (parts[3].size() != 2 * kKeyBytes || !IsLowerHex(parts[3]))
        return false;
    parsed.iterations = iterations;
    parsed.salt = QByteArray::fromHex(parts[2]);
    parsed.key = QByteArray::fromHex(parts[3]);
    return true;
}

bool KsPasswordHash::IsSealed(const QByteArray& stored)
{
    Parsed parsed;
    return Parse(stored, parsed);
}

bool KsPasswordHash::Verify(const QByteArray& stored, const QByteArray& digest)
{
    Parsed parsed;
    if (!Parse(stored, parsed))
        return ConstantTimeEquals(stored, digest);
    const QByteArray key = VerifiedKey(stored, digest);
    // Taking the entry uses it up: a first check derives, a second is answered here, a third
    // derives again.
    if (TakeVerified(key))
        return true;
    const bool ok = ConstantTimeEquals(Derive(digest, parsed.salt, parsed.iterations), parsed.key);
    // Failures are not remembered, so each wrong digest for a sealed record costs a full
    // derivation.
    if (ok)
        PutVerified(key);
    return ok;
}

bool KsPasswordHash::ConstantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // The length is no secret (the digest form fixes it); the bytes are.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Differences are gathered without an early exit, which keeps the time independent of where
    // they occur.
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int KsPasswordHash::Iterations()
{
    return iterationCount.load();
}

void KsPasswordHash::SetIterations(int value)
{
    iterationCount.store(qBound(kMinIterations, value, kMaxIterations));
}
