// Stored form of user passwords: a salted PBKDF2-HMAC-SHA256 hash, never the
// password itself or anything it can be recovered from.
//
// Stored text (ASCII, one field of the user table):
//   pbkdf2-sha256$<iterations>$<salt>$<hash>
// iterations in decimal; salt (16 random bytes) and hash (32 bytes) in
// standard Base64 with padding. With the default 600000 iterations the text
// is 90 characters long. The password is hashed as its UTF-8 bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace qv {

inline constexpr int kPasswordIterations = 600000;
inline constexpr int kPasswordSaltBytes = 16;
inline constexpr int kPasswordHashBytes = 32;
// Length of a stored password made with the default iterations.
inline constexpr int kStoredPasswordLength = 90;
// Stored texts with iterations outside this range are refused, so a damaged
// record can neither pass with a trivial hash nor stall the login.
inline constexpr int kPasswordMinIterations = 1000;
inline constexpr int kPasswordMaxIterations = 10000000;

// A new stored text for `password` with a fresh random salt. Raises
// Exception when the system's random source fails.
QString HashPassword(const QString& password, int iterations = kPasswordIterations);

// True when `stored` is a valid stored text made from `password`; false for
// any other password and for a stored text that is not of this form.
bool VerifyPassword(const QString& password, const QString& stored);

// True when `stored` is a stored text of the form above (whatever password
// it was made from): a field that is blank, cut, holds a password in the
// clear or in another form is not.
bool IsStoredPassword(const QString& stored);

// PBKDF2-HMAC-SHA256 with a 32-byte result.
QByteArray DerivePasswordKey(const QByteArray& password, const QByteArray& salt, int iterations);

}  // namespace qv
