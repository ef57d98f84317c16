/*
 * Checks ConnectionStore against the INI file it keeps: window and language settings, and
 * per-connection keys in the stored forms other programs read. Those forms are decimal integers,
 * "1"/"0" flags and cipher text for credentials; the locale float helpers used for token expiry
 * are checked too. Rename, Logout and SaveConnection are traced per service code, showing which
 * keys are carried, emptied or deleted, and that a failed decryption leaves the old record alone.
 * Other cases pin down reserved sections, name trimming and case-insensitive matching, and
 * owner-only folder creation. Further cases show how the file keeps its encoding: the configured
 * ANSI code page, UTF-16 with a mark once a character has no ANSI code, and UTF-8 for a file
 * created from nothing. Each test uses the fixture's store and file, with Raw() and RawValue
 * working on the stored text directly and "<absent>" marking a missing key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "store/BuildConfig.h"
#include "store/Cipher.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "store/HugeIniFile.h"
#include "store/StoreFixture.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

using ConnectionStoreTest = test::StoreFixture;

TEST_F(ConnectionStoreTest, EveryKeyRoundTripsInItsStoredForm) {
  // Before any write, the store reports these defaults: height 504, width 802 and no language
  // file.
  EXPECT_EQ(store.WindowHeight(), 504);
  EXPECT_EQ(store.WindowWidth(), 802);
  EXPECT_EQ(store.LangFile(), "");
  // Width comes first, height second: 1024 is read back as WindowWidth.
  store.SetWindowSize(1024, 700);
  store.SetLangFile("/data/LanguageU/English.ubl");
  EXPECT_EQ(store.WindowHeight(), 700);
  EXPECT_EQ(store.WindowWidth(), 1024);
  EXPECT_EQ(store.LangFile(), "/data/LanguageU/English.ubl");

  store.SetService("Drive", TServiceCode::GoogleDrive);
  // A note holding '|' and double quotes must come back unchanged.
  store.SetNote("Drive", "first|\"second|x\"");
  store.SetLimit("Drive", 250000);
  store.SetService("One", TServiceCode::OneDrive);
  store.SetService("Blob", TServiceCode::Azure);
  store.SetUsername("Blob", "account");
  store.SetPassword("Blob", "key==");
  store.SetDevStorage("Blob", true);
  store.SetService("Bucket", TServiceCode::AmazonS3);
  store.SetUsername("Bucket", "AKIAEXAMPLE");
  store.SetPassword("Bucket", "secret/key");

  EXPECT_EQ(store.Service("Drive"), TServiceCode::GoogleDrive);
  EXPECT_EQ(store.Note("Drive"), "first|\"second|x\"");
  EXPECT_EQ(store.Limit("Drive"), 250000);
  // An unset limit reads as 0, and an unset DevStorage as false.
  EXPECT_EQ(store.Limit("One"), 0);
  EXPECT_EQ(store.Service("One"), TServiceCode::OneDrive);
  EXPECT_EQ(store.Service("Blob"), TServiceCode::Azure);
  EXPECT_EQ(store.Username("Blob"), "account");
  EXPECT_EQ(store.Password("Blob"), "key==");
  EXPECT_TRUE(store.DevStorage("Blob"));
  EXPECT_EQ(store.Service("Bucket"), TServiceCode::AmazonS3);
  EXPECT_EQ(store.Username("Bucket"), "AKIAEXAMPLE");
  EXPECT_EQ(store.Password("Bucket"), "secret/key");
  EXPECT_FALSE(store.DevStorage("Bucket"));

  // The stored forms other programs read: decimal integers, "1"/"0", cipher text for credentials.
  EXPECT_EQ(RawValue("Settings", "Height"), "700");
  EXPECT_EQ(RawValue("Blob", "DevStorage"), "1");
  // GoogleDrive is stored as 0 and AmazonS3 as 4; Azure reads from 3 in the next test.
  EXPECT_EQ(RawValue("Drive", "Service"), "0");
  EXPECT_EQ(RawValue("Bucket", "Service"), "4");
  EXPECT_EQ(RawValue("Drive", "Limit"), "250000");
  // The raw password is cipher text that decrypts with the configured pass phrase.
  EXPECT_EQ(DecryptText(RawValue("Bucket", "Password")), "secret/key");
}

TEST_F(ConnectionStoreTest, ServiceCodes) {
  // Only a known code maps to a service. A missing key, an out-of-range 7, a negative value,
  // non-numeric text and a missing section all read as None.
  std::ofstream(File()) << "[A]\nService=3\n[B]\n[C]\nService=7\n[D]\nService=-1\n[E]\nService=x\n";
  EXPECT_EQ(store.Service("A"), TServiceCode::Azure);
  EXPECT_EQ(store.Service("B"), TServiceCode::None);
  EXPECT_EQ(store.Service("C"), TServiceCode::None);
  EXPECT_EQ(store.Service("D"), TServiceCode::None);
  EXPECT_EQ(store.Service("E"), TServiceCode::None);
  EXPECT_EQ(store.Service("Missing"), TServiceCode::None);
}

TEST_F(ConnectionStoreTest, EmptyCredentialsAreNeverDecryptedButAlwaysEncrypted) {
  // An empty stored value reads as "" without decryption; DecryptText would throw on an empty
  // text.
  Raw().WriteString("S3", "Password", "");
  EXPECT_EQ(store.Password("S3"), "");
  EXPECT_EQ(store.Username("S3"), "") << "absent";

  // Writing an empty password still stores cipher text, which reads back as "".
  store.SetPassword("S3", "");
  EXPECT_NE(RawValue("S3", "Password"), "");
  EXPECT_EQ(store.Password("S3"), "");

  // Text that is not Base64 makes the read throw rather than return empty.
  Raw().WriteString("S3", "Password", "not*base64");
  EXPECT_THROW(store.Password("S3"), ECipherException);
}

TEST(LocaleFloat, CommaLocaleWritesAndReadsBothForms) {
  const double when = 45123.0123456789;
  // With "," as the separator the value is written as 45123,5, and zero as a bare 0.
  EXPECT_EQ(FloatToLocaleText(45123.5, ","), "45123,5");
  EXPECT_EQ(FloatToLocaleText(0, ","), "0");
  EXPECT_NEAR(LocaleTextToFloat(FloatToLocaleText(when, ","), ","), when, 1e-9);
  EXPECT_NEAR(LocaleTextToFloat(FloatToLocaleText(when, "."), "."), when, 1e-9);
  // ParseTokenExpiration accepts either separator, while LocaleTextToFloat below is strict.
  EXPECT_DOUBLE_EQ(ParseTokenExpiration("45123.5", ","), 45123.5);
  EXPECT_DOUBLE_EQ(ParseTokenExpiration("45123,5", ","), 45123.5);
  // A "." under a "," locale, digit grouping, "inf" and a doubled sign all raise EConvertError.
  EXPECT_THROW(LocaleTextToFloat("45123.5", ","), EConvertError);
  EXPECT_THROW(LocaleTextToFloat("1,234.5", "."), EConvertError);
  EXPECT_THROW(LocaleTextToFloat("inf", "."), EConvertError);
  EXPECT_THROW(LocaleTextToFloat("+-1", "."), EConvertError);
}

// What a rename carries to the new section, per service.
TEST_F(ConnectionStoreTest, RenameMovesWhatTheServiceKeeps) {
  struct Case {
    TServiceCode service;
    std::vector<std::string> expectedKeys;  // in the new section, in order
  };
  // Only OneDrive drops Token, and RefreshToken2 appears for no service, since the split value
  // moves as one RefreshToken. Only Dropbox carries TokenExpiration and SecretToken, and only
  // Azure carries DevStorage.
  const Case cases[] = {
      {TServiceCode::GoogleDrive, {"Token", "Note", "Limit", "Service"}},
      {TServiceCode::OneDrive, {"RefreshToken", "Note", "Limit", "Service"}},
      {TServiceCode::Dropbox, {"Token", "RefreshToken", "TokenExpiration", "SecretToken", "Note", "Limit", "Service"}},
      {TServiceCode::Azure, {"Username", "Password", "DevStorage", "Note", "Limit", "Service"}},
      {TServiceCode::AmazonS3, {"Username", "Password", "Note", "Limit", "Service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.service));
    std::filesystem::remove(File());
    store.SetService("Old", c.service);
    store.SetNote("Old", "a|b");
    store.SetLimit("Old", 5000);
    // Every service's keys go into the old section, so the expected key lists show what each
    // service leaves behind.
    store.WriteEncrypted("Old", "Token", "tok");  // Google and Dropbox
    const std::string cipher = EncryptText("refresh");
    // The cipher text is split after 8 characters, with the rest in RefreshToken2, as an older
    // record would hold it.
    Raw().WriteString("Old", "RefreshToken", cipher.substr(0, 8));
    Raw().WriteString("Old", "RefreshToken2", cipher.substr(8));
    // A comma-separated expiry must still move and read as 45000.25.
    Raw().WriteString("Old", "TokenExpiration", "45000,25");
    store.WriteEncrypted("Old", "SecretToken", "sec");
    store.SetUsername("Old", "user");
    store.SetPassword("Old", "pass");
    store.SetDevStorage("Old", true);
    // The old cipher text is kept so the check below can tell a fresh encryption from a copied
    // value.
    const std::string oldUserCipher = RawValue("Old", "Username");
    store.WriteString("Keep", "Note", "untouched");

    store.Rename("Old", "New", c.service);

    EXPECT_FALSE(Raw().SectionExists("Old"));
    EXPECT_EQ(Raw().ReadSection("New"), c.expectedKeys);
    EXPECT_EQ(store.Connections(), (std::vector<std::string>{"Keep", "New"}));
    EXPECT_EQ(store.Service("New"), c.service);
    EXPECT_EQ(store.Note("New"), "a|b");
    EXPECT_EQ(store.Limit("New"), 5000);
    const ServiceCredentials moved = LoadCredentials(store, "New", c.service);
    switch (c.service) {
      // Google's Token key is loaded as the refresh token.
      case TServiceCode::GoogleDrive: EXPECT_EQ(moved.RefreshToken, "tok"); break;
      case TServiceCode::OneDrive: EXPECT_EQ(moved.RefreshToken, "refresh"); break;
      case TServiceCode::Dropbox:
        EXPECT_EQ(moved.AccessToken, "tok");
        EXPECT_EQ(DecryptText(RawValue("New", "SecretToken")), "sec");
        // The token goes with its expiry: without it an expired token would be sent as valid.
        EXPECT_DOUBLE_EQ(ExpiryNumber(moved.Expires), 45000.25);
        break;
      case TServiceCode::Azure: EXPECT_TRUE(moved.DevStorage); [[fallthrough]];
      case TServiceCode::AmazonS3:
        EXPECT_EQ(moved.User, "user");
        EXPECT_EQ(moved.Secret, "pass");
        EXPECT_NE(RawValue("New", "Username"), oldUserCipher) << "encrypted anew";
        break;
      case TServiceCode::None: break;
    }
  }
}

TEST_F(ConnectionStoreTest, RenameToAnotherLetterCaseAndOfEmptyCredentials) {
  ServiceCredentials google;
  google.Service = TServiceCode::GoogleDrive;
  google.RefreshToken = "tok";
  SaveCredentials(store, "drive", google);
  // The names differ only in case: a single "Drive" section remains, carrying the new spelling.
  store.Rename("drive", "Drive", TServiceCode::GoogleDrive);
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"Drive"});
  EXPECT_EQ(LoadCredentials(store, "Drive", TServiceCode::GoogleDrive).RefreshToken, "tok");

  // A logged-out record moves too; its empty credentials become encrypted empty texts.
  store.SetService("S3", TServiceCode::AmazonS3);
  // Logout empties the credentials; the rename then encrypts the empty values, so the new section
  // holds cipher text that reads back as "".
  store.Logout("S3", TServiceCode::AmazonS3);
  store.Rename("S3", "S3 bis", TServiceCode::AmazonS3);
  EXPECT_NE(RawValue("S3 bis", "Password"), "");
  EXPECT_EQ(store.Password("S3 bis"), "");
}

TEST_F(ConnectionStoreTest, RenameWithAnUnreadableCredentialKeepsTheOldRecord) {
  store.SetService("S3", TServiceCode::AmazonS3);
  Raw().WriteString("S3", "Password", "!!");
  // The bad password throws during the rename, before anything is written: no new section appears
  // and the old raw value is untouched.
  EXPECT_THROW(store.Rename("S3", "New", TServiceCode::AmazonS3), ECipherException);
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"S3"});
  EXPECT_EQ(RawValue("S3", "Password"), "!!");
}

TEST_F(ConnectionStoreTest, LogoutEmptiesTheCredentialsOnly) {
  struct Case {
    TServiceCode service;
    std::vector<std::string> emptied;
    std::vector<std::string> removed;
  };
  // Emptied keys are set to "" and removed keys deleted. OneDrive and Dropbox also drop the
  // continuation RefreshToken2, and Note, Limit and Service always stay.
  const Case cases[] = {
      {TServiceCode::GoogleDrive, {"Token"}, {}},
      {TServiceCode::OneDrive, {"RefreshToken"}, {"RefreshToken2"}},
      {TServiceCode::Dropbox, {"Token", "RefreshToken", "TokenExpiration"}, {"RefreshToken2"}},
      {TServiceCode::Azure, {"Username", "Password", "DevStorage"}, {}},
      {TServiceCode::AmazonS3, {"Username", "Password"}, {}},
  };
  const std::vector<std::string> all = {"Token", "RefreshToken", "RefreshToken2", "TokenExpiration",
                                        "Username", "Password", "DevStorage", "Note", "Limit", "Service"};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.service));
    std::filesystem::remove(File());
    // Every key starts as "1", so an untouched key is told apart from an emptied or removed one.
    for (const auto& key : all) Raw().WriteString("C", key, "1");
    store.Logout("C", c.service);
    for (const auto& key : all) {
      const bool emptied = std::find(c.emptied.begin(), c.emptied.end(), key) != c.emptied.end();
      const bool removed = std::find(c.removed.begin(), c.removed.end(), key) != c.removed.end();
      EXPECT_EQ(RawValue("C", key), removed ? "<absent>" : emptied ? "" : "1") << key;
    }
  }
  // What a logged-out connection reads as.
  store.Logout("C", TServiceCode::Azure);
  EXPECT_EQ(store.Username("C"), "");
  EXPECT_FALSE(store.DevStorage("C"));
}

TEST_F(ConnectionStoreTest, DropboxLogoutLeavesNoExpiryRecorded) {
  ServiceCredentials dropbox;
  dropbox.Service = TServiceCode::Dropbox;
  dropbox.AccessToken = "t";
  dropbox.Expires = ExpiryTime(45000.5);
  SaveCredentials(store, "Box", dropbox);
  store.Logout("Box", TServiceCode::Dropbox);
  const ServiceCredentials out = LoadCredentials(store, "Box", TServiceCode::Dropbox);
  EXPECT_EQ(out.AccessToken, "");
  // The emptied expiry reads as the default time point, the "no expiry" value, not a date derived
  // from empty text.
  EXPECT_EQ(out.Expires, std::chrono::system_clock::time_point{});
}

TEST_F(ConnectionStoreTest, ReservedSectionsAreNeverConnections) {
  std::ofstream(File()) << "[Settings]\nWidth=1\n[Zeta]\nService=0\n[Vandrel - Restore]\nx=1\n"
                           "[alpha]\nService=4\n[SETTINGS]\n[vandrel - restore]\n";
  EXPECT_EQ(store.Connections(), (std::vector<std::string>{"Zeta", "alpha"}));
  // Six headers but four sections: SETTINGS and vandrel - restore repeat earlier headers in
  // another case and count as the same sections.
  EXPECT_EQ(store.Sections().size(), 4u);
  for (const char* name : {"Settings", "settings", "Vandrel - Restore", "VANDREL - RESTORE"})
    EXPECT_TRUE(ConnectionStore::IsReservedSection(name)) << name;
  // Only the whole name matches, in any letter case; prefixes, suffixes, the empty name and extra
  // words do not.
  for (const char* name : {"Settings2", "Vandrel", "Restore", "", " Settings x"})
    EXPECT_FALSE(ConnectionStore::IsReservedSection(name)) << name;

  store.EraseRestoreSection();
  // "zeta" deletes "Zeta", so lookup ignores case; the remaining reserved section keeps its first
  // spelling "Settings".
  store.DeleteConnection("zeta");
  EXPECT_EQ(store.Sections(), (std::vector<std::string>{"Settings", "alpha"}));
}

TEST_F(ConnectionStoreTest, AWriteCreatesAMissingDataFolderForTheOwnerOnly) {
  const ConnectionStore fresh(dir / "Common" / "VandrelBackup" / "RidazIradad.ini");
  EXPECT_EQ(fresh.Connections().size(), 0u);
  EXPECT_EQ(fresh.WindowWidth(), 802);
  const mode_t saved = ::umask(022);
  // With umask 022, new folders would normally get 0755; the check below requires 0700 on both
  // created levels. The saved umask is restored right after.
  fresh.SetWindowSize(900, 600);
  ::umask(saved);
  EXPECT_EQ(fresh.WindowWidth(), 900);
  for (const auto& p : {dir / "Common", dir / "Common" / "VandrelBackup"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
}

TEST_F(ConnectionStoreTest, SaveConnectionWritesTheWholeConnectionAtOnce) {
  const ServiceCredentials s3 = KeyPairCredentials(TServiceCode::AmazonS3, "AKID", "secret");
  // A new connection gets exactly these four keys, in this order.
  store.SaveConnection("Work", s3, "a|b");
  EXPECT_EQ(Raw().ReadSection("Work"), (std::vector<std::string>{"Username", "Password", "Service", "Note"}));
  EXPECT_EQ(store.Password("Work"), "secret");

  store.SetLimit("Work", 5000);
  const ServiceCredentials azure = KeyPairCredentials(TServiceCode::Azure, "account", "key", true);
  // " work " is trimmed and matched to "Work" regardless of case; KeepOtherKeys leaves Limit in
  // place.
  store.SaveConnection(" work ", azure, "", TSaveMode::KeepOtherKeys);
  EXPECT_EQ(store.Limit("Work"), 5000);
  EXPECT_TRUE(store.DevStorage("Work"));
  // NewOnly refuses any existing name in any case and leaves the Azure record as it was.
  EXPECT_THROW(store.SaveConnection("WORK", s3, "", TSaveMode::NewOnly), ESectionExists);
  EXPECT_EQ(store.Service("Work"), TServiceCode::Azure);
  // ReplaceSection drops the old section, Limit included, and the section takes the new spelling
  // "work".
  store.SaveConnection("work", s3, "", TSaveMode::ReplaceSection);
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"work"});
  EXPECT_EQ(Raw().ReadSection("work"), (std::vector<std::string>{"Username", "Password", "Service", "Note"}));
  // The last argument names the old section, which is removed once the record is saved as
  // "Renamed".
  store.SaveConnection("Renamed", azure, "", TSaveMode::NewOnly, "work");
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"Renamed"});

  for (const char* name : {" Vandrel - Restore ", "settings", "  "})
    EXPECT_THROW(store.SaveConnection(name, s3, ""), std::invalid_argument) << name;
  EXPECT_THROW(store.Rename("Renamed", "\tSettings", TServiceCode::Azure), std::invalid_argument);
  EXPECT_EQ(store.Sections(), std::vector<std::string>{"Renamed"});
}

// A name with blanks around it is the same connection as without them, for every call.
TEST_F(ConnectionStoreTest, NamesAreTrimmedBeforeEveryCheckAndWrite) {
  // Leading and trailing spaces and tabs are stripped, so all three calls write one "spaced"
  // section.
  store.SetService(" spaced ", TServiceCode::AmazonS3);
  store.SetUsername(" spaced", "user");
  store.SetNote("spaced\t", "note");
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"spaced"});
  EXPECT_EQ(Raw().ReadSection("spaced"), (std::vector<std::string>{"Service", "Username", "Note"}));
  EXPECT_EQ(store.Username("  spaced  "), "user");
  for (const char* name : {" Vandrel - Restore ", "\tSettings", "settings  "})
    EXPECT_TRUE(ConnectionStore::IsReservedSection(name)) << name;

  store.Rename(" spaced ", "  new name ", TServiceCode::AmazonS3);
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"new name"});
  EXPECT_EQ(store.Note("new name"), "note");
  store.DeleteConnection(" new name\t");
  EXPECT_TRUE(store.Connections().empty());
}

// A store the backup product wrote through the Windows profile functions: no byte-order mark,
// names and values in the ANSI code page.
TEST_F(ConnectionStoreTest, AWindows1252StoreIsListedRenamedAndDeletedInItsEncoding) {
  const std::string langLine = "LangFile=C:\\Lingue\\Fran\xE7" "ais.ubl\r\n";
  std::ofstream(File(), std::ios::binary) << "[Settings]\r\n" + langLine +
                                                 "[Caff\xE8]\r\nService=4\r\nNote=T\xE8 verde\r\n"
                                                 "[Citt\xE0]\r\nService=0\r\n";
  const auto bytes = [&] {
    std::ifstream in(File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Single-byte names and values from the file are returned as UTF-8, and UTF-8 arguments find
  // them, in any letter case.
  EXPECT_EQ(store.Connections(), (std::vector<std::string>{"Caff\xC3\xA8", "Citt\xC3\xA0"}));
  EXPECT_EQ(store.Note("Caff\xC3\xA8"), "T\xC3\xA8 verde");

  store.Rename("Caff\xC3\xA8", "Caff\xC3\xA8 nero", TServiceCode::AmazonS3);
  store.DeleteConnection("citt\xC3\xA0");
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"Caff\xC3\xA8 nero"});
  EXPECT_EQ(store.Note("Caff\xC3\xA8 nero"), "T\xC3\xA8 verde");
  const std::string ansi = bytes();
  // After the rename and delete, the file holds no UTF-8 lead byte and keeps its CRLF line ends
  // and untouched lines byte for byte.
  EXPECT_EQ(ansi.find("\xC3"), std::string::npos) << "no UTF-8 mixed into the file";
  EXPECT_TRUE(ansi.starts_with("[Settings]\r\n" + langLine)) << ansi;
  EXPECT_NE(ansi.find("[Caff\xE8 nero]\r\n"), std::string::npos) << ansi;
  EXPECT_NE(ansi.find("Note=T\xE8 verde\r\n"), std::string::npos) << ansi;

  // Greek has no code in 1252: the file turns into UTF-16 with a mark, which the profile
  // functions read and write as Unicode, and nothing is lost.
  store.SetNote("Caff\xC3\xA8 nero", "\xCE\xA9");
  // FF FE is the UTF-16 little-endian mark; the earlier single-byte LangFile value still reads
  // correctly afterwards.
  EXPECT_TRUE(bytes().starts_with("\xFF\xFE")) << bytes();
  EXPECT_EQ(store.Note("Caff\xC3\xA8 nero"), "\xCE\xA9");
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"Caff\xC3\xA8 nero"});
  EXPECT_EQ(store.LangFile(), "C:\\Lingue\\Fran\xC3\xA7" "ais.ubl");

  // A store in UTF-8 stays UTF-8.
  std::filesystem::remove(File());
  store.SetNote("Caff\xC3\xA8", "T\xC3\xA8");
  // A file created from nothing is written as UTF-8 with no mark and LF line ends.
  EXPECT_EQ(bytes(), "[Caff\xC3\xA8]\nNote=T\xC3\xA8\n");
}

TEST_F(ConnectionStoreTest, TheAnsiCodePageIsASetting) {
  BuildConfig::Override("Store", "AnsiCodePage", "1251");
  std::ofstream(File(), std::ios::binary) << "[\xCA\xE0\xF4\xE5]\r\nService=4\r\n";  // Cyrillic "Kafe"
  const ConnectionStore cyrillic(File());
  // The 1251 bytes of the section name come back as UTF-8.
  EXPECT_EQ(cyrillic.Connections(), std::vector<std::string>{"\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5"});
  cyrillic.SetLimit("\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5", 1000);
  std::ifstream in(File(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[\xCA\xE0\xF4\xE5]\r\nService=4\r\nLimit=1000\r\n");
}

}  // namespace
}  // namespace vandrel
