/*
 * Makes and checks the stored password texts. HashPassword draws a random salt, derives the key
 * with DerivePasswordKey and joins the scheme, iterations, salt and hash with '$'. VerifyPassword
 * and IsStoredPassword both go through ParseStored, which refuses any text not exactly of that
 * form. VerifyPassword then derives again with the stored salt and iterations and compares the
 * result against the stored hash.
 */
#include "app/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QStringList>

#include "platform/sys/exceptions.h"

namespace qv {
namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");

QString Base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

bool DecodeBase64(const QString& text, int expected_size, QByteArray& out) {
  const auto result = QByteArray::fromBase64Encoding(
      text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // A wrong byte count refuses, for example, a salt field that decodes to 15 or 17 bytes.
  if (!result || result.decoded.size() != expected_size) return false;
  // Only the canonical text of the bytes counts.
  if (Base64(result.decoded) != text) return false;
  out = result.decoded;
  return true;
}

struct StoredPassword {
  int iterations = 0;
  QByteArray salt, hash;
};

bool ParseStored(const QString& stored, StoredPassword& out) {
  const QStringList parts = stored.split(u'$');
  // Base64 never holds '$', so a valid text splits into exactly four fields.
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  bool ok = false;
  out.iterations = parts[1].toInt(&ok);
  // Comparing the number with its own text refuses forms that toInt accepts but HashPassword never
  // writes, such as "0600000".
  if (!ok || parts[1] != QString::number(out.iterations) ||
      out.iterations < kPasswordMinIterations || out.iterations > kPasswordMaxIterations)
    return false;
  return DecodeBase64(parts[2], kPasswordSaltBytes, out.salt) &&
         DecodeBase64(parts[3], kPasswordHashBytes, out.hash);
}

}  // namespace

QByteArray DerivePasswordKey(const QByteArray& password, const QByteArray& salt, int iterations) {
  QByteArray key(kPasswordHashBytes, '\0');
  // PKCS5_PBKDF2_HMAC returns 1 on success.
  if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                        iterations, EVP_sha256(), int(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    throw Exception("PBKDF2: key derivation failed");
  return key;
}

QString HashPassword(const QString& password, int iterations) {
  if (iterations < kPasswordMinIterations || iterations > kPasswordMaxIterations)
    throw Exception("HashPassword: iteration count out of range");
  QByteArray salt(kPasswordSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
    throw Exception("HashPassword: no random bytes for the salt");
  const QByteArray hash = DerivePasswordKey(password.toUtf8(), salt, iterations);
  // With 600000 iterations the text is 13 + 1 + 6 + 1 + 24 + 1 + 44 = 90 characters.
  return kScheme + u'$' + QString::number(iterations) + u'$' + Base64(salt) + u'$' + Base64(hash);
}

bool IsStoredPassword(const QString& stored) {
  StoredPassword parsed;
  return ParseStored(stored, parsed);
}

bool VerifyPassword(const QString& password, const QString& stored) {
  StoredPassword parsed;
  if (!ParseStored(stored, parsed)) return false;
  const QByteArray computed = DerivePasswordKey(password.toUtf8(), parsed.salt, parsed.iterations);
  // Both sides are 32 bytes here. CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(computed.constData(), parsed.hash.constData(), size_t(parsed.hash.size())) ==
         0;
}

}  // namespace qv
