/*
 * Tests password key derivation and the stored password text. DerivePasswordKey is checked against
 * fixed PBKDF2-HMAC-SHA256 outputs. HashPassword joins scheme, iteration count, Base64 salt and
 * Base64 hash with '$', and VerifyPassword must reject each damaged or foreign form listed below.
 * A new salt per call makes two hashes of one password differ while both verify.
 */
#include "app/password_hash.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

TEST(PasswordHashTest, DerivationMatchesKnownVectors) {
  // PBKDF2-HMAC-SHA256 vectors, cross-checked with Python's hashlib.
  EXPECT_EQ(qv::DerivePasswordKey("passwd", "salt", 1).toHex(),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  // Non-ASCII passwords are hashed as their UTF-8 bytes.
  EXPECT_EQ(qv::DerivePasswordKey(QString::fromUtf8("pässwörd").toUtf8(), "0123456789abcdef", 1000)
                .toHex(),
            "29fc5de205445490145b210cf7f2ae07507469016afaa572ac58b8e109f26789");
}

TEST(PasswordHashTest, StoredTextHasTheDocumentedFormAndVerifies) {
  const QString stored = qv::HashPassword(QString::fromUtf8("Geheim 1ß"));
  // The pattern means 600000 iterations, a 16-byte salt (22 characters plus ==) and a 32-byte hash
  // (43 plus =).
  EXPECT_EQ(stored.size(), qv::kStoredPasswordLength);
  EXPECT_TRUE(QRegularExpression("^pbkdf2-sha256\\$600000\\$[A-Za-z0-9+/]{22}==\\$"
                                 "[A-Za-z0-9+/]{43}=$")
                  .match(stored)
                  .hasMatch())
      << stored.toStdString();
  EXPECT_FALSE(stored.contains("Geheim"));
  EXPECT_TRUE(qv::VerifyPassword(QString::fromUtf8("Geheim 1ß"), stored));
  EXPECT_FALSE(qv::VerifyPassword(QString::fromUtf8("Geheim 1ss"), stored));
  EXPECT_FALSE(qv::VerifyPassword("", stored));
}

TEST(PasswordHashTest, SaltMakesEveryStoredTextDifferent) {
  // 1000 iterations keep the test fast; the count is written into the stored text.
  const QString a = qv::HashPassword("admin", 1000);
  const QString b = qv::HashPassword("admin", 1000);
  EXPECT_NE(a, b);
  EXPECT_TRUE(qv::VerifyPassword("admin", a));
  EXPECT_TRUE(qv::VerifyPassword("admin", b));
}

TEST(PasswordHashTest, DamagedOrForeignStoredTextsNeverVerify) {
  const QString good = qv::HashPassword("pw", 1000);
  // After the split: 0 scheme, 1 iterations, 2 salt, 3 hash.
  const QStringList parts = good.split('$');
  QString flipped = parts[3];
  // The swapped first character is still valid Base64, so only the hash comparison can reject it.
  flipped[0] = flipped[0] == u'A' ? u'B' : u'A';
  const QString cases[] = {
      "",
      "pw",                                                      // a password in the clear
      parts[0] + "$" + parts[1] + "$" + parts[2],                // field missing
      "pbkdf2-sha1$1000$" + parts[2] + "$" + parts[3],           // other scheme
      parts[0] + "$999$" + parts[2] + "$" + parts[3],            // too few iterations
      parts[0] + "$99999999$" + parts[2] + "$" + parts[3],       // too many
      parts[0] + "$01000$" + parts[2] + "$" + parts[3],          // not canonical
      parts[0] + "$1000$" + parts[2] + "$" + flipped,            // hash changed
      parts[0] + "$1000$" + parts[2] + "$" + parts[3] + "AAAA",  // hash too long
      parts[0] + "$1000$!!" + parts[2].mid(2) + "$" + parts[3],  // salt not Base64
      good + "$",
  };
  for (const QString& stored : cases)
    EXPECT_FALSE(qv::VerifyPassword("pw", stored)) << stored.toStdString();
  // The unchanged text still verifies, so each failure above comes from its one change.
  EXPECT_TRUE(qv::VerifyPassword("pw", good));
}

}  // namespace
