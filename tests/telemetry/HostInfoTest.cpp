/*
 * Checks the provider cipher against a ciphertext made outside the program, then checks how host
 * data is gathered from backup set files. In those files each section names a host type and
 * address, and its HI value holds dash-separated counts encrypted under one key text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "store/ProviderCipher.h"
#include "support/TempDir.h"
#include "telemetry/HostInfo.h"

namespace vandrel {
namespace {

constexpr const char* kKey = "Host-Data Key Text 2026 #1";

// Made with the openssl command line: AES-128-CBC, key = first 16 bytes of SHA-256 over the
// key text in UTF-16LE, zero initial vector, of "10.0.0.5-4-x-16" in UTF-16LE.
TEST(ProviderCipherTest, ReadsAndWritesTheProvidersForm) {
  constexpr const char* known = "4hc058oZ8rCFUsSHtJN04hBuJmNa215FxyQMYBblQMo=";
  EXPECT_EQ(DecryptProviderText(known, kKey), "10.0.0.5-4-x-16");
  EXPECT_EQ(EncryptProviderText("10.0.0.5-4-x-16", kKey), known);
  // An empty text survives the round trip, so encrypting nothing still yields a ciphertext that
  // decrypts.
  EXPECT_EQ(DecryptProviderText(EncryptProviderText("", kKey), kKey), "");
  // A wrong key text throws rather than returning altered text; the same exception meets input
  // that is no ciphertext of this key and an empty key on encryption.
  EXPECT_THROW(DecryptProviderText(known, "another key text"), ECipherException);
  EXPECT_THROW(DecryptProviderText("AAAA", kKey), ECipherException);
  EXPECT_THROW(EncryptProviderText("x", ""), ECipherException);
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Builds one "HI=" line whose value is the given text encrypted under kKey.
std::string Hi(const std::string& plain) { return "HI=" + EncryptProviderText(plain, kKey) + "\n"; }

TEST(HostInfoTest, CountsEachHostOnceFromEveryBackupSet) {
  test::TempDir folder;
  WriteFile(folder / "BkpSet1.bks",
            "[General]\nName=daily\n"
            "[ESX|10.0.0.10]\n" + Hi("a-1-b-2") +                          // holds "10.0.0.1" as a prefix
            "[ESX|10.0.0.1|root]\n" + Hi("a-2-b-8") +
            "[esx|10.0.0.2]\n" + Hi("a-1-b-4") +
            "[ESX(i)/vSphere|vc.local|admin]\n" + Hi("a-4-b-16") +
            "[ESX(i)/vSphere Replica|10.0.0.9]\n" + Hi("a-100-b-100") +      // replica: not a host
            "[HYPERV|hv1]\n" + "HI=not base64 !\n" +                       // undecodable
            "[HyperV|hv2]\n" + "HI=" + EncryptProviderText("a-8-b-8", "wrong key") + "\n" +
            "[HYPER-V|hv3]\n" + Hi("a-x-b-8") +                             // not numbers
            "[HYPER-V|hv4]\n" + Hi("a-2-b") +                               // too few parts
            "[HYPER-V|hv5]\nOther=1\n"                                      // no value
            "[Hyper-V|hv6]\n" + Hi("a-50-b-50"));                           // "HYPER-V" only in capitals
  WriteFile(folder / "BkpSet2.bks",
            "[ESX|10.0.0.1|root]\n" + Hi("a-2-b-8") +                       // counted in BkpSet1
            "[HYPER-V|hv7]\n" + Hi("a-2-b-6"));
  // Neither of these files is read: their hosts are absent from the totals.
  WriteFile(folder / "Other.bks", "[ESX|10.0.0.50]\n" + Hi("a-1-b-1"));
  WriteFile(folder / "BkpSet3.txt", "[ESX|10.0.0.51]\n" + Hi("a-1-b-1"));

  const THostInfoData data = ReadHostInfo(folder.path(), kKey);
  // Four of the first file's eleven sections count, and hv7 makes five. Cpus come from the second
  // dash field and cores from the fourth: "a-1-b-2" adds 1 cpu and 2 cores.
  EXPECT_EQ(data.hostCount, 5);
  EXPECT_EQ(data.cpuCount, 1 + 2 + 1 + 4 + 2);
  EXPECT_EQ(data.coreCount, 2 + 8 + 4 + 16 + 6);
  // Addresses keep the order of files and of sections within them.
  EXPECT_EQ(data.addedIPs, (std::vector<std::string>{"10.0.0.10", "10.0.0.1", "10.0.0.2", "vc.local", "hv7"}));

  // An empty key and a missing folder both give no hosts rather than an exception.
  EXPECT_EQ(ReadHostInfo(folder.path(), "").hostCount, 0);
  EXPECT_EQ(ReadHostInfo(folder / "missing", kKey).hostCount, 0);
}

}  // namespace
}  // namespace vandrel
