#include "store/ConnectionCredentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>

#include "store/Cipher.h"
#include "store/StoreFixture.h"

namespace vandrel {
namespace {

using Clock = std::chrono::system_clock;

class ConnectionCredentialsTest : public test::StoreFixture {
 protected:
  std::string RawValue(const std::string& key) const { return StoreFixture::RawValue("C", key); }
  // The file as written, with every value that decrypts shown as its plain text: what the
  // backup product reads back.
  std::string DecryptedFile() const {
    std::ifstream in(File(), std::ios::binary);
    std::string out, line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos && line.size() - eq - 1 >= 24) {
        try {
          line = line.substr(0, eq + 1) + "{" + DecryptText(line.substr(eq + 1)) + "}";
        } catch (const ECipherException&) {
        }
      }
      out += line + "\n";
    }
    return out;
  }
};

Clock::time_point At(std::int64_t unixMilliseconds) {
  return Clock::time_point(std::chrono::milliseconds(unixMilliseconds));
}

ServiceCredentials Tokens(TServiceCode service, std::string access, std::string refresh,
                          Clock::time_point expires = {}) {
  ServiceCredentials c;
  c.Service = service;
  c.AccessToken = std::move(access);
  c.RefreshToken = std::move(refresh);
  c.Expires = expires;
  return c;
}

// What each service keeps, byte for byte (encrypted values shown decrypted in braces), and what
// reads back.
TEST_F(ConnectionCredentialsTest, EachServiceRoundTripsThroughTheStoredForm) {
  struct Case {
    ServiceCredentials saved;
    const char* file;
    ServiceCredentials loaded;
  };
  const auto expiry = At(1689508800000);  // 45123.5
  const Case cases[] = {
      {KeyPairCredentials(TServiceCode::AmazonS3, "AKIAEXAMPLE", "secret/key"),
       "[C]\nUsername={AKIAEXAMPLE}\nPassword={secret/key}\nService=4\n",
       KeyPairCredentials(TServiceCode::AmazonS3, "AKIAEXAMPLE", "secret/key")},
      {KeyPairCredentials(TServiceCode::Azure, "account", "key==", true),
       "[C]\nUsername={account}\nPassword={key==}\nDevStorage=1\nService=3\n",
       KeyPairCredentials(TServiceCode::Azure, "account", "key==", true)},
      {KeyPairCredentials(TServiceCode::Azure, "a", ""), "[C]\nUsername={a}\nPassword={}\nDevStorage=0\nService=3\n",
       KeyPairCredentials(TServiceCode::Azure, "a", "")},
      // Google keeps the refresh token under Token; the access token lives only in the client.
      {Tokens(TServiceCode::GoogleDrive, "ya29.access", "1//refresh", expiry), "[C]\nToken={1//refresh}\nService=0\n",
       Tokens(TServiceCode::GoogleDrive, "", "1//refresh")},
      {Tokens(TServiceCode::OneDrive, "EwB.access", "M.R3_BAY.token", expiry),
       "[C]\nRefreshToken={M.R3_BAY.token}\nService=1\n", Tokens(TServiceCode::OneDrive, "", "M.R3_BAY.token")},
      // Dropbox keeps the access token, its expiry (the test runs in the C locale) and the
      // refresh token of offline access.
      {Tokens(TServiceCode::Dropbox, "sl.access", "offline", expiry),
       "[C]\nToken={sl.access}\nRefreshToken={offline}\nTokenExpiration=45123.5\nService=2\n",
       Tokens(TServiceCode::Dropbox, "sl.access", "offline", expiry)},
      {Tokens(TServiceCode::Dropbox, "sl.forever", ""), "[C]\nToken={sl.forever}\nRefreshToken={}\nTokenExpiration=0\nService=2\n",
       Tokens(TServiceCode::Dropbox, "sl.forever", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove(File());
    SaveCredentials(store, "C", c.saved);
    EXPECT_EQ(DecryptedFile(), c.file);
    const ServiceCredentials back = LoadCredentials(ConnectionStore(File()), "C", c.saved.Service);
    EXPECT_EQ(back.Service, c.loaded.Service);
    EXPECT_EQ(back.User, c.loaded.User);
    EXPECT_EQ(back.Secret, c.loaded.Secret);
    EXPECT_EQ(back.DevStorage, c.loaded.DevStorage);
    EXPECT_EQ(back.AccessToken, c.loaded.AccessToken);
    EXPECT_EQ(back.RefreshToken, c.loaded.RefreshToken);
    EXPECT_EQ(back.Expires, c.loaded.Expires);
  }
}

// Records written by the program before, or by the backup product, read as before: absent and
// empty values are empty and never decrypted, values beyond the standard reader's 2047
// characters are read whole, a value that is no cipher text fails the load.
TEST_F(ConnectionCredentialsTest, StoredRecordsReadAsTheyWereWritten) {
  EXPECT_EQ(LoadCredentials(store, "C", TServiceCode::AmazonS3).User, "") << "no store at all";
  Raw().WriteString("C", "Password", "");
  EXPECT_EQ(LoadCredentials(store, "C", TServiceCode::AmazonS3).Secret, "");

  std::string token;
  while (token.size() < 11000) token += "ya29.a0AfH6SM-long-token-part/";
  for (const char* key : {"Token", "RefreshToken"}) Raw().WriteString("C", key, EncryptText(token));
  ASSERT_GT(RawValue("Token").size(), 2047u);
  ASSERT_LE(RawValue("Token").size(), 32767u);
  // (Compared as a whole: the values are too long to print.)
  EXPECT_TRUE(LoadCredentials(store, "C", TServiceCode::GoogleDrive).RefreshToken == token);
  EXPECT_TRUE(LoadCredentials(store, "C", TServiceCode::OneDrive).RefreshToken == token);
  EXPECT_TRUE(LoadCredentials(store, "C", TServiceCode::Dropbox).AccessToken == token);

  Raw().WriteString("C", "Password", "not*base64");
  EXPECT_THROW(LoadCredentials(store, "C", TServiceCode::AmazonS3), ECipherException);
  EXPECT_NO_THROW(LoadCredentials(store, "C", TServiceCode::GoogleDrive)) << "not a Google key";
}

TEST_F(ConnectionCredentialsTest, OneDriveTokenContinuesInRefreshToken2UntilRewritten) {
  const std::string cipher = EncryptText("one-drive-refresh-token-that-was-split");
  Raw().WriteString("C", "RefreshToken", cipher.substr(0, 20));
  Raw().WriteString("C", "RefreshToken2", cipher.substr(20));
  EXPECT_EQ(LoadCredentials(store, "C", TServiceCode::OneDrive).RefreshToken,
            "one-drive-refresh-token-that-was-split");

  Raw().WriteString("C", "RefreshToken2", "");
  Raw().WriteString("C", "RefreshToken", cipher);
  EXPECT_EQ(LoadCredentials(store, "C", TServiceCode::OneDrive).RefreshToken,
            "one-drive-refresh-token-that-was-split")
      << "empty continuation";

  Raw().WriteString("C", "RefreshToken2", "AAAA");
  SaveCredentials(store, "C", Tokens(TServiceCode::OneDrive, "", "fresh"));
  EXPECT_EQ(RawValue("RefreshToken2"), "<absent>");
  EXPECT_EQ(LoadCredentials(store, "C", TServiceCode::OneDrive).RefreshToken, "fresh");
}

// A Dropbox expiry written under another locale still reads: as the locale writes it, else with
// the other separator; a text that converts neither way fails the load.
TEST_F(ConnectionCredentialsTest, TokenExpirationFallsBackToTheOtherSeparator) {
  struct Case {
    const char* stored;  // nullptr = absent
    double expected;     // NaN = EConvertError
  };
  const double kError = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"45123.5", 45123.5}, {"45123,5", 45123.5}, {"0", 0},           {"", 0},
      {nullptr, 0},         {" 45123 ", 45123},   {"-1,25", -1.25},   {"4.5123E4", 45123},
      {"abc", kError},      {"1.234,5", kError},  {"45123,5x", kError}, {"1,2,3", kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    if (c.stored)
      Raw().WriteString("C", "TokenExpiration", c.stored);
    else
      Raw().DeleteKey("C", "TokenExpiration");
    if (std::isnan(c.expected)) {
      EXPECT_THROW(LoadCredentials(store, "C", TServiceCode::Dropbox), EConvertError);
    } else {
      const auto expires = LoadCredentials(store, "C", TServiceCode::Dropbox).Expires;
      EXPECT_DOUBLE_EQ(ExpiryNumber(expires), c.expected);
      EXPECT_EQ(expires == Clock::time_point{}, c.expected == 0) << "0 is no expiry, not 1899-12-30";
    }
  }
  EXPECT_EQ(ExpiryTime(45123.5), At(1689508800000));
}

// A worker hands renewed tokens over while another program writes the record split in two and
// another thread keeps loading it: every load sees a whole token (never a RefreshToken with the
// continuation of another), and once the sink has returned a store of its own reads the renewal.
TEST_F(ConnectionCredentialsTest, TheSinkWritesAtOnceWhileOtherThreadsRead) {
  const auto token = [](int i) { return "token-" + std::to_string(i) + "-of-a-record-that-may-be-split-in-two"; };
  const auto writeSplit = [&](int i) {
    const std::string cipher = EncryptText(token(i));
    const std::size_t cut = 20 + i % 40;
    Raw().Apply(IniBatch()
                    .WriteString("C", "RefreshToken", cipher.substr(0, cut))
                    .WriteString("C", "RefreshToken2", cipher.substr(cut)));
  };
  writeSplit(0);
  const TokenSink sink = StoreTokenSink(ConnectionStore(File()), "C");

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string badRead, notWritten;  // each written by one thread only
  std::thread reader([&] {
    const ConnectionStore own(File());
    const std::regex whole("token-[0-9]+-of-a-record-that-may-be-split-in-two");
    while (!done || reads == 0) {
      try {
        const std::string read = LoadCredentials(own, "C", TServiceCode::OneDrive).RefreshToken;
        if (!std::regex_match(read, whole)) badRead = "read \"" + read + "\"";
      } catch (const std::exception& e) {
        badRead = e.what();
      }
      ++reads;
      if (!badRead.empty()) return;
    }
  });
  std::thread worker([&] {
    for (int i = 1; i <= 60; ++i) {
      if (i % 2 == 0) {
        writeSplit(i);
        continue;
      }
      sink(Tokens(TServiceCode::OneDrive, "EwB" + std::to_string(i), token(i)));
      const ServiceCredentials read = LoadCredentials(ConnectionStore(File()), "C", TServiceCode::OneDrive);
      if (read.RefreshToken != token(i)) notWritten = read.RefreshToken;
    }
    sink(Tokens(TServiceCode::OneDrive, "", token(61)));
    done = true;
  });
  worker.join();
  reader.join();
  EXPECT_EQ(badRead, "") << "after " << reads << " reads";
  EXPECT_EQ(notWritten, "") << "a renewal not read back at once";
  EXPECT_EQ(RawValue("RefreshToken2"), "<absent>");
  EXPECT_EQ(LoadCredentials(store, "C", TServiceCode::OneDrive).RefreshToken, token(61));
}

}  // namespace
}  // namespace vandrel
