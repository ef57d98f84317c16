/*
 * Exercises EncryptText and DecryptText over cipher types 0 to 7. It checks Base64 output lengths
 * against a per-type block formula, pins the outputs of the even types and checks that the odd
 * types differ on every call. It also checks the exact messages raised for malformed input. A
 * seeded random pass over wrong pass phrases and damaged texts requires valid UTF-8 output or the
 * single format error. Threads run independent round trips, and an empty pass phrase falls back to
 * the Credentials/PassPhrase setting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/Base64.h"
#include "store/BuildConfig.h"
#include "store/Cipher.h"
#include "store/CipherPrimitives.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

const std::string kPhrase = "test \xC2\xA7 phrase";

std::string Token500() {
  // Mixed ASCII, accented letters and a character outside the basic plane: 500 characters,
  // 501 UTF-16 code units.
  std::string s;
  // Cycles through the 90 characters from '!' upward, so each of these 497 bytes is single-byte
  // ASCII and one UTF-16 unit.
  for (int i = 0; i < 497; ++i) s += char('!' + i % 90);
  return s + "\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80";
}

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = uint8_t(s[i]);
    // The sequence length comes from the lead byte's high bits: 0xE2 >> 4 is 14, so three bytes. A
    // lone continuation byte (10xxxxxx), or 0xF8 and above, gives 0 and fails; so does a sequence
    // cut off by the end of the string.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Passes only if DecryptText throws ECipherException with exactly this message. A normal return is
// recorded as a failure, and any other exception type escapes to the test.
void ExpectCipherError(const std::string& text, uint8_t type, const char* message) {
  try {
    DecryptText(text, kPhrase, type);
    ADD_FAILURE() << "no error for type " << int(type) << " text " << text;
  } catch (const ECipherException& e) {
    EXPECT_STREQ(e.what(), message) << "type " << int(type) << " text " << text;
  }
}

}  // namespace

TEST(Cipher, EveryTypeRoundTrips) {
  const std::string texts[] = {"", "x", "abcd", "\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2", Token500()};
  for (uint8_t type = 0; type <= 7; ++type) {
    // Lengths count the text's UTF-16 little-endian bytes. "x" is two bytes, so type 0 gives (0 +
    // 1) * 8 = 8 and type 1 gives (0 + 2) * 8 = 16. "abcd" fills a whole block yet gains a full
    // extra one: (1 + 1) * 8 = 16. Token500 gives 1002 bytes, so type 6 expects (62 + 1) * 16 =
    // 1008.
    const size_t block = type >= 6 ? 16 : 8;
    const size_t extra = type % 2 == 1 ? 2 : 1;  // final block, plus the random one in CBC
    for (const auto& text : texts) {
      const std::string encrypted = EncryptText(text, kPhrase, type);
      const size_t units = cipher::Utf8ToUtf16Le(text).size() / 2;
      EXPECT_EQ(Base64Decode(encrypted).size(), (2 * units / block + extra) * block)
          << int(type) << " " << text;
      EXPECT_EQ(DecryptText(encrypted, kPhrase, type), text) << int(type) << " " << text;
    }
  }
}

TEST(Cipher, TypeOneLengthFormula) {
  for (size_t n : {0, 1, 3, 4, 5, 7, 8, 12, 100, 500}) {
    // Without a type, the output follows the odd-type formula with 8-byte blocks, and Base64
    // rounds up to whole groups of four. n = 4 gives 24 bytes and 32 characters; n = 0 gives 16
    // bytes and the 24 characters checked below.
    const size_t bytes = 8 * (2 * n / 8 + 2);
    EXPECT_EQ(EncryptText(std::string(n, 'k'), kPhrase).size(), (bytes + 2) / 3 * 4) << n;
  }
  EXPECT_EQ(EncryptText("", kPhrase).size(), 24u);
}

TEST(Cipher, ChainedTypesUseAFreshFirstBlock) {
  for (uint8_t type : {1, 3, 5, 7}) {
    const std::string a = EncryptText("same text", kPhrase, type);
    const std::string b = EncryptText("same text", kPhrase, type);
    EXPECT_NE(a, b) << int(type);
    EXPECT_EQ(DecryptText(a, kPhrase, type), DecryptText(b, kPhrase, type));
  }
  // ECB types are deterministic, and the pass phrase matters.
  EXPECT_EQ(EncryptText("same text", kPhrase, 0), EncryptText("same text", kPhrase, 0));
  EXPECT_NE(EncryptText("same text", kPhrase, 0), EncryptText("same text", kPhrase + "!", 0));
}

// Pinned outputs of the deterministic types: a change here means stored credentials written
// by earlier builds would no longer read back.
TEST(Cipher, StoredFormatIsStable) {
  const std::string phrase = "\xC2\xA7-0123456789-";
  const std::string plain = "AKIA/secret+\xC3\xA8";
  const struct { uint8_t type; const char* text; } cases[] = {
      {0, "DBo5LV3J4yRiGgEtccnBJD8aFy1gyYkkpRpyLRTJoiY="},
      {2, "a8/63HxVqsEVuYtSSJ21nkoJNYPc76neBvBuSdWHUwY="},
      {4, "9MJcIXRYLYA/Z2PTXUc7RbkmeMcWl9TDCbDOVZaAoak="},
      {6, "fKphdFd4TT8hYfzONdjrmRpsbu0Hs2IxX2zNBKGnXgc="},
  };
  for (const auto& [type, text] : cases) {
    EXPECT_EQ(EncryptText(plain, phrase, type), text) << int(type);
    EXPECT_EQ(DecryptText(text, phrase, type), plain) << int(type);
  }
  // A chained type cannot be pinned on the encrypt side because of its random first block, so only
  // a stored text is read back.
  const char* chained = "YiNWZ0nwb7tuOW9KFDmMnwwjbmdl8E27Mzl5SgU5xJ+WIwtnEfBmuQ==";
  EXPECT_EQ(DecryptText(chained, phrase, 1), plain);
}

TEST(Cipher, MalformedInputRaises) {
  const std::string good = EncryptText("value", kPhrase);
  // The first cases insert a CRLF or replace one character with a line feed, so line breaks are
  // refused like any other non-alphabet character. The later ones decode below the type's minimum
  // of two blocks (odd) or one (even), or to a length that is not a whole number of blocks.
  const struct { std::string text; uint8_t type; const char* message; } cases[] = {
      {good.substr(0, 12) + "\r\n" + good.substr(12), 1, "Invalid Base64 Character"},
      {good.substr(0, 12) + "\n" + good.substr(13), 1, "Invalid Base64 Character"},
      {good.substr(0, 8) + "{" + good.substr(9), 1, "Invalid Base64 Character"},
      {good.substr(0, 8) + "*" + good.substr(9), 1, "Invalid Base64 Character"},
      {good.substr(0, 8) + " " + good.substr(9), 0, "Invalid Base64 Character"},
      {Base64Encode(std::string(8, 'x')), 1, "Invalid file format"},     // one block, needs two
      {Base64Encode(std::string(15, 'x')), 1, "Invalid file format"},
      {Base64Encode(std::string(24, 'x')), 7, "Invalid file format"},    // 16-byte blocks
      {"", 1, "Invalid file format"},
      {"", 0, "Invalid file format"},
      {Base64Encode(std::string(7, 'x')), 2, "Invalid file format"},
  };
  for (const auto& c : cases) ExpectCipherError(c.text, c.type, c.message);
}

TEST(Cipher, UnknownTypeGivesEmptyBothWays) {
  // Types above 7 give an empty string both ways, even for text that is not Base64, so the type is
  // rejected before any decoding.
  for (int type : {8, 9, 100, 255}) {
    EXPECT_EQ(EncryptText("value", kPhrase, uint8_t(type)), "");
    EXPECT_EQ(DecryptText(EncryptText("value", kPhrase), kPhrase, uint8_t(type)), "");
    EXPECT_EQ(DecryptText("not base64 at all\r\n", kPhrase, uint8_t(type)), "");
  }
}

TEST(Cipher, WrongPassPhraseOrDamagedTextNeverFailsBadly) {
  std::mt19937 rng(7);
  const std::string secret = Token500().substr(0, 40);
  for (int i = 0; i < 300; ++i) {
    const auto type = uint8_t(i % 8);
    std::string phrase(1 + rng() % 20, '\0');
    for (char& c : phrase) c = char(rng());  // arbitrary bytes, often not UTF-8
    std::string encrypted = EncryptText(secret, kPhrase, type);
    std::string damaged = Base64Decode(encrypted);
    // XOR with a value from 1 to 255 always changes the chosen byte; when i % 3 is 0, the second
    // attempt is a plain round trip.
    if (i % 3 == 1) damaged[rng() % damaged.size()] ^= char(1 + rng() % 255);
    if (i % 3 == 2) damaged.resize(damaged.size() - rng() % 5);
    const std::pair<std::string, std::string> attempts[] = {{encrypted, phrase},
                                                           {Base64Encode(damaged), kPhrase}};
    for (const auto& [text, pass] : attempts) {
      try {
        const std::string plain = DecryptText(text, pass, type);
        EXPECT_TRUE(IsValidUtf8(plain));
        // Each two-byte UTF-16 unit becomes at most three UTF-8 bytes and a four-byte surrogate
        // pair exactly four, so plain text stays within 1.5 times the decoded length.
        EXPECT_LE(plain.size(), 3 * Base64Decode(text).size() / 2);
        if (pass != kPhrase) {
          EXPECT_NE(plain, secret);
        }
      } catch (const ECipherException& e) {
        EXPECT_STREQ(e.what(), "Invalid file format");  // only a truncation below the minimum
      }
    }
  }
}

TEST(Cipher, CallsWithDifferentPassPhrasesRunSideBySide) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of failures, so the vector needs no lock. t is captured
    // by value because the loop variable moves on.
    threads.emplace_back([t, &failures] {
      const std::string phrase = "phrase " + std::to_string(t);
      for (int i = 0; i < 150; ++i) {
        const std::string text = "value " + std::to_string(i);
        const auto type = uint8_t(i % 8);
        if (DecryptText(EncryptText(text, phrase, type), phrase, type) != text) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Cipher, EmptyPassPhraseMeansTheConfiguredOne) {
  BuildConfig::Override("Credentials", "PassPhrase", kPhrase);
  const std::string encrypted = EncryptText("secret");
  EXPECT_EQ(DecryptText(encrypted, kPhrase), "secret");
  EXPECT_EQ(DecryptText(EncryptText("secret", kPhrase)), "secret");
  // An explicit empty phrase also means the configured one; type 0 is deterministic, so the two
  // outputs compare equal.
  EXPECT_EQ(EncryptText("secret", "", 0), EncryptText("secret", kPhrase, 0));

  BuildConfig::Override("Credentials", "PassPhrase", "");
  // With the setting itself empty there is no phrase left, and encrypting throws.
  EXPECT_THROW(EncryptText("secret"), ECipherException);
  BuildConfig::ClearOverrides();
}

TEST(Cipher, ShippedPassPhraseIsThirteenCharacters) {
  // The shipped configuration is UTF-8; the phrase's section sign must reach the key generator
  // as one UTF-16 unit, or values written by the backup product would not read back.
  test::TempDir dir;
  const std::filesystem::path source(VANDREL_SOURCE_DIR);
  BuildConfig::SetShippedFile(source / "src/app/CloudExplorer.conf");
  BuildConfig::SetOverrideFile(dir / "CloudExplorer.conf");
  const std::string configured = BuildConfig::Value("Credentials", "PassPhrase");
  // 26 bytes of UTF-16 little-endian are 13 units, matching the test name.
  EXPECT_EQ(cipher::Utf8ToUtf16Le(configured).size(), 26u);
  EXPECT_EQ(DecryptText(EncryptText("secret"), configured), "secret");
}

}  // namespace vandrel
