#pragma once

#include <QByteArray>
#include <QString>

// Passwords reach the server as the client's digest: the lower-case hexadecimal SHA-512 of
// the UTF-8 password. Whoever holds that digest can log in, so the accounts file keeps
// only a salted PBKDF2-SHA512 key derived from it, in the self-describing text
//   "pbkdf2-sha512$<iterations>$<salt, hex>$<key, hex>".
// A stored value in any other form is a digest from an older file; it still verifies (by
// plain comparison) until it is sealed.
class KsPasswordHash
{
public:
    static constexpr int kDefaultIterations = 10000;
    static constexpr int kMinIterations = 1000;
    // Bounds the work a stored record can demand of one check.
    static constexpr int kMaxIterations = 10000000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kKeyBytes = 64;

    // The digest the clients send for a password.
    static QByteArray DigestOf(const QString& password);
    // A fresh random salt per call. Iterations below the minimum are raised to it.
    static QByteArray Seal(const QByteArray& digest, int iterations);
    static bool IsSealed(const QByteArray& stored);
    // Compares in time independent of where the values differ. A check that succeeded
    // within the last seconds answers the same check once more without deriving again.
    static bool Verify(const QByteArray& stored, const QByteArray& digest);
    static bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b);

    // The iteration count of new seals, process-wide; set from the account settings.
    static int Iterations();
    static void SetIterations(int value);

private:
    struct Parsed
    {
        int iterations = 0;
        QByteArray salt;
        QByteArray key;
    };
    static bool Parse(const QByteArray& stored, Parsed& parsed);
    static QByteArray Derive(const QByteArray& digest, const QByteArray& salt, int iterations);
};
